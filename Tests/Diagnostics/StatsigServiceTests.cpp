/*
 * Exercises the process-wide Statsig service: the container must hand out the same instance on
 * each request, and the URL session must be fixed by the first gate read. The container and
 * logging are reset around each test, so registrations and log state do not carry over. The
 * session test depends on order, since the misuse is reported while no logger is installed and can
 * be read back only after logging is set up.
 */
#include "APIClient/CertificatePinningURLSession.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/StatsigService.h"

#include <gtest/gtest.h>

namespace diagnostics::tests {
namespace {

class StatsigServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Container::shared().reset();
        vtr::testhooks::resetLoggingForTesting();
    }
    void TearDown() override {
        platform::Container::shared().reset();
        vtr::testhooks::resetLoggingForTesting();
    }
};

TEST_F(StatsigServiceTest, ContainerKeepsOneServiceForTheProcess) {
    const auto& entry = vtr::Container::statsigService();
    EXPECT_EQ(entry.name(), "statsigService");
    const auto service = entry();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(entry(), service);
    EXPECT_EQ(vtr::Container::statsigService()(), service);
}

TEST_F(StatsigServiceTest, SessionIsTakenOnlyBeforeTheServiceStarts) {
    auto service = vtr::Container::statsigService()();
    const auto first = vtr::certificatePinningURLSession();
    service->useURLSession(first);
    EXPECT_EQ(service->urlSession(), first);
    EXPECT_FALSE(service->hasStarted());

    EXPECT_FALSE(service->checkGate("any-gate")); // the first read starts the service
    EXPECT_TRUE(service->hasStarted());
    // The late call neither throws nor replaces the session; the misuse shows up only as a logged
    // assertion failure.
    EXPECT_NO_THROW(service->useURLSession(vtr::certificatePinningURLSession()));
    EXPECT_EQ(service->urlSession(), first);

    // Reported before logging is set up, as at broker start-up; delivered at set-up.
    auto recorder = vtr::testhooks::RecordingLogger::make();
    vtr::Log::setUp({recorder}, {}, {});
    const auto entries = recorder->entries();
    // Exactly one entry: the early useURLSession call and the gate read report nothing.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, vtr::testhooks::RecordedEntry::Kind::assertionFailure);
    EXPECT_EQ(entries[0].logName, "statsig");
    EXPECT_EQ(entries[0].text, "URL session should be configured before the service is started");
}

} // namespace
} // namespace diagnostics::tests
