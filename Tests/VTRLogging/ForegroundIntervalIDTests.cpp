/*
 * Checks when a foreground interval identifier is replaced and which form identifiers take. Each
 * table case posts resign and activate notifications to its own notification centre, moves a
 * settable clock between them, and compares the identifier before and after each activation. The
 * second test goes through Container and expects repeated requests to give equal results.
 */
#include "VTRLogging/ForegroundIntervalID.h"

#include "Platform/AppKit/Application.h"
#include "Platform/Foundation/Locked.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace vtr {
namespace {

using platform::appkit::Application;

class SettableDate final : public CurrentDateProvider {
public:
    platform::Date currentDate() const override { return date.load(); }
    platform::TimeZone currentTimeZone() const override { return platform::TimeZone::current(); }
    void advance(double seconds) {
        // Reads and writes the date under one lock, so that two advances cannot overwrite each
        // other.
        date.withLock([&](auto& current) { current = current.addingTimeInterval(seconds); });
    }
    platform::Locked<platform::Date> date{platform::Date::fromTimeIntervalSinceReferenceDate(800'000'000)};
};

TEST(ForegroundIntervalIDTest, ANewIdentifierAfterTenMinutesAway) {
    struct Step {
        enum { resign, activate, wait } kind;
        double seconds = 0;
    };
    struct Case {
        const char* description;
        std::vector<Step> steps;
        // Holds one expected answer for each activate step, in step order; the whole vectors are
        // compared.
        std::vector<bool> changedAtEachActivation;
    };
    // The limit is inclusive: 599 seconds keeps the identifier and 600 replaces it. With no new
    // resign, a second activation still sees 700 seconds and replaces it again, while -1000 falls
    // below the limit.
    const std::vector<Case> cases = {
        {"first activation without a resign", {{Step::activate}}, {false}},
        {"599 seconds away", {{Step::resign}, {Step::wait, 599}, {Step::activate}}, {false}},
        {"600 seconds away", {{Step::resign}, {Step::wait, 600}, {Step::activate}}, {true}},
        {"a second activation measures from the same resign",
         {{Step::resign}, {Step::wait, 700}, {Step::activate}, {Step::activate}},
         {true, true}},
        {"clock set back", {{Step::resign}, {Step::wait, -1000}, {Step::activate}}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Built afresh for each case, so a resign time from one case cannot affect the next.
        platform::NotificationCenter center;
        auto dates = std::make_shared<SettableDate>();
        DefaultForegroundIntervalID identifier(center, dates);
        std::vector<bool> changed;
        for (const auto& step : c.steps) {
            auto before = identifier.currentValue();
            switch (step.kind) {
            case Step::resign:
                center.post(Application::willResignActiveNotification);
                break;
            case Step::activate:
                center.post(Application::didBecomeActiveNotification);
                // Read straight after post returns, so the test relies on the observer having run
                // by then.
                changed.push_back(identifier.currentValue() != before);
                break;
            case Step::wait:
                dates->advance(step.seconds);
                break;
            }
        }
        EXPECT_EQ(changed, c.changedAtEachActivation);
    }
}

TEST(ForegroundIntervalIDTest, IdentifiersAreLowerCaseUUIDTexts) {
    // regex_match has to cover the whole text, so extra characters or upper-case digits fail.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    auto session = Container::appSessionID()();
    EXPECT_TRUE(std::regex_match(*session, form)) << *session;
    EXPECT_EQ(Container::appSessionID()(), session);
    auto interval = Container::foregroundIntervalID()();
    EXPECT_TRUE(std::regex_match(interval->currentValue(), form)) << interval->currentValue();
    EXPECT_EQ(Container::foregroundIntervalID()(), interval);
    EXPECT_NE(interval->currentValue(), *session);
}

} // namespace
} // namespace vtr
