// The broker's records at its orderly exits: its remote-log spool writes in batches, and a batch
// still gathering when the broker stops must reach the file. The spool's batch delay is set to an
// hour here, so every record the test looks for is written by the exit's flush or not at all.

#include "Tests/Integration/ChildProcess.h"
#include "Tests/Support/ApplicationBundle.h"
#include "Tests/Support/Patience.h"
#include "Tests/Support/SandboxEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using integration::ChildProcess;
using integration::run;

namespace {

constexpr const char* service = "com.veltra.ferne.agent-xpc";

// The development CA that signed the build, found with the environment the build had: before
// any test of this program points the user directories elsewhere.
const std::string signingRoot = testsupport::developmentSigningRoot(FERNE_SIGN);

class BrokerShutdownTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory root;
    fs::path app;
    std::unique_ptr<ChildProcess> supervisor;

    void SetUp() override {
        testsupport::useSandboxDirectories(root.path(), signingRoot);
        ::setenv("FERNE_SPOOL_BATCH_DELAY_MS", "3600000", 1);
        app = root.path() / "Applications" / "Ferne.app";
        testsupport::writeFile(app / "Contents" / "Info.plist",
                               testsupport::ferneInfoPlist(FERNE_BUILD_TIMESTAMP));
        testsupport::copySignedExecutable(VESK_XPC_HELPER, app / "Contents" / "Helpers" / "vesk-xpc-helper");
        testsupport::writeFile(
            root.path() / "data" / "applications" / "com.veltra.ferne.desktop",
            "[Desktop Entry]\nType=Application\nName=Ferne\nExec=" + (app / "Contents/MacOS/Ferne").string() +
                "\nX-Ferne-Bundle-Identifier=com.veltra.ferne\nX-Ferne-Bundle-Path=" + app.string() + "\n");
        supervisor = std::make_unique<ChildProcess>(
            std::vector<std::string>{XPC_SUPERVISOR, "--service", service, "--",
                                     (app / "Contents" / "Helpers" / "vesk-xpc-helper").string()});
        ASSERT_TRUE(testsupport::pollUntil(
            [] { return fs::exists(fs::path(std::getenv("XDG_RUNTIME_DIR")) / service); }));
    }

    void TearDown() override {
        if (supervisor)
            supervisor->terminate();
        ::unsetenv("FERNE_SPOOL_BATCH_DELAY_MS");
    }

    std::string spool() const {
        auto file = root.path() / "state" / "ferne" / "spool" / "remote-log.jsonl";
        return fs::exists(file) ? testsupport::readFile(file) : std::string();
    }

    bool handshakeSucceeds() {
        auto outcome = run({VESK_CLIENT, "--quiet", "--handshake-version", "1"});
        return outcome.exitStatus == 0 && outcome.out.find("success") != std::string::npos;
    }
};

} // namespace

TEST_F(BrokerShutdownTest, TerminationWritesThePendingRecordsFirst) {
    ASSERT_TRUE(handshakeSucceeds());
    EXPECT_EQ(spool().find("Received VeskXPC handshake request"), std::string::npos)
        << "the batch is still gathering";

    auto stopped = supervisor->terminate(); // the supervisor passes SIGTERM on to the broker
    supervisor.reset();
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;
    EXPECT_NE(spool().find("Received VeskXPC handshake request version=1"), std::string::npos) << spool();
}

TEST_F(BrokerShutdownTest, NewerBuildExitWritesThePendingRecordsFirst) {
    ASSERT_TRUE(handshakeSucceeds());
    std::string newer = FERNE_BUILD_TIMESTAMP;
    newer[0] = newer[0] == '1' ? '2' : '1';
    testsupport::writeFile(app / "Contents" / "Info.plist", testsupport::ferneInfoPlist(newer));

    run({VESK_CLIENT, "--quiet", "--handshake-version", "1"}); // the broker ends itself at this connection
    EXPECT_TRUE(testsupport::pollUntil([&] {
        return spool().find(
                   "Terminating VeskXPCHelper process so launchd restarts it with the newer app build.") !=
               std::string::npos;
    })) << spool();
    EXPECT_NE(spool().find("Received VeskXPC handshake request version=1"), std::string::npos) << spool();
}

namespace {

/// The running broker started from `executable`, found through /proc; 0 when there is none.
pid_t brokerProcess(const fs::path& executable) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (fs::read_symlink(entry.path() / "exe", error) == executable)
            return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

/// The events of the crash-reporting spool that carry an exception (the others are assertion
/// failures).
std::vector<std::string> crashEvents(const fs::path& root) {
    const auto file = root / "state" / "ferne" / "spool" / "crash-reporting.jsonl";
    std::vector<std::string> lines;
    std::istringstream in(fs::exists(file) ? testsupport::readFile(file) : std::string());
    for (std::string line; std::getline(in, line);)
        if (line.find(R"("exception":[)") != std::string::npos)
            lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(BrokerShutdownTest, ACrashIsReportedOnceByTheNextStartWithItsTrail) {
    ASSERT_TRUE(handshakeSucceeds());
    const auto helper = app / "Contents" / "Helpers" / "vesk-xpc-helper";
    const pid_t crashed = brokerProcess(helper);
    ASSERT_GT(crashed, 0);
    ASSERT_EQ(::kill(crashed, SIGSEGV), 0);
    ASSERT_TRUE(testsupport::pollUntil([&] { return brokerProcess(helper) != crashed; }));

    ASSERT_TRUE(handshakeSucceeds()); // the next start
    supervisor->terminate();          // its exit writes the pending records
    supervisor = std::make_unique<ChildProcess>(
        std::vector<std::string>{XPC_SUPERVISOR, "--service", service, "--", helper.string()});
    ASSERT_TRUE(testsupport::pollUntil(
        [] { return fs::exists(fs::path(std::getenv("XDG_RUNTIME_DIR")) / service); }));
    ASSERT_TRUE(handshakeSucceeds()); // and the one after that reports nothing
    supervisor->terminate();
    supervisor.reset();

    // The remote log's handshake record carries the headless broker's application state and its
    // foreground interval, and no source attributes at level notice.
    std::smatch handshake;
    const auto remote = spool();
    ASSERT_TRUE(std::regex_search(remote, handshake,
                                  std::regex(R"(\{[^\n]*Received VeskXPC handshake request[^\n]*)")));
    EXPECT_NE(handshake.str().find(R"("ios_app_state":"background")"), std::string::npos) << handshake.str();
    EXPECT_NE(handshake.str().find(R"("ios.foreground_interval_id":")"), std::string::npos)
        << handshake.str();
    EXPECT_EQ(handshake.str().find("ios.source.file"), std::string::npos) << handshake.str();

    // One event, written with sorted keys; its trail has the handshake record as a warning.
    const auto events = crashEvents(root.path());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"("environment":"production-macos")"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find(R"("exception":[{"type":"SIGSEGV")"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find(R"("level":"fatal")"), std::string::npos) << events[0];
    EXPECT_TRUE(std::regex_search(
        events[0],
        std::regex(R"("level":"warning","message":"[^"]*Received VeskXPC handshake request version=1")")))
        << events[0];
}
