/*
 * Checks views that combine or rearrange a list of children: separators and spacers, reversal,
 * staggered transitions and indexed rows. Children are bars of known height carrying a tag, so a
 * test can find them in a hosted view and compare their top edges, or count entries without
 * hosting. Row ids and tags are kept apart, which lets ids repeat while each bar can still be
 * found.
 */
#include "ViewToolbelt/Composition/Composition.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::Any;
using platform::ui::Color;
using platform::ui::testing::TestHost;

// The tag is what the host's find looks up; the fixed height makes positions predictable.
AnyView bar(int tag, Float height = 20) {
    return ui::Color(Color::black()).frame(20, height).tag(Any(tag));
}

/// Rows with the given ids, each a 20-high bar tagged with its position.
AnyView rows(const std::vector<int>& ids) {
    std::vector<std::pair<Any, AnyView>> result;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The id comes from the list and may repeat, but the tag is the position and is unique.
        result.emplace_back(Any(ids[i]), bar(int(i)));
    }
    return ui::ForEach(std::move(result));
}

std::vector<Float> tops(TestHost& host, int count) {
    std::vector<Float> result;
    for (int i = 0; i < count; ++i) {
        // The result of find is not checked for null, so bars tagged 0 to count - 1 must be in the
        // hosted view.
        result.push_back(host.find(Any(i))->frame().minY());
    }
    return result;
}

TEST(Divided, ASeparatorFollowsEveryChildWhoseIdIsNotTheLastOnes) {
    struct Case {
        std::vector<int> ids;
        std::size_t entries;
    };
    // The rule compares ids, not positions. For 1, 2, 3 two children differ from the last id,
    // giving 3 + 2 = 5 entries. For 1, 2, 2 the middle child shares the last id and gets no
    // separator, giving 3 + 1 = 4.
    for (const Case& c :
         {Case{{}, 0}, Case{{1}, 1}, Case{{1, 2, 3}, 5}, Case{{1, 2, 2}, 4}, Case{{1, 2, 3, 4}, 7}}) {
        EXPECT_EQ(Divided(rows(c.ids), ui::Color(Color::black()).frame(std::nullopt, 1)).entries().size(),
                  c.entries)
            << c.ids.size();
        EXPECT_EQ(Spaced(4, rows(c.ids)).entries().size(), c.entries) << c.ids.size();
    }
    TestHost divided(ui::VStack(platform::ui::VStackLayout{.spacing = 0},
                                {Divided(rows({1, 2, 3}), ui::Color(Color::black()).frame(std::nullopt, 1))}),
                     {100, 200});
    // Three 20-high bars and two 1-high lines make 62, centred in 200: (200 - 62) / 2 = 69, then
    // steps of 21.
    EXPECT_EQ(tops(divided, 3), (std::vector<Float>{69, 90, 111}));
    TestHost spaced(ui::VStack(platform::ui::VStackLayout{.spacing = 0}, {Spaced(0, rows({1, 2, 3}))}),
                    {100, 200});
    EXPECT_EQ(tops(spaced, 3), (std::vector<Float>{70, 90, 110})); // gaps present, 0 high
}

// Moved rows must be recognised as the same rows; if the toggle rebuilt them, their counters would
// start again at 0.
TEST(Reversed, ATogglePutsTheRowsInTheOtherOrderAndKeepsTheirState) {
    auto enabled = std::make_shared<std::optional<ui::State<bool>>>();
    auto counters = std::make_shared<std::map<int, ui::State<int>>>();
    auto counted = [counters](int tag) {
        return ui::AnyView(ui::ViewBody("Counter", [counters, tag](ui::ViewContext& context) {
            auto count = context.state(0);
            // Runs on each build of the row and replaces the stored handle, so the map holds the
            // latest one for each tag.
            counters->insert_or_assign(tag, count);
            return bar(tag);
        }));
    };
    TestHost host(ui::ViewBody("Root",
                               [=](ui::ViewContext& context) {
                                   auto on = context.state(false);
                                   *enabled = on;
                                   return ui::VStack(
                                       platform::ui::VStackLayout{.spacing = 0},
                                       {reversed(ui::Group({counted(0), counted(1), counted(2)}), *on)});
                               }),
                  {100, 200});
    EXPECT_EQ(tops(host, 3), (std::vector<Float>{70, 90, 110}));
    for (int i = 0; i < 3; ++i) {
        // Each row gets a different non-zero value, so both a reset and a swap of state between
        // rows would be noticed.
        counters->at(i).set(10 + i);
    }
    host.settle();
    (*enabled)->set(true);
    host.settle();
    // The bars total 60 and start at (200 - 60) / 2 = 70. Reversed, the row tagged 0 is lowest, at
    // 110.
    EXPECT_EQ(tops(host, 3), (std::vector<Float>{110, 90, 70}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*counters->at(i), 10 + i) << i;
    }
}

TEST(StaggeredTransition, TheClosureRunsForEveryChildAndOnlyShownChildrenCarryItsResult) {
    for (bool visible : {false, true}) {
        std::vector<std::pair<std::size_t, std::size_t>> calls; // (index, number of children)
        auto view = StaggeredTransition(
            visible,
            [&](const StaggeredTransitionContext& context) {
                calls.emplace_back(context.index, std::size_t(context.children.endIndex()));
                return "delay " + std::to_string(context.index);
            },
            ui::Group({bar(0), bar(1), bar(2)}));
        TestHost host(ui::VStack({view}), {100, 200});
        // The host may build the view more than once, so only a minimum is required and the first
        // three calls are compared.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(std::vector(calls.begin(), calls.begin() + 3),
                  (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 3}, {2, 3}}));
        // The closure also runs for hidden children, as the calls above show, but they are absent
        // from the hosted view.
        EXPECT_EQ(host.find(Any(2)) != nullptr, visible);
        if (visible) {
            EXPECT_NE(host.dump().find("delay 2"), std::string::npos) << host.dump();
        }
    }
    int calls = 0;
    TestHost empty(StaggeredTransition(
                       true, [&](const StaggeredTransitionContext&) { return ++calls, std::string("t"); },
                       ui::Group({})),
                   {100, 100});
    EXPECT_EQ(calls, 0);
}

TEST(ForEachWithIndex, RowsGetTheCollectionsOwnIndicesAndTheChosenIdentity) {
    const std::vector<std::string> letters{"a", "b", "c", "d", "e"};
    std::vector<std::pair<std::size_t, std::string>> seen;
    auto row = [&](std::size_t index, const std::string& element) {
        seen.emplace_back(index, element);
        return ui::Text(element);
    };
    // Covers positions 2 to 4 of the letters; the end, 5, is excluded.
    const IndexedSlice slice(letters, 2, 5);
    auto view = ForEachWithIndex(
        slice,
        [](const ForEachWithIndexElement<IndexedSlice<std::vector<std::string>>>& e) { return e.index; },
        row);
    // Checked before entries are asked for, so the rows are built when the view is constructed.
    // Indices are those of the underlying collection, starting at 2 and not at 0.
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{{2, "c"}, {3, "d"}, {4, "e"}}));
    const auto entries = view.entries();
    ASSERT_EQ(entries.size(), 3u);
    // The identity is compared as a std::size_t, the type of the index returned by the closure
    // above.
    EXPECT_EQ(entries[0].explicitID, std::optional<Any>(Any(std::size_t{2})));

    struct Item {
        int id;
    };
    const std::vector<Item> items{{7}, {9}};
    // Without an identity closure, the element's own id member is used, so the second row is 9 and
    // not its index 1.
    const auto byID =
        ForEachWithIndex(items, [](std::size_t, const Item&) { return ui::Text("x"); }).entries();
    EXPECT_EQ(byID[1].explicitID, std::optional<Any>(Any(9)));
    // The row closure appends to this same list, so earlier entries must go before the empty case
    // is checked.
    seen.clear();
    ForEachWithIndex(
        std::vector<std::string>{}, [](const auto& e) { return e.index; }, row);
    EXPECT_TRUE(seen.empty());
}

} // namespace
} // namespace vtr
