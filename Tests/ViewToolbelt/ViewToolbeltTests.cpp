/*
 * Mounts small declarative views in a TestHost and checks what the toolbelt's wrappers do to them:
 * which children a variadic closure receives, when a presence binding writes, how often a
 * modifier's action or a hook runs. Views are found again by the tag they were given. Closures
 * report into captured locals, or into a shared optional when a state handle made inside a view
 * body must be reached from the test. After a change of state or root view the tests call settle()
 * before they read the result.
 */
#include "VTRLogging/Views/ConditionalLoggerViewNameModifier.h"
#include "ViewToolbelt/Modifiers/ViewHelpers.h"
#include "ViewToolbelt/TypeErasers/TypeErasers.h"
#include "ViewToolbelt/Variadic/Variadic.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::Any;
using platform::ui::testing::TestHost;

// The fixed height of 20 lets tests compute positions by hand; tags must differ within one host,
// because find() looks a bar up by its tag.
ui::AnyView bar(int tag) {
    return ui::Color(platform::ui::Color::black()).frame(20, 20).tag(Any(tag));
}

TEST(Variadic, OutputJoinsTheEnclosingStackChildByChild) {
    std::vector<int> counts;
    TestHost host(ui::VStack(platform::ui::VStackLayout{.spacing = 10},
                             {Variadic(ui::Group({bar(1), bar(2), bar(3)}),
                                       [&](const VariadicChildren& children) {
                                           counts.push_back(int(children.endIndex()));
                                           return ui::ForEach(
                                               std::vector<VariadicChild>(children.begin(), children.end()),
                                               [](const VariadicChild& c) { return c.id; },
                                               [](const VariadicChild& c) { return c.view; });
                                       })}),
                  {100, 200});
    // Each bar is 20 high and the outer stack adds 10, so the tops step by 30. That spacing
    // belongs to the outer stack, so it can lie between the bars only if they are its own children
    // and not wrapped in one view.
    const Float top = host.find(Any(1))->frame().minY();
    EXPECT_EQ(host.find(Any(2))->frame().minY(), top + 30);
    EXPECT_EQ(host.find(Any(3))->frame().minY(), top + 60);
    // The closure may run more than once while the host lays out, so the last count is checked and
    // not the number of runs.
    EXPECT_EQ(counts.back(), 3);
}

TEST(Variadic, CountReaderSeesEveryChildInOrderAndShowsOnlyItsOutput) {
    for (int n : {0, 3}) {
        std::vector<ui::AnyView> views;
        for (int i = 0; i < n; ++i) {
            views.push_back(bar(i));
        }
        // No count can be -1, so the case n = 0 passes only if the closure really ran.
        int seen = -1;
        TestHost host(ChildrenCountReader([&] { return ui::Group(views); },
                                          [&](const VariadicChildren& children, int count) {
                                              seen = count;
                                              EXPECT_EQ(children.isEmpty(), count == 0);
                                              return ui::Text("count");
                                          }));
        EXPECT_EQ(seen, n);
        // This tells something only for n = 3; with n = 0 no bar tagged 0 exists in the first
        // place.
        EXPECT_EQ(host.find(Any(0)), nullptr); // the closure ignored the children
    }
}

TEST(Variadic, EmptyConditionalContentLosesBranchStateOnTheSwitch) {
    // Each evaluation of the counter's body stores its current state handle here, so the test can
    // write to state that belongs to the mounted view.
    auto stateOf = std::make_shared<std::optional<ui::State<int>>>();
    auto root = [&](bool some) {
        return EmptyConditionalContent(
            ui::when(some, bar(1)),
            [stateOf](const VariadicChildren&) {
                return ui::AnyView(ui::ViewBody("Counter", [stateOf](ui::ViewContext& context) {
                    auto s = context.state(0);
                    *stateOf = s;
                    return ui::Text(std::to_string(*s)).tag(Any(std::string("count")));
                }));
            },
            ui::Text("empty").tag(Any(std::string("empty"))));
    };
    TestHost host(root(true));
    (*stateOf)->set(5);
    host.settle();
    EXPECT_EQ((*stateOf)->get(), 5);
    // Passing false removes the counter and its state of 5. Passing true builds it again, and its
    // body stores a new handle, so the final read finds the initial 0.
    for (bool some : {false, true}) {
        host.graph().setRootView(root(some));
        host.settle();
        EXPECT_EQ(host.find(Any(std::string("empty"))) != nullptr, !some);
    }
    EXPECT_EQ((*stateOf)->get(), 0);
}

TEST(ViewHelpers, IsNotNilReadsPresenceAndEmptiesOnlyOnFalse) {
    struct Case {
        std::optional<int> start;
        bool write;
        std::optional<int> after;
        int writes;
    };
    // Writing true over 7 calls no setter, as there is nothing to store. Writing false stores
    // nullopt, and does so even when the value is already empty, hence one write in the last case.
    for (const Case& c :
         {Case{7, true, 7, 0}, Case{7, false, std::nullopt, 1}, Case{std::nullopt, false, std::nullopt, 1}}) {
        std::optional<int> value = c.start;
        int writes = 0;
        auto flag = isNotNil(ui::Binding<std::optional<int>>([&] { return value; },
                                                             [&](std::optional<int> v) {
                                                                 value = v;
                                                                 ++writes;
                                                             }));
        // The flag is read before it is written, so this compares with the starting value.
        EXPECT_EQ(flag.get(), c.start.has_value());
        flag.set(c.write);
        EXPECT_EQ(value, c.after);
        EXPECT_EQ(writes, c.writes);
    }
}

// The action changes state that the view reads, which evaluates the view again while the action is
// still running. If the flag were set only after the action, that nested pass would find it unset
// and call the action again, and calls would exceed 1.
TEST(ViewHelpers, FirstAppearSetsItsFlagBeforeTheActionRuns) {
    int calls = 0;
    auto rerender = std::make_shared<std::optional<ui::State<int>>>();
    TestHost host(ui::ViewBody("Host", [&, rerender](ui::ViewContext& context) {
        auto s = context.state(0);
        *rerender = s;
        return ui::Text(std::to_string(*s)).modifier(OnFirstAppearModifier{[&, rerender] {
            ++calls;
            (*rerender)->set((*rerender)->get() + 1); // evaluates the view again at once
        }});
    }));
    host.settle();
    EXPECT_EQ(calls, 1);
}

TEST(TypeErasers, EdgeBordersAndErasedShapes) {
    const Rect r = Rect::make(10, 20, -100, 50); // standardized: (-90, 20, 100, 50)
    const EdgeBorderShape all{4, {EdgeSet::all}};
    const EdgeBorderShape none{4, {}};
    // With width 4 the second strip starts at 20 + 50 - 4 = 66 and the fourth at -90 + 100 - 4 =
    // 6. The vertical strips run the full height, so they overlap the horizontal ones at the
    // corners. The vector comparison also fixes the order of the strips.
    EXPECT_EQ(all.path(r).rects, (std::vector<Rect>{Rect::make(-90, 20, 100, 4), Rect::make(-90, 66, 100, 4),
                                                    Rect::make(-90, 20, 4, 50), Rect::make(6, 20, 4, 50)}));
    EXPECT_TRUE(none.path(r).isEmpty());

    int insets = 0;
    // The base path is not empty and the inset one is, so an empty result proves that inset() used
    // the second closure, even for an amount of 0. The returned shape can have a null inset
    // closure because it is only asked for its path.
    AnyInsettableShape shape{[](Rect) { return Path{{Rect::make(1, 1, 1, 1)}}; },
                             [&](Float) {
                                 ++insets;
                                 return AnyInsettableShape{[](Rect) { return Path{}; }, nullptr};
                             }};
    EXPECT_TRUE(shape.inset(0).path(r).isEmpty());
    EXPECT_EQ(insets, 1);
}

TEST(ConditionalLoggerViewNameModifier, CallsTheHookOncePerEvaluationAndWithoutOneChangesNothing) {
    const SourceLocation where{"Views/Feed.cpp", 12, "body"};
    std::vector<std::string> calls;
    ConditionalLoggerViewNameModifier::Hook hook = [&](const std::string& name,
                                                       const SourceLocation& location, bool console) {
        calls.push_back(name + "@" + std::to_string(location.line) + (console ? " console" : ""));
        return AnyViewModifier{[](ui::AnyView content) { return content.padding(1); }};
    };
    auto content = ui::Text("feed");
    TestHost plain(content);
    TestHost unhooked(content.modifier(ConditionalLoggerViewNameModifier{std::nullopt, "Feed", where, true}));
    EXPECT_EQ(unhooked.dump(), plain.dump());

    TestHost hooked(content.modifier(ConditionalLoggerViewNameModifier{hook, "Feed", where, true}));
    // Mounting evaluates the modifier once, and the name, line and console flag reach the hook
    // unchanged.
    EXPECT_EQ(calls, (std::vector<std::string>{"Feed@12 console"}));
    hooked.graph().setRootView(
        content.modifier(ConditionalLoggerViewNameModifier{hook, "Feed", where, true}));
    hooked.settle();
    // Setting an equivalent root evaluates the modifier a second time, and the hook runs again
    // with it.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_NE(hooked.dump().find("padding"), std::string::npos);
}

} // namespace
} // namespace vtr

namespace vtr {
namespace {

// Supplies just the content override; body(), which the death test calls, comes from the base.
struct Root final : VariadicMultiViewRoot {
    ui::AnyView content(const VariadicChildren&) const override { return ui::Text("root"); }
};

TEST(VariadicDeathTest, AMultiViewRootOffTheMainThreadStopsTheProgram) {
    // A forked child of this many-threaded program can inherit a lock another thread held (the
    // sanitizer's allocator's) and hang; the child starts afresh instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Binds this test's own thread, so the std::thread below is certainly another one. In the
    // threadsafe style the child runs the test again from its start, so the binding is made there
    // too.
    platform::ui::bindMainThread();
    Root root;
    EXPECT_DEATH(std::thread([&] { root.body(VariadicChildren({})); }).join(), "main thread");
}

TEST(ViewHelpers, AnObservableValueKeepsItsBoxForTheViewsLifeAndMarksItOnWrite) {
    std::optional<ObservableValue<std::string>> kept;
    int evaluations = 0;
    TestHost host(ui::ViewBody("Observer", [&](ui::ViewContext& context) {
        ++evaluations;
        ObservableValue<std::string> value(context, "first");
        // The body makes a new ObservableValue on each evaluation, but the copy kept here reaches
        // the same box. The argument "first" counts on the first evaluation alone: the second one
        // reads "second" from the box.
        kept = value;
        return ui::Text(value.get());
    }));
    kept->set("second");
    host.settle();
    EXPECT_EQ(evaluations, 2);
    EXPECT_EQ(kept->get(), "second"); // the box made first is the one read again
    kept->binding().set("third");
    host.settle();
    // One evaluation comes from mounting, one from set() and one from the write through the
    // binding.
    EXPECT_EQ(evaluations, 3);
}

} // namespace
} // namespace vtr
