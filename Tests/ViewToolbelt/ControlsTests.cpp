/*
 * Checks label styles, a list row, a progress view, glass settings, environment readers and a lazy
 * navigation link. Layout is tested with boxes of known width whose frames are read back from a
 * hosted view, and styling by searching the host's text dump. Behaviour over time is observed
 * through closures that record each call while a test changes state or presses a tagged view.
 */
#include "ViewToolbelt/Controls/Controls.h"
#include "ViewToolbelt/Environment/EnvironmentReaders.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::Any;
using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::testing::TestHost;

// Width is the only dimension that varies, since the layout tests here measure along the
// horizontal axis.
AnyView box(int tag, Float width) {
    return ui::Color(Color::black()).frame(width, 10).tag(Any(tag));
}

std::string dumpOf(AnyView view) {
    TestHost host(std::move(view), {200, 100});
    return host.dump();
}

TEST(LabelStyles, TitleAndIconSitWhereTheStyleSays) {
    using Edge = CustomizableTitleAndIconLabelStyle::TitleEdge;
    struct Case {
        const char* name;
        AnyView view;
        // Expected left edges. The title is 30 wide, the icon 10 and the spacing 6, so a centred
        // stack takes 46 and starts at (100 - 46) / 2 = 27. The second part then starts at 27 + 30
        // + 6 = 63 when the title leads, or at 27 + 10 + 6 = 43 when the icon does. The style that
        // fills the row puts its icon at 100 - 10 = 90.
        Float titleX, iconX;
    };
    const LabelStyleConfiguration label{box(1, 30), box(2, 10)};
    // In a 100-wide frame; each stack is centred in it unless it fills it.
    const Case cases[] = {
        {"trailing icon fills the row", TrailingIconLabelStyle{.spacing = 8}.makeBody(label), 0, 90},
        {"title leading",
         CustomizableTitleAndIconLabelStyle{.spacing = 6, .titleEdge = Edge::leading}.makeBody(label), 27,
         63},
        {"title trailing",
         CustomizableTitleAndIconLabelStyle{.spacing = 6, .titleEdge = Edge::trailing}.makeBody(label), 43,
         27},
        {"icon and title", CustomizableIconAndTitleLabelStyle{.spacing = 6}.makeBody(label), 43, 27},
    };
    for (const Case& c : cases) {
        TestHost host(c.view.frame(100, 10), {100, 10});
        EXPECT_EQ(host.find(Any(1))->frame().minX(), c.titleX) << c.name;
        EXPECT_EQ(host.find(Any(2))->frame().minX(), c.iconX) << c.name;
    }
    // At its natural size the row has no spare width to spread, so the gap shrinks to exactly the
    // given spacing.
    TestHost tight(TrailingIconLabelStyle{.spacing = 8}.makeBody(label).fixedSize(), {100, 10});
    EXPECT_EQ(tight.find(Any(2))->frame().minX() - tight.find(Any(1))->frame().maxX(), 8);
}

TEST(DisclosureListRow, ColoursTheTwoSidesAndTakesHitsEverywhere) {
    // The row is given 150, far more than the 40 its two boxes need, so there is empty space
    // between them that the content shape has to cover.
    const std::string dump = dumpOf(DisclosureListRow(box(1, 30), box(2, 10)).frame(150, 10));
    EXPECT_NE(dump.find("contentShape=rectangle"), std::string::npos) << dump;
    EXPECT_NE(dump.find("foregroundColor=primary"), std::string::npos) << dump;
    EXPECT_NE(dump.find("foregroundColor=secondary"), std::string::npos) << dump;
}

TEST(VTRProgressView, AccentIsATintForSnapshotsElseASourceAtopOverlay) {
    const auto red = Color::sRGB(1, 0, 0);
    // Without an accent neither way of colouring may appear, which gives the two cases below
    // something to differ from.
    const std::string plain = dumpOf(VTRProgressView{ui::ProgressView(), std::nullopt, "small"}.body());
    EXPECT_EQ(plain.find("sourceAtop"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("tint"), std::string::npos) << plain;
    EXPECT_NE(plain.find("small"), std::string::npos) << plain;

    const std::string drawn = dumpOf(VTRProgressView{ui::ProgressView(), red, "small", false}.body());
    EXPECT_NE(drawn.find("blendMode=sourceAtop"), std::string::npos) << drawn;
    // The overlay blends with what lies beneath it, so the group is needed to confine the colour
    // to the progress view's own pixels.
    EXPECT_NE(drawn.find("compositingGroup"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("tint"), std::string::npos) << drawn;

    // The same accent with the snapshot flag set must take the other route, with a tint and no
    // blending.
    const std::string snapshot = dumpOf(VTRProgressView{ui::ProgressView(), red, "small", true}.body());
    EXPECT_NE(snapshot.find("tint"), std::string::npos) << snapshot;
    EXPECT_EQ(snapshot.find("sourceAtop"), std::string::npos) << snapshot;
    // Left unset, the flag follows the build setting, so the cases above pass it explicitly and do
    // not depend on how the tests were built.
    EXPECT_EQ(VTRProgressView{}.isRunningForSnapshots, BuildInfo::isRunningForSnapshots);
}

TEST(GlassIfAvailable, EqualityComparesEveryMember) {
    using G = GlassIfAvailable;
    // Each unequal pair differs from its partner in one member, so a comparison that skipped that
    // member would fail here.
    EXPECT_EQ((G{G::Kind::clear, std::nullopt, true}), (G{G::Kind::clear, std::nullopt, true}));
    EXPECT_NE((G{G::Kind::clear, std::nullopt, true}), (G{G::Kind::clear, std::nullopt, false}));
    EXPECT_NE((G{G::Kind::clear, Color::black(), true}), (G{G::Kind::clear, std::nullopt, true}));
    EXPECT_NE((G{G::Kind::regular}), (G{G::Kind::identity}));
}

// The default of 3 differs from the 5 and 9 used below, so a reader that missed the provided value
// would be noticed.
struct TestLengthKey {
    using Value = Float;
    static Value defaultValue() { return 3; }
};

TEST(EnvironmentReader, RebuildsWithTheValueAndSafeAreaInsetsDefaultToZero) {
    auto length = std::make_shared<std::optional<ui::State<Float>>>();
    std::vector<Float> seen;
    TestHost host(ui::ViewBody("Root",
                               [=, &seen](ui::ViewContext& context) {
                                   auto value = context.state(Float(5));
                                   *length = value;
                                   return EnvironmentReader<TestLengthKey>([&seen](const Float& v) {
                                              seen.push_back(v);
                                              return ui::Text("x");
                                          })
                                       .environment<TestLengthKey>(*value);
                               }),
                  {100, 100});
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 5);
    // Remembered rather than assumed, because the first build may call the closure more than once.
    const auto calls = seen.size();
    (*length)->set(9);
    host.settle();
    // One change must cause exactly one further call; a second would mean needless rebuilding.
    EXPECT_EQ(seen.size(), calls + 1);
    EXPECT_EQ(seen.back(), 9);

    std::vector<platform::ui::EdgeInsets> insets;
    auto reader = [&insets] {
        return EnvironmentReader<DeviceSafeAreaInsetsKey>([&insets](const platform::ui::EdgeInsets& value) {
            insets.push_back(value);
            return ui::Text("x");
        });
    };
    // The host without provided insets must be built first: both readers record into one list, so
    // its front belongs to this host and its back to the next.
    TestHost bare(reader(), {100, 100});
    TestHost provided(providingDeviceSafeAreaInsets(reader(), {1, 2, 3, 4}), {100, 100});
    EXPECT_EQ(insets.front(), platform::ui::EdgeInsets{});
    // Four different values would reveal edges that were swapped on the way.
    EXPECT_EQ(insets.back(), (platform::ui::EdgeInsets{1, 2, 3, 4}));
}

// The counter rises inside the destination closure, so it shows the moment of building and not
// just whether the result is visible.
TEST(LazyNavigationLink, BuildsTheDestinationOnlyOnceActivated) {
    int builds = 0;
    TestHost host(LazyNavigationLink(
                      [&builds] {
                          ++builds;
                          return ui::Text("destination").tag(Any(std::string("destination")));
                      },
                      ui::Text("label"))
                      .tag(Any(std::string("link"))),
                  {200, 100});
    // Gives pending updates a chance to run, so that zero builds holds for a settled view too.
    host.settle();
    EXPECT_EQ(builds, 0);
    EXPECT_NE(host.dump().find("label"), std::string::npos);
    ASSERT_TRUE(host.press(Any(std::string("link"))));
    // Building more than once is allowed after activation; what matters is that nothing was built
    // before it.
    EXPECT_GE(builds, 1);
    EXPECT_NE(host.find(Any(std::string("destination"))), nullptr);
}

} // namespace
} // namespace vtr
