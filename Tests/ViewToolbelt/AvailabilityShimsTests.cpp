/*
 * Checks view modifiers that depend on the system version by comparing text dumps of hosted views.
 * One test overrides the process-wide version around each case and looks for the modifier in the
 * dump; the other expects the dump of the bare content, unchanged.
 */
#include "ViewToolbelt/Modifiers/AvailabilityShims.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <string>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ProcessInfo;
using platform::ui::testing::TestHost;

// Ties the override to a scope, so it is lifted at the end of each loop pass and also when a check
// throws.
struct VersionOverride {
    explicit VersionOverride(platform::OperatingSystemVersion version) {
        ProcessInfo::setOperatingSystemVersion(version);
    }
    ~VersionOverride() { ProcessInfo::setOperatingSystemVersion(std::nullopt); }
};

TEST(AvailabilityShims, SharedBackgroundVisibilityAppliesFromVersion26Only) {
    struct Case {
        platform::OperatingSystemVersion version;
        bool applied;
    };
    // 25.9.9 is a version just below the limit and 26.0.0 is the limit itself, so an off-by-one
    // comparison would fail one of them.
    for (const auto& c : {Case{{25, 9, 9}, false}, Case{{26, 0, 0}, true}, Case{{27, 1, 0}, true}}) {
        VersionOverride version(c.version);
        TestHost host(SharedBackgroundVisibility{ui::Text("tools"), Visibility::hidden}.body());
        const auto dump = host.dump();
        EXPECT_EQ(dump.find("sharedBackgroundVisibility") != std::string::npos, c.applied) << dump;
        if (c.applied) {
            EXPECT_NE(dump.find("hidden"), std::string::npos) << dump;
        }
    }
}

TEST(AvailabilityShims, PassThroughShimsAndApplyingAddNothing) {
    // Serves as the reference: a shim that added a wrapper or attribute would make its dump
    // differ.
    const auto plain = TestHost(ui::Text("content")).dump();
    MatchedTransitionSourceIfAvailableModifier source{platform::Any(1), platform::Any(std::string("ns")), 8};
    ZoomNavigationTransitionIfAvailableModifier zoom{};
    EXPECT_EQ(TestHost(source.body(ui::Text("content"))).dump(), plain);
    EXPECT_EQ(TestHost(zoom.body(ui::Text("content"))).dump(), plain);
    EXPECT_EQ(TestHost(MatchedTransitionSource{ui::Text("content"), platform::Any(2), {}}.body()).dump(),
              plain);
    EXPECT_EQ(TestHost(applying(ui::Text("content"), [](const ui::AnyView& v) { return v; })).dump(), plain);
}

} // namespace
} // namespace vtr
