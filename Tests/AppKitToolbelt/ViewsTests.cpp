/*
 * Exercises the view layer's small helpers through real windows, views and events rather than
 * mocks: rounding to pixels, light or dark style, scroll forwarding, controller lifecycle hooks,
 * option sets and a hosted representable. Tests that need a window share one fixture under several
 * aliases, so the suite names differ while the setup stays the same. Scroll events enter through
 * the application and appear as content offsets, and lifecycle calls enter through the window and
 * appear as an ordered log. The remaining tests need no application and check plain values.
 */
#include "AppKitToolbelt/Appearance.h"
#include "AppKitToolbelt/PlatformAgnosticRepresentable.h"
#include "AppKitToolbelt/PlatformAgnosticViews.h"

#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Windows/Screen.h"
#include "Platform/UI/Windows/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace platform::ui;

// Members are built top to bottom and destroyed in reverse, so the clock outlives the application
// made with it, and the application exists before the window does. Keep that order when adding
// fields.
struct Fixture : ::testing::Test {
    platform::ManualClock clock;
    std::shared_ptr<Application> application = Application::make(clock);
    std::shared_ptr<Window> window = Window::make(Rect::make(0, 0, 300, 300));
};

using PixelRounding = Fixture;

// Multiplying by the scale, applying the rule and dividing back gives the expected values. At
// scale 2, 10.3 is 20.6 pixels, which rounds up to 21 and so 10.5 points. The same length without
// a window uses scale 1 and gives 11.
TEST_F(PixelRounding, RoundsOnTheGridOfTheWindowsScreen) {
    struct Case {
        std::optional<Float> scale; // none: the view has no window
        Float length;
        RoundingRule rule;
        Float expected;
    } cases[] = {
        {2, 10.3, RoundingRule::up, 10.5},
        {std::nullopt, 10.3, RoundingRule::up, 11},
        {3, 1.2, RoundingRule::down, 1.0},
        {3, 1.0, RoundingRule::down, 1.0},
        {2, 10.25, RoundingRule::toNearestOrEven, 10.0},
        {2, 10.25, RoundingRule::toNearestOrAwayFromZero, 10.5},
        {2, -10.3, RoundingRule::towardZero, -10.0},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<View>();
        // Declared outside the if so that the screen lives until the check at the end of the pass;
        // inside it, the weak reference would already be empty when the rounding looks for the
        // scale.
        std::shared_ptr<Screen> screen; // the application's screens keep them; a window refers weakly
        if (c.scale) {
            screen = std::make_shared<Screen>(Rect::make(0, 0, 100, 100), *c.scale);
            window->setScreen(screen);
            window->contentView()->addSubview(view);
        }
        // The two 10.25 rows hit an exact tie at 20.5 pixels: to even picks 20, giving 10.0, and
        // away from zero picks 21, giving 10.5. The negative row goes from -20.6 to -20, so
        // towardZero raises it to -10.0.
        EXPECT_DOUBLE_EQ(roundToNextPixel(*view, c.length, c.rule), c.expected) << c.length;
    }
}

TEST_F(PixelRounding, AWindowOffScreenCountsAsScaleOneAndNonFiniteLengthsStay) {
    auto view = std::make_shared<View>();
    window->contentView()->addSubview(view);
    // The view is in a window, but no screen was set on that window, so the scale falls back to 1
    // and 10.3 goes up to 11.
    EXPECT_EQ(roundToNextPixel(*view, 10.3, RoundingRule::up), 11);
    const Float infinity = std::numeric_limits<Float>::infinity();
    EXPECT_EQ(roundToNextPixel(*view, infinity, RoundingRule::down), infinity);
    // NaN compares unequal to itself, so this needs isnan where the infinity case can use
    // equality.
    EXPECT_TRUE(std::isnan(roundToNextPixel(*view, std::nan(""), RoundingRule::down)));
}

// Variants such as vibrant and high contrast dark resolve to the nearer of the two basic
// appearances, so they count as dark too. A name that matches neither falls back to light.
TEST(UserInterfaceStyle, DarkOnlyWhenTheBestMatchIsDarkAqua) {
    for (const auto& [name, expected] : std::vector<std::pair<Appearance::Name, vtr::UserInterfaceStyle>>{
             {Appearance::darkAqua, vtr::UserInterfaceStyle::dark},
             {Appearance::vibrantDark, vtr::UserInterfaceStyle::dark},
             {Appearance::accessibilityHighContrastDarkAqua, vtr::UserInterfaceStyle::dark},
             {Appearance::aqua, vtr::UserInterfaceStyle::light},
             {Appearance::vibrantLight, vtr::UserInterfaceStyle::light},
             {"Unknown", vtr::UserInterfaceStyle::light},
         }) {
        EXPECT_EQ(userInterfaceStyle(Appearance(name)), expected) << name;
    }
}

using Scrolling = Fixture;

// Both scroll views lie under the point (10, 10), so the inner one gets the event first. Its
// enabled flag decides whether it scrolls itself or hands the event to the view around it.
TEST_F(Scrolling, ADisabledInnerScrollViewMovesTheOuterOneByTheEventsDelta) {
    auto outer = std::make_shared<PlatformAgnosticScrollView>(Rect::make(0, 0, 300, 300));
    outer->setDocumentView(std::make_shared<View>(Rect::make(0, 0, 300, 1000)));
    auto inner = std::make_shared<PlatformAgnosticScrollView>(Rect::make(0, 0, 300, 100));
    inner->setDocumentView(std::make_shared<View>(Rect::make(0, 0, 300, 500)));
    outer->documentView()->addSubview(inner);
    window->contentView()->addSubview(outer);
    window->makeKeyAndOrderFront();

    // A negative vertical delta moves the content offset forward: -40 from zero gives 40. The
    // outer view must not move as well.
    application->sendEvent(Event::scroll({10, 10}, window, 0, -40));
    EXPECT_EQ(inner->contentOffset(), (Point{0, 40}));
    EXPECT_EQ(outer->contentOffset(), (Point{0, 0}));

    // Disabling stops new movement but does not reset the offset: the inner view stays at 40 while
    // the outer one takes the 25.
    inner->isScrollEnabled = false;
    application->sendEvent(Event::scroll({10, 10}, window, 0, -25));
    EXPECT_EQ(inner->contentOffset(), (Point{0, 40}));
    EXPECT_EQ(outer->contentOffset(), (Point{0, 25}));
}

TEST_F(Scrolling, ADisabledScrollViewAloneIgnoresTheEvent) {
    auto alone = std::make_shared<PlatformAgnosticScrollView>(Rect::make(0, 0, 100, 100));
    alone->setDocumentView(std::make_shared<View>(Rect::make(0, 0, 100, 500)));
    alone->isScrollEnabled = false;
    // Called directly, with no window and no enclosing scroll view, so there is nowhere to pass
    // the event on to and it must be dropped without effect.
    alone->scrollWheel(Event::scroll({}, nullptr, 0, -30));
    EXPECT_EQ(alone->contentOffset(), (Point{0, 0}));
    EXPECT_FALSE(alone->isCompatibleWithResponsiveScrolling());
    EXPECT_TRUE(ResponsiveScrollingScrollView().isCompatibleWithResponsiveScrolling());
    EXPECT_TRUE(ResponsiveScrollingScrollView().isScrollEnabled);
}

TEST(PlatformAgnosticStackView, FillsWithNoSpacing) {
    PlatformAgnosticStackView stack;
    EXPECT_EQ(stack.distribution, StackView::Distribution::fill);
    EXPECT_EQ(stack.spacing, 0);
}

/// Records the bridged hooks; each calls the base, as a subclass does.
class Recording : public PlatformAgnosticBaseViewController {
public:
    // The appear and disappear hooks push their entry before calling the base, so the entries keep
    // the order in which the hooks were entered.
    std::vector<std::string> log;

    void viewWillAppear(bool animated) override {
        log.push_back(std::string("will appear ") + (animated ? "animated" : "still"));
        PlatformAgnosticBaseViewController::viewWillAppear(animated);
    }
    void viewDidAppear(bool animated) override {
        log.push_back(std::string("did appear ") + (animated ? "animated" : "still"));
        PlatformAgnosticBaseViewController::viewDidAppear(animated);
    }
    void viewWillDisappear(bool animated) override {
        log.push_back("will disappear");
        PlatformAgnosticBaseViewController::viewWillDisappear(animated);
    }
    void viewWillLayoutSubviews() override { log.push_back("will layout"); }
    void viewDidLayoutSubviews() override { log.push_back("did layout"); }
};

using BaseViewController = Fixture;

TEST_F(BaseViewController, AppearAndLayoutAreBridgedButDisappearRunsOnlyWhenCalled) {
    auto controller = std::make_shared<Recording>();
    window->setContentViewController(controller);
    // Layout is forced between attaching and detaching, which fixes where its two entries fall in
    // the expected log.
    controller->view()->layoutSubtreeIfNeeded();
    window->setContentViewController(nullptr); // the view leaves its window
    EXPECT_EQ(controller->log, (std::vector<std::string>{"will appear animated", "did appear animated",
                                                         "will layout", "did layout"}));
    // Leaving the window added no entry, so the last one can only come from this direct call.
    controller->viewWillDisappear(false);
    EXPECT_EQ(controller->log.back(), "will disappear");
}

// The raw values trace the whole sequence: {1, 4} is 5, inserting 2 makes 7, and removing 3 takes
// out bits 1 and 2 and leaves 4. Updating with 6 returns the overlap, 4, and leaves 6; 6 xor 3 is
// then 5.
TEST(AnimationOptions, IsAnOptionSetOverItsRawValue) {
    const AnimationOptions a(1), b(2), c(4);
    AnimationOptions set{a, c};
    EXPECT_EQ(set.rawValue, 5);
    EXPECT_TRUE(AnimationOptions{}.isEmpty());
    EXPECT_EQ(set.insert(b), (std::pair{true, b}));
    EXPECT_EQ(set.insert(b), (std::pair{false, b}));
    EXPECT_EQ(set.remove(AnimationOptions(3)), AnimationOptions(3));
    // Bit 1 went with the previous removal, so there is nothing to return.
    EXPECT_EQ(set.remove(a), std::nullopt);
    EXPECT_EQ(set, c);
    EXPECT_EQ(set.update(AnimationOptions(6)), c);
    EXPECT_EQ(set.symmetricDifference(AnimationOptions(3)).rawValue, 5);
    EXPECT_TRUE(b.isSubsetOf(set));
    EXPECT_TRUE(set.isDisjointWith(a));
}

/// An adopter that defines only make and update.
class Anchor : public PlatformAgnosticViewRepresentable<View> {
public:
    std::shared_ptr<View> makeView(Context&) const override { return std::make_shared<View>(); }
    void updateView(View&, Context&) const override {}
};

// The host asks the adopter for a size and a dismantle step that Anchor does not define, so the
// defaults answer. After dismantling, the host no longer holds the view.
TEST(PlatformAgnosticViewRepresentable, DefaultsToNoOwnSizeAndAQuietDismantle) {
    RepresentableHost<Anchor> host;
    host.update(Anchor());
    EXPECT_EQ(host.sizeThatFits(Anchor(), {100.0, 100.0}), std::nullopt);
    host.dismantle();
    EXPECT_EQ(host.hosted(), nullptr);
}

} // namespace
} // namespace vtr
