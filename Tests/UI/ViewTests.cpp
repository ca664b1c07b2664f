/*
 * Checks the view tree: window moves, controller callbacks, hit testing, appearance, drawing,
 * stack layout and the hosting of representables. Recording subclasses append each hook to one log
 * owned by the fixture, so a test compares the order of calls across several objects as well as
 * their number. The representable tests count calls through a shared `Counts` instead, because the
 * views and coordinators are created by the host and not by the test.
 */
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Representable/Representable.h"
#include "Platform/UI/Views/StackView.h"
#include "Platform/UI/Views/View.h"
#include "Platform/UI/Views/ViewController.h"
#include "Platform/UI/Windows/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

using Log = std::vector<std::string>;

/// Writes every hook it hears into a shared log, prefixed with its name.
class RecordingView : public View {
public:
    RecordingView(std::string name, Log& log, Rect frame = {})
        : View(frame), name_(std::move(name)), log_(log) {}

    void viewWillMoveToWindow(const std::shared_ptr<Window>& window) override {
        // A null window means the view is leaving. The later hook takes no argument and asks
        // `window()` instead, so it reports the state after the move.
        log_.push_back(name_ + (window ? " will move to window" : " will leave window"));
    }
    void viewDidMoveToWindow() override {
        log_.push_back(name_ + (window() ? " did move to window" : " did leave window"));
    }
    void viewDidChangeEffectiveAppearance() override {
        log_.push_back(name_ + " appearance " + effectiveAppearance().name());
    }

protected:
    void draw(Rect) override { log_.push_back(name_ + " draw"); }

private:
    std::string name_;
    Log& log_;
};

// Logs its callbacks without a name, so a log shared by two of these could not tell them apart.
class RecordingController : public ViewController {
public:
    explicit RecordingController(Log& log) : log_(log) {}
    void viewWillAppear() override { log_.push_back("will appear"); }
    void viewDidAppear() override { log_.push_back("did appear"); }
    void viewWillDisappear() override { log_.push_back("will disappear"); }
    void viewDidDisappear() override { log_.push_back("did disappear"); }
    void viewWillLayout() override { log_.push_back("will layout"); }
    void viewDidLayout() override { log_.push_back("did layout"); }

private:
    Log& log_;
};

// Member order matters. The clock exists before the application that is made from it, and the log
// outlives the window because members are destroyed in reverse order.
struct ViewFixture : ::testing::Test {
    ManualClock clock;
    std::shared_ptr<Application> application = Application::make(clock);
    Log log;
    std::shared_ptr<Window> window = Window::make(Rect::make(0, 0, 400, 300));
};

using ViewTree = ViewFixture;

// Within one move the whole subtree hears the "will" hook before any of it hears the "did" hook,
// parent ahead of child in both rounds. Each effective move therefore adds four entries.
TEST_F(ViewTree, EveryWindowChangeIsAnnouncedTopDownBeforeAndAfter) {
    auto parent = std::make_shared<RecordingView>("parent", log);
    parent->addSubview(std::make_shared<RecordingView>("child", log));

    window->contentView()->addSubview(parent);
    parent->removeFromSuperview();
    parent->removeFromSuperview(); // no superview: nothing changes, nothing is said
    auto other = Window::make(Rect::make(0, 0, 100, 100));
    window->contentView()->addSubview(parent);
    // A direct transfer is one move: each view hears a single pair of hooks naming the new window,
    // with no departure in between. It also takes the parent out of the old window's content view.
    other->contentView()->addSubview(parent); // straight from one window to another

    EXPECT_EQ(log,
              (Log{"parent will move to window", "child will move to window", "parent did move to window",
                   "child did move to window", "parent will leave window", "child will leave window",
                   "parent did leave window", "child did leave window", "parent will move to window",
                   "child will move to window", "parent did move to window", "child did move to window",
                   "parent will move to window", "child will move to window", "parent did move to window",
                   "child did move to window"}));
    EXPECT_EQ(parent->subviews().front()->window(), other);
    EXPECT_TRUE(window->contentView()->subviews().empty());
}

TEST_F(ViewTree, AControllerAppearsAndDisappearsWithItsViewAndWrapsItsLayout) {
    auto controller = std::make_shared<RecordingController>(log);
    window->setContentViewController(controller);
    controller->view()->layoutSubtreeIfNeeded();
    controller->view()->layoutSubtreeIfNeeded(); // laid out already
    // Replacing the content view takes the controller's view out of the window, which is what
    // triggers the disappearing pair.
    window->setContentView(std::make_shared<View>());
    EXPECT_EQ(log, (Log{"will appear", "did appear", "will layout", "did layout", "will disappear",
                        "did disappear"}));
    // The controller stays in its view's responder chain even after the view has left the window.
    EXPECT_EQ(controller->view()->nextResponder(), controller);
}

// `back` covers 10 to 110 and `front` 50 to 150 on both axes. At (100, 100) they overlap and the
// one added later wins. `inner` covers 50 to 60 in content coordinates.
TEST_F(ViewTree, HitTestingFindsTheFrontmostVisibleViewInYDownSpace) {
    auto back = std::make_shared<View>(Rect::make(10, 10, 100, 100));
    auto front = std::make_shared<View>(Rect::make(50, 50, 100, 100));
    auto inner = std::make_shared<View>(Rect::make(0, 0, 10, 10));
    window->contentView()->addSubview(back);
    window->contentView()->addSubview(front);
    front->addSubview(inner);
    auto content = window->contentView();

    EXPECT_EQ(content->hitTest({20, 20}), back);
    EXPECT_EQ(content->hitTest({55, 55}), inner); // inner sits at front's top left
    EXPECT_EQ(content->hitTest({100, 100}), front);
    // Hiding a view removes it from hit testing, and the point falls through to the sibling behind
    // it.
    front->setHidden(true);
    EXPECT_EQ(content->hitTest({100, 100}), back);
    EXPECT_EQ(content->hitTest({399, 299}), content);
    // The content is 400 wide and its maximum edge lies outside, so x = 399 hits while x = 400
    // finds nothing.
    EXPECT_EQ(content->hitTest({400, 10}), nullptr);
    // A null target means window coordinates: (50 + 1, 50 + 2). Going to `back` then subtracts its
    // origin of 10, giving (41, 42). Both conversions work although `front` is hidden.
    EXPECT_EQ(inner->convertTo({1, 2}, nullptr), (Point{51, 52}));
    EXPECT_EQ(back->convertFrom({1, 2}, inner.get()), (Point{41, 42}));
}

TEST_F(ViewTree, OnlyViewsWhoseEffectiveAppearanceChangedAreTold) {
    window->orderFront();
    auto plain = std::make_shared<RecordingView>("plain", log);
    auto pinned = std::make_shared<RecordingView>("pinned", log);
    pinned->setAppearance(Appearance(Appearance::aqua));
    auto underPinned = std::make_shared<RecordingView>("under", log);
    // This child sets no appearance and inherits the pinned one, so it too must stay silent when
    // the application or window changes.
    pinned->addSubview(underPinned);
    window->contentView()->addSubview(plain);
    window->contentView()->addSubview(pinned);
    // Drops the entries from attaching the views, so that what remains comes from the appearance
    // changes below.
    log.clear();

    application->setAppearance(Appearance(Appearance::darkAqua));
    application->setSystemAppearance(Appearance(Appearance::vibrantDark)); // hidden by the app's own
    // The window's appearance overrides the application's, so the unpinned view is told a second
    // time.
    window->setAppearance(Appearance(Appearance::vibrantLight));
    EXPECT_EQ(log, (Log{"plain appearance " + Appearance::darkAqua,
                        "plain appearance " + Appearance::vibrantLight}));
}

TEST_F(ViewTree, DisplayDrawsWhatNeedsItUnderItsAppearanceOnce) {
    auto view = std::make_shared<RecordingView>("view", log, Rect::make(0, 0, 10, 10));
    auto hidden = std::make_shared<RecordingView>("hidden", log);
    hidden->setHidden(true);
    window->contentView()->addSubview(view);
    window->contentView()->addSubview(hidden);
    window->displayIfNeeded();
    // The first pass satisfied the need to draw, so this one must leave the count at 1.
    window->displayIfNeeded();
    EXPECT_EQ(view->drawCount(), 1u);
    EXPECT_EQ(hidden->drawCount(), 0u);
    // Changing the size marks the view as needing display again.
    view->setFrameSize({20, 20});
    window->displayIfNeeded();
    EXPECT_EQ(view->drawCount(), 2u);
}

TEST_F(ViewTree, AStackViewSharesWhatIntrinsicLengthsLeave) {
    // Gives a length along the stack and none across it, so the stack keeps its width of 30 but
    // stretches its height to the 40 - 5 - 5 = 30 available.
    class Fixed : public View {
        Size intrinsicContentSize() const override { return {30, noIntrinsicMetric}; }
    };
    auto stack = std::make_shared<StackView>(Rect::make(0, 0, 200, 40));
    stack->spacing = 10;
    stack->edgeInsets = {5, 5, 5, 5};
    auto fixed = std::make_shared<Fixed>();
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    // The element type is spelled out because `fixed` points to a derived class, and a braced list
    // of mixed pointer types would not deduce one.
    for (const auto& v : std::vector<std::shared_ptr<View>>{a, fixed, b}) {
        stack->addArrangedSubview(v);
    }
    stack->layoutSubtreeIfNeeded();
    // 190 wide inside, two gaps of 10, 30 fixed: 140 shared by two.
    EXPECT_EQ(a->frame(), Rect::make(5, 5, 70, 30));
    // `a` ends at 5 + 70 = 75, so after the gap this starts at 85; it ends at 115, which puts `b`
    // at 125 and its end at 195, exactly on the inset.
    EXPECT_EQ(fixed->frame(), Rect::make(85, 5, 30, 30));
    EXPECT_EQ(b->frame(), Rect::make(125, 5, 70, 30));
}

// MARK: Representables

struct Counts {
    int coordinators = 0;
    int makes = 0;
    int updates = 0;
    int dismantles = 0;
    std::vector<int> values;
};

// Carries the counts to the static `dismantleView`, which has no `Labelled` to read them from.
struct Coordinator {
    Counts* counts = nullptr;
};

// Each update passes a new `Labelled` as a plain description, while the view and coordinator made
// from the first one live on in the host. The value is logged through the coordinator, which shows
// that the context still delivers it on later updates.
class Labelled : public ViewRepresentable<View, Coordinator> {
public:
    Labelled(Counts& counts, int value) : counts_(counts), value_(value) {}

    std::shared_ptr<Coordinator> makeCoordinator() const override {
        ++counts_.coordinators;
        return std::make_shared<Coordinator>(Coordinator{&counts_});
    }
    std::shared_ptr<View> makeView(Context&) const override {
        ++counts_.makes;
        return std::make_shared<View>();
    }
    void updateView(View&, Context& context) const override {
        ++counts_.updates;
        context.coordinator->counts->values.push_back(value_);
    }
    std::optional<Size> sizeThatFits(ProposedViewSize proposal, View&, Context&) const override {
        // Takes the offered width, or 10 when none is given, and ignores the offered height.
        return Size{proposal.width.value_or(10), 20};
    }
    static void dismantleView(View&, const std::shared_ptr<Coordinator>& coordinator) {
        ++coordinator->counts->dismantles;
    }

private:
    Counts& counts_;
    int value_;
};

// Names no coordinator type and overrides no sizing, so it exercises the defaults of the base
// class.
class Plain : public ViewRepresentable<View> {
public:
    std::shared_ptr<View> makeView(Context&) const override { return std::make_shared<View>(); }
    void updateView(View&, Context&) const override {}
};

TEST_F(ViewTree, ARepresentableHostMakesOnceUpdatesEachPassAndDismantlesOnRemoval) {
    // Declared outside the block so that the host's destructor can still reach it.
    Counts counts;
    {
        RepresentableHost<Labelled> host;
        // Asking for a size before the first update gives no answer and creates nothing, so the
        // coordinator and view counts still end at 1.
        EXPECT_EQ(host.sizeThatFits(Labelled(counts, 0), {}), std::nullopt); // nothing made yet
        host.update(Labelled(counts, 1));
        auto view = host.hosted();
        host.update(Labelled(counts, 2));
        host.update(Labelled(counts, 3));
        EXPECT_EQ(host.hosted(), view);
        EXPECT_EQ(host.sizeThatFits(Labelled(counts, 3), {50.0, std::nullopt}), (Size{50, 20}));
        // Releases the hosted view and calls `dismantleView` once. The destructor that follows
        // must not repeat the call.
        host.dismantle();
        EXPECT_EQ(host.hosted(), nullptr);
    } // destroying a dismantled host dismantles nothing more
    EXPECT_EQ(counts.coordinators, 1);
    EXPECT_EQ(counts.makes, 1);
    EXPECT_EQ(counts.updates, 3);
    // Holds the values of the three updates in order. The 0 used for sizing is absent, so
    // measuring does not count as an update.
    EXPECT_EQ(counts.values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(counts.dismantles, 1);

    RepresentableHost<Plain> plain;
    plain.update(Plain());
    // A view exists by now, so the empty result comes from the default sizing and not from an
    // unmade view.
    EXPECT_EQ(plain.sizeThatFits(Plain(), ProposedViewSize::zero()), std::nullopt);
}

} // namespace
} // namespace platform::ui
