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
