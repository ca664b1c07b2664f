/*
 * Checks the test support itself: that an HTTPS server can be stopped or destroyed right after it
 * starts, and that the watchdog ends a hung program. The watchdog exits the whole process, so its
 * tests run this same executable again as a child and judge it by exit status and error output. An
 * environment variable lets the probe hang in that child, while ordinary runs skip it.
 */
#include "Tests/Support/TestTLS.h"
#include "Tests/Support/ToolRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using testsupport::TestHTTPSServer;
using testsupport::TestPKI;

TEST(TestHTTPSServerTest, AServerStoppedAsSoonAsItStartsStopsEveryTime) {
    static const TestPKI pki = TestPKI::make();
    for (int round = 0; round < 1000; ++round) {
        TestHTTPSServer server(pki.leaf, {pki.intermediate.certificate, pki.root.certificate});
        server.start();
        server.stop();
    }
}

TEST(TestHTTPSServerTest, AServerDestroyedAsSoonAsItStartsStops) {
    static const TestPKI pki = TestPKI::make();
    for (int round = 0; round < 100; ++round) {
        // No stop() here: the destructor has to do it at the end of each round.
        TestHTTPSServer server(pki.leaf, {pki.intermediate.certificate, pki.root.certificate});
        server.start();
    }
}

// Kept out of line so that it has a stack frame of its own, whose name the watchdog test looks
// for.
[[gnu::noinline]] void waitForEverInTheHungTest() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// The hung test of the watchdog test below, which runs it in a child process.
TEST(WatchdogProbe, HangsWhenAsked) {
    if (std::getenv("FERNE_WATCHDOG_PROBE") == nullptr)
        GTEST_SKIP() << "runs only as the watchdog test's child";
    waitForEverInTheHungTest();
}

TEST(WatchdogTest, AHungTestIsNamedWithItsStacksAndFailsTheRun) {
    const auto run =
        testsupport::runTool({std::filesystem::read_symlink("/proc/self/exe").string(),
                              "--gtest_filter=WatchdogProbe.*", "--gtest_brief=1"},
                             "", {{"FERNE_WATCHDOG_PROBE", "1"}, {"FERNE_TEST_WATCHDOG_SECONDS", "1"}});
    EXPECT_EQ(run.status, 124) << run.err;
    EXPECT_NE(run.err.find("[   HUNG   ] WatchdogProbe.HangsWhenAsked still runs after 1 s"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("waitForEverInTheHungTest"), std::string::npos) << run.err;
}

// strtol takes no digit from "soon", so main exits with 2 before a test runs.
TEST(WatchdogTest, ABoundThatIsNoNumberStopsTheProgram) {
    const auto run = testsupport::runTool(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=WatchdogProbe.*"}, "",
        {{"FERNE_TEST_WATCHDOG_SECONDS", "soon"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("FERNE_TEST_WATCHDOG_SECONDS=soon"), std::string::npos) << run.err;
}

} // namespace
