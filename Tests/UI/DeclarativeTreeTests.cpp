/*
 * Mounts declarative view trees in a test host and checks what is kept, evaluated and laid out as
 * they change. A test changes a tree by writing through a state handle that a row's body has
 * published, or by giving the graph a new root view. It then calls settle() before reading texts,
 * frames or evaluation counts from the nodes. Views are cheap descriptions that get copied and
 * compared; state and counts live in the nodes, so handles and counters are shared through
 * pointers.
 */
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui::declarative {
namespace {

using testing::TestHost;

/// A row that keeps a counter in state and shows it; `label` picks the row's value.
struct CounterRow {
    std::string label;
    // Shared by all copies of the row, so a test can reach the state from outside the tree.
    std::shared_ptr<std::map<std::string, State<int>>> handles;

    // The 0 is only the initial value; later evaluations get the stored one. The tag sits on the
    // text, so a lookup by label finds a node inside the row, and the row itself is that node's
    // parent.
    AnyView body(ViewContext& context) const {
        auto count = context.state(0);
        handles->insert_or_assign(label, count);
        return Text(label + "=" + std::to_string(*count)).tag(Any(label));
    }
    // Only the label counts, so a row described again with the same label is equal to the old one.
    friend bool operator==(const CounterRow& a, const CounterRow& b) { return a.label == b.label; }
};

std::string textOf(TestHost& host, const std::string& tag) {
    Node* node = host.find(Any(tag));
    return node ? *node->snapshot().children.at(0).traits.find("text") : "<none>";
}

// State belongs to a node, and a node is found again by its branch and its row id.
TEST(DeclarativeState, SurvivesAnUpdateIsLostAcrossABranchSwitchAndFollowsItsRow) {
    auto handles = std::make_shared<std::map<std::string, State<int>>>();
    bool showFirst = true;
    std::vector<std::string> order{"a", "b", "c"};
    // Reads `showFirst` and `order` by reference, so each call describes the tree as the variables
    // stand at that moment.
    auto root = [&] {
        std::vector<AnyView> rows;
        return VStack({either(showFirst, AnyView(CounterRow{"x", handles}), Text("other")),
                       ForEach(
                           order, [](const std::string& s) { return s; },
                           [&](const std::string& s) {
                               return AnyView(CounterRow{s, handles});
                           })});
    };
    TestHost host(root());

    handles->at("x").set(3);
    handles->at("b").set(7);
    host.settle();
    EXPECT_EQ(textOf(host, "x"), "\"x=3\"");

    // Re-describing the whole tree keeps every node and its slots.
    host.graph().setRootView(root());
    host.settle();
    EXPECT_EQ(textOf(host, "x"), "\"x=3\"");
    EXPECT_EQ(textOf(host, "b"), "\"b=7\"");

    // Rows move with their ids: b keeps its count at its new place.
    order = {"c", "b", "a"};
    host.graph().setRootView(root());
    host.settle();
    EXPECT_EQ(textOf(host, "b"), "\"b=7\"");
    EXPECT_EQ(textOf(host, "a"), "\"a=0\"");

    // The other branch is another node: coming back starts afresh, and the old slot is cut off.
    auto stale = handles->at("x").binding();
    // The binding was taken while x was still mounted; switching branches now removes the node it
    // points to.
    showFirst = false;
    host.graph().setRootView(root());
    host.settle();
    EXPECT_EQ(host.find(Any(std::string("x"))), nullptr);
    stale.set(9); // the node is gone: nothing happens
    showFirst = true;
    host.graph().setRootView(root());
    host.settle();
    // Neither the old 3 nor the 9 written through the stale binding may come back, only the
    // initial value.
    EXPECT_EQ(textOf(host, "x"), "\"x=0\"");
}

// An environment key supplies the value type, a default, and optionally its own idea of equality,
// which decides whether readers are evaluated again.
struct ThemeKey {
    using Value = std::string;
    static Value defaultValue() { return "light"; }
    // Case does not matter to readers of the theme.
    static bool valuesEqual(const Value& a, const Value& b) {
        // The sizes go first because this form of std::equal reads as many characters from `b` as
        // `a` has, and would run past the end of a shorter `b`.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(x) == std::tolower(y);
               });
    }
};

struct ThemeReader {
    std::shared_ptr<int> evaluations;
    AnyView body(ViewContext& context) const {
        ++*evaluations;
        return Text(context.environment<ThemeKey>());
    }
    // Always equal, so a new description alone gives no reason to evaluate the body; only a
    // changed environment value does.
    friend bool operator==(const ThemeReader&, const ThemeReader&) { return true; }
};

TEST(DeclarativeEnvironment, AReaderIsEvaluatedAgainOnlyWhenValuesEqualFails) {
    auto evaluations = std::make_shared<int>(0);
    // The padding lies between the environment and the reader, so it can change without touching
    // anything the reader reads.
    auto root = [&](std::string theme, int padding) {
        return AnyView(ThemeReader{evaluations}).padding(padding).environment<ThemeKey>(theme);
    };
    TestHost host(root("dark", 1));
    ASSERT_EQ(*evaluations, 1);

    struct Step {
        std::string theme;
        int padding;
        int evaluations;
    };
    // The counts accumulate over the steps, starting from 1 for the mount. "DARK" equals "dark"
    // for the key, "light" does not and makes it 2, and repeating "light" leaves it at 2.
    for (const Step& step : {Step{"DARK", 1, 1}, // equal for the key: not evaluated
                             Step{"DARK", 2, 1}, // the padding changes, the reader's reads do not
                             Step{"light", 2, 2}, Step{"light", 2, 2}}) {
        host.graph().setRootView(root(step.theme, step.padding));
        host.settle();
        EXPECT_EQ(*evaluations, step.evaluations) << step.theme << " " << step.padding;
    }
}

TEST(DeclarativeUpdates, WritesCoalesceIntoOneCycleAndAChangedRowAloneIsEvaluated) {
    auto handles = std::make_shared<std::map<std::string, State<int>>>();
    std::vector<std::string> rows{"a", "b", "c"};
    TestHost host(VStack({ForEach(
        rows, [](const std::string& s) { return s; },
        [&](const std::string& s) {
            return AnyView(CounterRow{s, handles});
        })}));
    // The tag is on the text inside the row, so the parent is the node whose body gets evaluated.
    auto countOf = [&](const std::string& tag) { return host.find(Any(tag))->parent()->evaluationCount(); };
    // Mounting has already run cycles, so the test counts from here.
    const std::size_t cycles = host.graph().cycleCount();

    // Both writes come before settle(), so they share one cycle and row b is evaluated once more,
    // not twice.
    handles->at("b").set(1);
    handles->at("b").set(2);
    host.settle();
    EXPECT_EQ(host.graph().cycleCount(), cycles + 1);
    EXPECT_EQ(countOf("a"), 1u);
    EXPECT_EQ(countOf("b"), 2u);
    EXPECT_EQ(countOf("c"), 1u);
    handles->at("b").set(2); // an equal value changes nothing
    host.settle();
    EXPECT_EQ(host.graph().cycleCount(), cycles + 1);
}

TEST(DeclarativeLayout, StacksSpaceAndShareTheirChildren) {
    TestHost host(VStack(VStackLayout{.spacing = 10},
                         {Color(ui::Color::black()).frame(50, 20).tag(Any(1)),
                          HStack({Color(ui::Color::white()).tag(Any(2)),
                                  Color(ui::Color::white()).frame(30, std::nullopt).tag(Any(3)),
                                  Text("wide text").layoutPriority(1).tag(Any(4))})
                              .frame(200, 40),
                          Spacer().tag(Any(5))}),
                  {400, 300});
    auto frameOf = [&](int tag) { return host.find(Any(tag))->frame(); };
    // The column fills the height (the spacer takes the rest) and is centred horizontally.
    EXPECT_EQ(frameOf(1), Rect::make(175, 0, 50, 20));
    // The first child's 20, a gap of 10, the row's 40 and another gap put the spacer at 80,
    // leaving it 220 of the 300 points.
    EXPECT_EQ(frameOf(5).minY(), 20 + 10 + 40 + 10);
    EXPECT_EQ(frameOf(5).maxY(), 300);
    // In the row, the text (priority 1) is sized first at its ideal 63 points, the fixed 30 next
    // (least flexible), the colour takes the rest; default gaps are 8.
    EXPECT_EQ(frameOf(4).width(), 63);
    // The two default gaps take 16, so the colour gets 200 - 63 - 30 - 16 = 91 points. The 200
    // wide row is centred in 400, which makes it start at x = 100.
    EXPECT_EQ(frameOf(3).width(), 30);
    EXPECT_EQ(frameOf(2), Rect::make(100, 30, 200 - 63 - 30 - 16, 40));
}

TEST(DeclarativeLayout, BadFrameInputCountsAsZeroOrUnspecified) {
    // The negative width becomes 0. NAN leaves the height unspecified, so the colour takes the
    // full 100 it is offered.
    TestHost host(VStack({Color(ui::Color::black()).frame(-5, NAN).tag(Any(1))}), {100, 100});
    EXPECT_EQ(host.find(Any(1))->frame().size, (Size{0, 100}));
}

} // namespace
} // namespace platform::ui::declarative

namespace platform::ui::declarative {
namespace {

struct TitleKey {
    using Value = std::string;
    static Value defaultValue() { return ""; }
    // Called in child order, so the default "" grows to "a" and then "ab". next() yields the
    // following child's value.
    static void reduce(Value& value, const std::function<Value()>& next) { value += next(); }
};

TEST(DeclarativeCycle, FirstMountRunsObserversInTheCycleOrderAndPostedWorkAfterIt) {
    std::vector<std::string> log;
    auto& queue = MainQueue::shared();
    auto tree =
        VStack({Text("a").preference<TitleKey>("a"),
                Text("b")
                    .preference<TitleKey>("b")
                    .onChange<int>(
                        1,
                        [&](const int&, const int&) {
                            log.push_back("change");
                            // Queued during the cycle, so it must not run until the cycle is over:
                            // "appear" comes before it in the log.
                            queue.dispatch([&] { log.push_back("posted from change"); });
                        },
                        true)
                    .onAppear([&] { log.push_back("appear"); })
                    .task([&]() -> Awaitable<void> {
                        log.push_back("task");
                        co_return;
                    })
                    .onGeometryChange<Float>(
                        [](const GeometryProxy& g) { return g.size().width; },
                        [&](const Float& w) { log.push_back("geometry " + std::to_string(int(w))); })})
            .onPreferenceChange<TitleKey>([&](const std::string& v) { log.push_back("preference " + v); });
    testing::TestHost host(tree, {100, 100});
    // Geometry is reported first, as the text's width is known only after layout; then come the
    // preference, the change and the appearance. The queued block and the task follow the cycle.
    // "change" is logged although nothing changed, because the final `true` asks for a call on
    // mount.
    EXPECT_EQ(log, (std::vector<std::string>{"geometry 7", "preference ab", "change", "appear",
                                             "posted from change", "task"}));
}

TEST(DeclarativeCycle, AViewThatChangesInEveryPassStopsTheCycleAtSixteenPasses) {
    auto counter = std::make_shared<int>(0);
    testing::TestHost host(ViewBody("Restless", [counter](ViewContext& context) {
        auto state = context.state(0);
        ++*counter;
        // Each pass reports one more than the state and writes it back: 0 gives 1, 1 gives 2, and
        // so on. The tree never settles, and only the pass limit ends the cycle.
        return Text("x").onGeometryChange<int>([state](const GeometryProxy&) { return *state + 1; },
                                               [state](const int& v) { state.set(v); });
    }));
    EXPECT_EQ(host.graph().lastCyclePasses(), std::size_t(ViewGraph::maxPasses));
}

} // namespace
} // namespace platform::ui::declarative

namespace platform::ui::declarative {
namespace {

struct CountedRow {
    int index;
    // Entries stay empty until the row's body has run and stored its handle at its own index.
    std::shared_ptr<std::vector<std::optional<State<int>>>> states;

    AnyView body(ViewContext& context) const {
        (*states)[static_cast<std::size_t>(index)] = context.state(0);
        return Color(ui::Color::black()).frame(100, 20);
    }
    friend bool operator==(const CountedRow& a, const CountedRow& b) { return a.index == b.index; }
};

// The cost of an update must follow what changed, not the size of the tree.
TEST(DeclarativeUpdates, AStateChangeInOneOfTenThousandRowsEvaluatesThatRowOnly) {
    constexpr int rows = 10000;
    auto states = std::make_shared<std::vector<std::optional<State<int>>>>(rows);
    std::vector<int> indices(rows);
    std::iota(indices.begin(), indices.end(), 0);
    testing::TestHost host(VStack(VStackLayout{.spacing = 0}, {ForEach(
                                                                  indices, [](int i) { return i; },
                                                                  [&](int i) {
                                                                      return AnyView(CountedRow{i, states});
                                                                  })}));
    // The rows are direct children of the stack, with no node for the ForEach in between, so index
    // 4321 is row 4321.
    Node& stack = *host.graph().root().children().at(0);
    ASSERT_EQ(stack.children().size(), std::size_t(rows));

    (*states)[4321]->set(1);
    host.settle();
    std::size_t total = 0;
    for (const auto& row : stack.children()) {
        total += row->evaluationCount();
    }
    EXPECT_EQ(stack.evaluationCount(), 1u);
    EXPECT_EQ(stack.children()[4321]->evaluationCount(), 2u);
    // One evaluation per row from the mount plus one for the changed row: 10001.
    EXPECT_EQ(total, std::size_t(rows + 1));
    // The rows are 200000 points high together and overflow the host equally above and below: the
    // last one ends at 150 + 100000 = 100150.
    EXPECT_EQ(stack.children()[rows - 1]->frame().maxY(), 300 / 2 + rows * 20 / 2); // centred in the host
}

} // namespace
} // namespace platform::ui::declarative

namespace platform::ui::declarative {
namespace {

TEST(TextMeasurer, WrapsAtSpacesBreaksLongWordsAndKeepsTheLineLimit) {
    const TextMeasurer measurer(10, 20);
    struct Case {
        std::string text;
        std::optional<Float> width;
        std::optional<int> limit;
        Size size;
    };
    // At width 60 "hello world" breaks at the space, which adds no width, so both lines are 50; a
    // limit of 1 keeps only the first line's height. "abcdefgh" has no space and splits into 3, 3
    // and 2 characters. A letter with a combining accent counts as one, and empty text has no
    // height at all.
    for (const Case& c :
         {Case{"hello world", std::nullopt, std::nullopt, {110, 20}},
          Case{"hello world", 60, std::nullopt, {50, 40}}, Case{"hello world", 60, 1, {50, 20}},
          Case{"abcdefgh", 30, std::nullopt, {30, 60}},
          Case{"e\xCC\x81t\xC3\xA9", std::nullopt, std::nullopt, {30, 20}}, // é as e + accent
          Case{"a\nb", std::nullopt, std::nullopt, {10, 40}}, Case{"", 100, std::nullopt, {0, 0}}}) {
        EXPECT_EQ(measurer.measure(c.text, c.width, c.limit), c.size) << c.text;
    }
}

} // namespace
} // namespace platform::ui::declarative

namespace platform::ui::declarative {
namespace {

TEST(DeclarativeLayout, AReEvaluatedViewIsMeasuredAgainAndItsSiblingsMove) {
    auto height = std::make_shared<std::optional<State<Float>>>();
    testing::TestHost host(VStack(VStackLayout{.spacing = 0},
                                  {ViewBody("Grower",
                                            [height](ViewContext& context) {
                                                *height = context.state(Float(10));
                                                // Reads the state through the handle just published,
                                                // so a write from the test changes the height at the
                                                // next evaluation.
                                                return Color(ui::Color::black()).frame(10, (*height)->get());
                                            }),
                                   Color(ui::Color::white()).frame(10, 10).tag(Any(1))}),
                           {100, 100});
    // The column is 20 high in a host of 100, so it starts at 40 and the sibling at 50. At 40 high
    // it starts at 30, and the sibling at 60.
    const Float before = host.find(Any(1))->frame().minY();
    (*height)->set(30);
    host.settle();
    // The column grows by 20 and stays centred: the sibling moves down by 10.
    EXPECT_EQ(host.find(Any(1))->frame().minY(), before + 10);
}

} // namespace
} // namespace platform::ui::declarative
