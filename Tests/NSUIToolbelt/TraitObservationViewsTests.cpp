/*
 * Checks how changes of the system appearance reach views: through a change callback, through a
 * reader that rebuilds its content, and through a colour scheme taken from the key window. Reports
 * are delivered on a later turn of the event loop, so each test changes the appearance, lets the
 * host run and only then looks at what was recorded. Content closures append to vectors on each
 * evaluation, which makes the last element the current state and the size a count of evaluations.
 */
#include "AppKitToolbelt/Appearance.h"
#include "NSUIToolbelt/TraitObservation.h"

#include "Platform/UI/Testing/TestHost.h"
#include "Platform/UI/Windows/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ui::Appearance;
using platform::ui::testing::TestHost;

const Appearance light(Appearance::aqua);
const Appearance dark(Appearance::darkAqua);

TEST(TraitObservation, EachChangeIsReportedAfterTheNotificationReturned) {
    std::vector<Appearance::Name> reports;
    TestHost host(onTraitCollectionChange(ui::Text("content"), {},
                                          [&](const Appearance& a) { reports.push_back(a.name()); }));
    host.application->setSystemAppearance(dark);
    EXPECT_TRUE(reports.empty()); // not inside the change
    // Runs the loop between the two changes, so the first report is delivered before the second
    // change is made.
    host.settle();
    host.application->setSystemAppearance(light);
    host.settle();
    EXPECT_EQ(reports, (std::vector<Appearance::Name>{Appearance::darkAqua, Appearance::aqua}));
}

TEST(TraitObservation, AReleasedObserverReportsNothing) {
    TestHost host(ui::Text("content"));
    int reports = 0;
    auto observer = std::make_shared<TraitCollectionObserverView>();
    observer->onTraitCollectionChange = [&](const Appearance&) { ++reports; };
    host.window->contentView()->addSubview(observer);
    host.application->setSystemAppearance(dark);
    // Removal comes after the change and before the loop runs, so a report is due when the
    // observer goes. Removing it earlier would leave nothing to suppress.
    observer->removeFromSuperview();
    observer.reset();
    host.settle();
    EXPECT_EQ(reports, 0);
}

TEST(TraitObservation, ReaderShowsTheCurrentAppearanceThenTheReportedOne) {
    std::vector<Appearance::Name> shown;
    TestHost host(
        TraitCollectionReader({PlatformAgnosticUITrait::userInterfaceStyle}, [&](const Appearance& a) {
            shown.push_back(a.name());
            return ui::Text("content");
        }));
    ASSERT_FALSE(shown.empty());
    // Before any change the reader has to show the current appearance, without waiting for a
    // report.
    EXPECT_EQ(shown.back(), platformAgnosticCurrent().name());
    host.application->setSystemAppearance(dark);
    host.settle();
    EXPECT_EQ(shown.back(), Appearance::darkAqua);
}

TEST(TraitObservation, MatchSystemColorSchemeFollowsTheKeyWindow) {
    std::vector<ui::ColorScheme> seen;
    // A probe that records the colour scheme its environment holds each time it is evaluated.
    auto reader = ui::ViewBody("scheme", [&](ui::ViewContext& context) {
        seen.push_back(context.environment<ui::ColorSchemeKey>());
        return ui::Text("content");
    });
    TestHost host(matchSystemColorScheme(reader));
    ASSERT_EQ(seen.back(), ui::ColorScheme::light);
    // The scheme is read from the key window, so the window has to become key before the change is
    // reported.
    host.window->makeKeyAndOrderFront();
    host.application->setSystemAppearance(dark); // the report looks, then the store waits a turn
    host.driver.runUntilIdle();
    EXPECT_EQ(seen.back(), ui::ColorScheme::dark);
    // vibrantDark is a different appearance from darkAqua but gives the same dark scheme, so it
    // brings a report without a new value to store.
    const auto evaluations = seen.size();
    // Reported again, and the key window is still dark: nothing is stored, nothing re-evaluated.
    host.application->setSystemAppearance(Appearance(Appearance::vibrantDark));
    host.settle();
    EXPECT_EQ(seen.size(), evaluations);
    // Without a key window a report stores no scheme, so the content is light again though the
    // system stays dark.
    host.window->orderOut();
    ASSERT_FALSE(host.window->isKeyWindow());
    // The appearance before this was vibrantDark, so setting darkAqua is a change again and leads
    // to a report.
    host.application->setSystemAppearance(dark);
    host.driver.runUntilIdle();
    EXPECT_EQ(seen.back(), ui::ColorScheme::light);
}

} // namespace
} // namespace vtr
