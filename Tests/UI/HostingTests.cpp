/*
 * Checks how a declarative tree lives inside a platform view hierarchy: hosted platform views,
 * geometry reports, task and subscription lifetimes, transactions and scroll views. Tests change
 * the tree by setting a new root, a state value or a scroll offset, then usually call settle()
 * before they look at the result. CountingRepresentable supplies a platform view of known size and
 * counts its make, update and dismantle calls in a shared Calls object that the test keeps. Tests
 * that need a view's state from outside let the body store its State handle in a shared optional,
 * which is filled once the host has built the tree. inHost() brings platform frames into the
 * host's space, where they can be compared with node frames.
 */
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui::declarative {
namespace {

using namespace std::chrono_literals;
using testing::TestHost;

// Shared between a test and its representables. The counts outlive any single representable value,
// since a test may build a new one for each root it sets.
struct Calls {
    int make = 0, update = 0, dismantle = 0;
    // Weak, so that the test does not keep the view alive; lock() gives null once nothing else
    // owns it.
    std::weak_ptr<ui::View> view; // the last one made
};

/// A platform view of 30 × 12 whose make, update and dismantle are counted.
struct CountingRepresentable : ViewRepresentable<ui::View, Calls> {
    explicit CountingRepresentable(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    std::shared_ptr<Calls> calls;
    // Hands the counts over as the coordinator, because dismantleView is static and has no
    // instance through which to reach them.
    std::shared_ptr<Calls> makeCoordinator() const override { return calls; }
    std::shared_ptr<ui::View> makeView(Context&) const override {
        ++calls->make;
        auto view = std::make_shared<ui::View>();
        calls->view = view;
        return view;
    }
    void updateView(ui::View&, Context&) const override { ++calls->update; }
    // Ignores the proposal, so the size is 30 × 12 wherever the view is placed and the tests can
    // compute its frame exactly.
    std::optional<Size> sizeThatFits(ProposedViewSize, ui::View&, Context&) const override {
        return Size{30, 12};
    }
    static void dismantleView(ui::View&, const std::shared_ptr<Calls>& calls) { ++calls->dismantle; }
};

/// `view`'s frame in the hosting view's space.
Rect inHost(const ui::View& view, TestHost& host) {
    // A frame's origin is in its superview's space, so the conversion starts from the superview,
    // not from the view itself. The view must therefore be attached when this is called. The size
    // is carried over unchanged.
    return {view.superview()->convertTo(view.frame().origin, host.hostingView.get()), view.frame().size};
}

TEST(Hosting, ARepresentableJoinsTheHostAtItsFrameAndIsDismantledOnceWhenItLeaves) {
    auto calls = std::make_shared<Calls>();
    // Each call builds a fresh representable around the same counts, so keeping the platform view
    // depends on its place in the tree and not on the identity of the value.
    auto root = [&](bool shown) {
        return VStack({Text("above"), when(shown, Representable(CountingRepresentable(calls)).tag(Any(1)))});
    };
    TestHost host(root(true), {200, 100});
    ASSERT_EQ(host.hostingView->subviews().size(), 1u);
    EXPECT_EQ(host.hostingView->subviews()[0]->frame(), host.find(Any(1))->frame());
    EXPECT_EQ(host.find(Any(1))->frame().size, (Size{30, 12}));

    // An equal tree with a new representable value. The platform view is kept, so make stays at 1,
    // and update reaches 2 over the first build and this one.
    host.graph().setRootView(root(true));
    host.settle();
    EXPECT_EQ(calls->make, 1);
    EXPECT_EQ(calls->update, 2);

    host.graph().setRootView(root(false));
    host.settle();
    // The view leaves the host's subviews as well as being dismantled, and the count of 1 rules
    // out a second teardown.
    EXPECT_EQ(calls->dismantle, 1);
    EXPECT_TRUE(host.hostingView->subviews().empty());
}

TEST(Hosting, AControllerHostsTheTreeInItsView) {
    auto controller = std::make_shared<HostingController>(Text("hello").tag(Any(1)));
    auto& view = controller->hostingView();
    // No TestHost drives this view, so the test does the steps itself: set the size, announce it,
    // then update the graph so that layout uses it.
    view.setFrameSize({100, 40});
    view.sizeDidChange();
    view.graph().update();
    // The 35 × 16 text is centred in 100 × 40: (100 - 35) / 2 = 32.5 and (40 - 16) / 2 = 12.
    EXPECT_EQ(view.graph().root().find(Any(1))->frame(), Rect::make(32.5, 12, 35, 16));
}

TEST(Geometry, ReadersNamedSpacesAnchorsAndTheSafeArea) {
    struct BoundsKey {
        using Value = std::optional<Anchor<Rect>>;
        static Value defaultValue() { return std::nullopt; }
        // Combines values in order: a later one replaces the earlier, while an empty one leaves it
        // in place, so a view without an anchor cannot erase one already found.
        static void reduce(Value& value, const std::function<Value()>& next) {
            if (auto n = next()) {
                value = n;
            }
        }
    };
    std::vector<Size> readerSizes;
    Rect inNamed, anchored;
    auto tree = VStack(VStackLayout{.spacing = 0},
                       {Color(ui::Color::black()).frame(std::nullopt, 40),
                        GeometryReader([&](const GeometryProxy& proxy) {
                            // Records every build of the reader, since the test compares the first
                            // proposed size with the last.
                            readerSizes.push_back(proxy.size());
                            return Color(ui::Color::white())
                                .frame(20, 10)
                                .onGeometryChange<Rect>(
                                    [](const GeometryProxy& g) {
                                        return g.frame(CoordinateSpace::named(Any(std::string("column"))));
                                    },
                                    [&](const Rect& r) { inNamed = r; })
                                .anchorPreference<BoundsKey>([](Anchor<Rect> a) { return std::optional(a); });
                        })})
                    .coordinateSpace(Any(std::string("column")))
                    .frame(100, 100)
                    .onPreferenceChange<BoundsKey>([&](const BoundsKey::Value& a) {
                        if (a) {
                            anchored = a->global;
                        }
                    })
                    .ignoresSafeArea();
    TestHost host(tree, {100, 120});
    // The insets change after the host was made, so settle() is needed before the sizes and frames
    // reflect them.
    host.hostingView->setSafeAreaInsets({10, 0, 10, 0});
    host.settle();
    // The reader is first built at zero size, then again once laid out.
    ASSERT_GE(readerSizes.size(), 2u);
    EXPECT_EQ(readerSizes.front(), (Size{}));
    // The column is 100 high and the black bar takes 40 of it, which leaves 60 for the reader.
    EXPECT_EQ(readerSizes.back(), (Size{100, 60}));
    // The 20 × 10 view sits at the reader's top left, right below the 40-point bar.
    EXPECT_EQ(inNamed, Rect::make(0, 40, 20, 10));
    // The column is centred in the safe area (10 to 110); the named space starts there.
    EXPECT_EQ(anchored, inNamed.offsetBy(0, 10));

    // Ignoring the safe area reaches the host's edges, and the content learns how far it reaches.
    EdgeInsets seen;
    TestHost full(Color(ui::Color::black())
                      .onGeometryChange<EdgeInsets>([](const GeometryProxy& g) { return g.safeAreaInsets(); },
                                                    [&](const EdgeInsets& e) { seen = e; })
                      .tag(Any(1))
                      .ignoresSafeArea(),
                  {100, 120});
    full.hostingView->setSafeAreaInsets({10, 0, 20, 0});
    full.settle();
    // The tag is inside ignoresSafeArea(), so this is the frame of the content: all of the host's
    // 100 × 120, although 10 points at the top and 20 at the bottom are inset.
    EXPECT_EQ(full.find(Any(1))->frame(), Rect::make(0, 0, 100, 120));
    EXPECT_EQ(seen, (EdgeInsets{10, 0, 20, 0}));
}

TEST(Lifecycle, TasksStartOnAppearRestartOnANewIdAndCancelOnRemoval) {
    std::vector<std::string> log;
    auto root = [&](std::optional<int> id) {
        return VStack({when(id.has_value(),
                            Text("t").task(Any(id.value_or(0)), [&, n = id.value_or(0)]() -> Awaitable<void> {
                                log.push_back("start " + std::to_string(n));
                                try {
                                    // Sleeps on the application's clock, so host.advance(10s) ends
                                    // the wait without the test really waiting.
                                    co_await platform::sleep(10s, Application::shared()->clock());
                                    log.push_back("done " + std::to_string(n));
                                } catch (const CancellationError&) {
                                    log.push_back("cancelled " + std::to_string(n));
                                }
                            }))});
    };
    TestHost host(root(1));
    host.graph().setRootView(root(2));
    host.settle();
    // Lets task 2 finish. That is why no "cancelled 2" appears when id 3 replaces it.
    host.advance(10s);
    host.graph().setRootView(root(3));
    host.settle();
    // Removes the text while task 3 is still asleep, so it ends through CancellationError.
    host.graph().setRootView(root(std::nullopt));
    host.settle();
    // A new id starts the new task in the start step and cancels the old one in the later
    // cancellation step, so the new body runs first.
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "start 2", "cancelled 1", "done 2", "start 3",
                                             "cancelled 3"}));
}

TEST(Lifecycle, ReceivedValuesReachTheLatestActionWhileTheNodeLives) {
    combine::PassthroughSubject<int, combine::Never> subject;
    std::vector<std::string> log;
    auto root = [&](bool shown, std::string name) {
        return VStack({when(shown, Text("r").onReceive(subject, std::function<void(int)>([&log, name](int v) {
                                                           log.push_back(name + std::to_string(v));
                                                       })))});
    };
    TestHost host(root(true, "a"));
    subject.send(1);
    // The subject stays the same and only the action changes. The value 2 must reach the new
    // closure, once, and not the one from the first build.
    host.graph().setRootView(root(true, "b"));
    host.settle();
    subject.send(2);
    host.graph().setRootView(root(false, "b"));
    host.settle();
    // Sent after the node has left the tree, so nothing may be added to the log.
    subject.send(3);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b2"}));
}

TEST(Transactions, AnimationsAreRecordedOnTheNodesTheChangeEvaluated) {
    // The body fills this with its State handle while the host builds the tree, so the handle may
    // be used only after the host exists.
    auto state = std::make_shared<std::optional<State<int>>>();
    TestHost host(VStack({ViewBody("Counter",
                                   [state](ViewContext& context) {
                                       *state = context.state(0);
                                       return Text(std::to_string((*state)->get())).tag(Any(1));
                                   }),
                          Text("still").tag(Any(2))}));
    // Only the counter's body reads the state. Its text is evaluated again and carries the
    // animation, while the neighbouring "still" text is not touched and carries none.
    withAnimation(Animation::easeInOut(0.2), [&] { (*state)->set(1); });
    host.settle();
    EXPECT_EQ(host.find(Any(1))->transaction().animation, Animation::easeInOut(0.2));
    EXPECT_FALSE(host.find(Any(2))->transaction().animation.has_value());
    (*state)->set(2);
    host.settle();
    // The second change was made outside withAnimation, so evaluating the node again must clear
    // the animation left by the first.
    EXPECT_FALSE(host.find(Any(1))->transaction().animation.has_value());
}

TEST(Hosting, MovedSubtreesKeepTheirShapeAndTheirPlatformViewsFollow) {
    auto calls = std::make_shared<Calls>();
    auto height = std::make_shared<std::optional<State<Float>>>();
    // Ten points high at first and placed above everything else, so a change of its height pushes
    // all later rows down.
    std::vector<AnyView> rows{ViewBody("Grower", [height](ViewContext& context) {
        *height = context.state(Float(10));
        return Color(ui::Color::black()).frame(100, (*height)->get());
    })};
    for (int i = 0; i < 20; ++i) {
        // Tags start at 100 to stay clear of tag 1, which marks the platform view.
        rows.push_back(Color(ui::Color::black()).frame(100, 40).tag(Any(100 + i)));
    }
    rows.push_back(Representable(CountingRepresentable(calls)).tag(Any(1)));
    TestHost host(ScrollView(VStack(VStackLayout{.spacing = 0}, rows)), {200, 300});
    Node* scroll = scrolling::find(host.graph().root());
    ASSERT_TRUE(scroll);
    const Rect row = host.find(Any(105))->frame();
    const Rect platform = host.find(Any(1))->frame();
    // `dy` is the total shift from the first layout, not from the previous call. The platform
    // view's own position is compared with its node's, so both must have moved. The assertion
    // leaves only this lambda, not the whole test.
    auto expectMovedBy = [&](Float dy) {
        EXPECT_EQ(host.find(Any(105))->frame(), row.offsetBy(0, dy));
        EXPECT_EQ(host.find(Any(1))->frame(), platform.offsetBy(0, dy));
        auto view = calls->view.lock();
        ASSERT_TRUE(view && view->superview());
        EXPECT_EQ(inHost(*view, host), host.find(Any(1))->frame());
    };
    // Scrolling moves the whole content; a sibling growing above moves only the rows below it.
    scrolling::scrollTo(*scroll, {0, 130});
    host.settle();
    expectMovedBy(-130);
    (*height)->set(30);
    host.settle();
    // The sibling grew from 10 to 30, so the rows sit 20 lower than after the scroll: -130 + 20 =
    // -110.
    expectMovedBy(-110);
    // Neither the scroll nor the growth may replace the platform view.
    EXPECT_EQ(calls->make, 1);
}

TEST(Hosting, AScrollViewsPlatformViewHoldsThePlatformViewsInsideItNestedOnesInTheInnerOne) {
    auto outerCalls = std::make_shared<Calls>();
    auto innerCalls = std::make_shared<Calls>();
    auto bar = [](Float height) { return Color(ui::Color::black()).frame(200, height); };
    auto root = [&](bool shown) {
        return VStack(
            VStackLayout{.spacing = 0},
            {bar(50),
             when(shown,
                  ScrollView(
                      VStack(VStackLayout{.spacing = 0},
                             {bar(100), Representable(CountingRepresentable(outerCalls)).tag(Any(1)),
                              ScrollView(VStack(VStackLayout{.spacing = 0},
                                                {bar(30),
                                                 Representable(CountingRepresentable(innerCalls)).tag(Any(2)),
                                                 bar(300)}))
                                  .frame(200, 100),
                              bar(1000)}))
                      .frame(200, 250))});
    };
    TestHost host(root(true), {200, 300});
    Node* outer = scrolling::find(host.graph().root());
    ASSERT_NE(outer, nullptr);
    // Starts below the outer scroll view, at its content, so that the search finds the nested one.
    Node* inner = scrolling::find(*outer->children()[0]);
    ASSERT_NE(inner, nullptr);
    auto outerView = scrolling::platformView(*outer);
    auto innerView = scrolling::platformView(*inner);
    // Held strongly from here on, so the views can still be asked for their superview after the
    // tree has dropped them.
    auto a = outerCalls->view.lock();
    auto b = innerCalls->view.lock();
    ASSERT_TRUE(a && b);
    // The host holds the outer scroll view only; each platform view finds the scroll view it is in.
    EXPECT_EQ(host.hostingView->subviews(), std::vector<std::shared_ptr<ui::View>>{outerView});
    EXPECT_EQ(a->superview(), outerView->documentView());
    EXPECT_EQ(a->enclosingScrollView(), outerView);
    EXPECT_EQ(innerView->enclosingScrollView(), outerView);
    EXPECT_EQ(b->superview(), innerView->documentView());
    EXPECT_EQ(b->enclosingScrollView(), innerView);
    // Compares all four platform frames with their nodes in the host's space; it is run before and
    // after scrolling.
    auto expectPlatformFramesFollow = [&] {
        EXPECT_EQ(inHost(*outerView, host), outer->frame());
        EXPECT_EQ(inHost(*innerView, host), inner->frame());
        EXPECT_EQ(inHost(*a, host), host.find(Any(1))->frame());
        EXPECT_EQ(inHost(*b, host), host.find(Any(2))->frame());
    };
    expectPlatformFramesFollow();
    // In the content's space, a platform view stays where it is while its scroll view scrolls.
    EXPECT_EQ(a->frame().origin, (Point{85, 100}));
    // Centred in 200 points, a 30-point view starts at (200 - 30) / 2 = 85. The heights are those
    // of the bars above, 100 in the outer content and 30 in the inner.
    EXPECT_EQ(b->frame().origin, (Point{85, 30}));
    scrolling::scrollTo(*outer, {0, 40});
    scrolling::scrollTo(*inner, {0, 25});
    host.settle();
    expectPlatformFramesFollow();
    EXPECT_EQ(a->frame().origin, (Point{85, 100}));
    EXPECT_EQ(b->frame().origin, (Point{85, 30}));
    // From the top: the 50-point bar, less the outer offset of 40, plus 100 + 12 above the inner
    // scroll view, plus its 30-point bar, less the inner offset of 25. That makes 127.
    EXPECT_EQ(host.find(Any(2))->frame().minY(), 50 - 40 + 112 + 30 - 25);

    // Removing the scroll views takes their platform views and the ones inside out of the host.
    host.graph().setRootView(root(false));
    host.settle();
    EXPECT_TRUE(host.hostingView->subviews().empty());
    // The nested views are detached too and do not stay linked to the removed scroll view.
    EXPECT_EQ(outerView->superview(), nullptr);
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_EQ(outerCalls->dismantle, 1);
    EXPECT_EQ(innerCalls->dismantle, 1);
}

TEST(Hosting, AScrollViewsOffsetIsItsPlatformViewsWhicheverSideMovesIt) {
    auto calls = std::make_shared<Calls>();
    std::vector<Float> seen;
    auto content =
        VStack(VStackLayout{.spacing = 0},
               {Color(ui::Color::black())
                    .frame(100, 200)
                    .onGeometryChange<Float>(
                        [](const GeometryProxy& g) { return g.frame(scrollViewCoordinateSpace()).minY(); },
                        [&](const Float& y) { seen.push_back(y); }),
                Representable(CountingRepresentable(calls)).tag(Any(1)),
                Color(ui::Color::black()).frame(100, 1000)});
    TestHost host(ScrollView(content), {100, 300});
    Node* scroll = scrolling::find(host.graph().root());
    ASSERT_NE(scroll, nullptr);
    auto platform = scrolling::platformView(*scroll);
    // The stacked heights are 200 + 12 + 1000 = 1212. With 300 visible, the largest offset is 912.
    EXPECT_EQ(scrolling::contentSize(*scroll), (Size{100, 1212}));
    EXPECT_EQ(platform->documentView()->frame().size, scrolling::contentSize(*scroll));

    // The platform view scrolled on its own: the tree follows in its next cycle.
    platform->scrollTo({0, 70});
    host.settle();
    EXPECT_EQ(scrolling::contentOffset(*scroll), (Point{0, 70}));
    // The frame is measured in the scroll view's space, so scrolling down by 70 puts the first
    // row's top at -70.
    EXPECT_EQ(seen.back(), -70);
    EXPECT_EQ(scrolling::visibleRect(*scroll), (Rect{{0, 70}, {100, 300}}));
    EXPECT_EQ(platform->documentVisibleRect(), scrolling::visibleRect(*scroll));
    // A scroll event over the platform view inside reaches the scroll view through the responders.
    const Rect shown = host.find(Any(1))->frame();
    EXPECT_EQ(shown.minY(), 200 - 70);
    // One point inside the platform view's corner, so that view is what the event hits. The delta
    // of -30 adds to the present offset: 70 + 30 = 100.
    host.scroll({shown.minX() + 1, shown.minY() + 1}, 0, -30);
    EXPECT_EQ(platform->contentOffset(), (Point{0, 100}));
    EXPECT_EQ(scrolling::contentOffset(*scroll), (Point{0, 100}));
    EXPECT_EQ(seen.back(), -100);
    // The tree scrolled: the platform view follows, within the same bounds.
    scrolling::scrollTo(*scroll, {0, 5000});
    host.settle();
    EXPECT_EQ(platform->contentOffset(), (Point{0, 912}));
    EXPECT_EQ(platform->documentView()->frame().origin, (Point{0, -912}));
    EXPECT_EQ(seen.back(), -912);
    EXPECT_EQ(inHost(*calls->view.lock(), host), host.find(Any(1))->frame());
    // Over the tree's own content the hosting view is hit (its gestures take the event), over a
    // platform view inside the platform view.
    scrolling::scrollTo(*scroll, {0, 0});
    host.settle();
    EXPECT_EQ(host.hostingView->hitTest({50, 100}), host.hostingView);
    // The platform view spans x 35 to 65 and y 200 to 212 at offset 0, so (36, 201) is just inside
    // it.
    EXPECT_EQ(host.hostingView->hitTest({36, 201}), calls->view.lock());
}

TEST(Geometry, AnObserverHearsItsNamedFrameChangeWhenOnlyAnAncestorMoved) {
    auto top = std::make_shared<std::optional<State<Float>>>();
    auto bottom = std::make_shared<std::optional<State<Float>>>();
    auto seen = std::make_shared<std::vector<Float>>();
    // Makes a block whose height the test can change later: the body stores its State handle in
    // `height`, with `initial` as the first value.
    auto spacer = [](std::shared_ptr<std::optional<State<Float>>> height, Float initial) {
        return ViewBody("Spacer", [height, initial](ViewContext& context) {
            *height = context.state(initial);
            return Color(ui::Color::black()).frame(100, (*height)->get());
        });
    };
    auto watched =
        Color(ui::Color::white())
            .frame(100, 20)
            .onGeometryChange<Float>(
                [](const GeometryProxy& proxy) { return proxy.frame(scrollViewCoordinateSpace()).minY(); },
                [seen](const Float& y) { seen->push_back(y); });
    // The blocks and the scroll view add up to 250 before and after the change (0 + 200 + 50, then
    // 50 + 200 + 0). The stack thus keeps its place in the host, and only the scroll view moves
    // within it.
    TestHost host(VStack(VStackLayout{.spacing = 0},
                         {spacer(top, 0),
                          ScrollView(VStack(VStackLayout{.spacing = 0},
                                            {watched, Color(ui::Color::black()).frame(100, 2000)}))
                              .frame(100, 200),
                          spacer(bottom, 50)}),
                  {100, 400});
    EXPECT_EQ(*seen, std::vector<Float>{0});
    // The scroll view moves down by 50 and scrolls by 50: the row stays where it was on screen,
    // but lies 50 above the scroll view's visible top.
    (*top)->set(50);
    (*bottom)->set(0);
    // Both heights and the offset change before one settle(), so the observer sees their combined
    // effect and not the steps between.
    scrolling::scrollTo(*scrolling::find(host.graph().root()), {0, 50});
    host.settle();
    // The row's place on screen is unchanged (+50 - 50), so comparing that alone would miss the
    // change. Its frame in the scroll view's space went from 0 to -50 and is reported once.
    EXPECT_EQ(*seen, (std::vector<Float>{0, -50}));
}

} // namespace
} // namespace platform::ui::declarative
