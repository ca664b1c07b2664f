// The broker as it runs for real: a signed broker executable inside a demo application bundle,
// started on demand by the supervisor that holds its socket; the demo agent host launched by the
// broker; clients as separate processes.

#include "Tests/Integration/ChildProcess.h"
#include "Tests/Support/ApplicationBundle.h"
#include "Tests/Support/LoopbackPort.h"
#include "Tests/Support/Patience.h"
#include "Tests/Support/SandboxEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using integration::ChildProcess;
using integration::Outcome;
using integration::run;

namespace {

// Used twice: as the name given to the supervisor and as the file name of the socket that
// startSupervisor waits for.
constexpr const char* service = "com.veltra.ferne.agent-xpc";

/// The responses a client printed (it prints the handshake answer first).
std::vector<std::string> responses(const std::string& text);

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            result.push_back(line);
    return result;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Keeps the lines with a "state" key, one per response, which drops the handshake answer and
// anything else the client printed.
std::vector<std::string> responses(const std::string& text) {
    auto all = lines(text);
    std::erase_if(all, [](const std::string& line) { return !contains(line, "\"state\""); });
    return all;
}

// Gives each test its own directory tree with a signed bundle and a registration. The supervisor
// is left to the tests, because some must first alter the bundle or the environment that the
// broker will see.
class BrokerIntegrationTest : public ::testing::Test {
protected:
    static inline std::string signingRoot;

    static void SetUpTestSuite() {
        // The development CA that signed the build, found with the environment the build had.
        signingRoot = testsupport::developmentSigningRoot(FERNE_SIGN);
    }

    // Declared before the supervisor and so destroyed after it: the directories outlive the
    // process that works in them.
    testsupport::TemporaryDirectory root;
    fs::path app;
    fs::path broker;
    std::unique_ptr<ChildProcess> supervisor;

    void SetUp() override {
        // Must come before any program is started, since child processes take their environment
        // from this one.
        testsupport::useSandboxDirectories(root.path(), signingRoot);

        app = root.path() / "Applications" / "Ferne.app";
        broker = app / "Contents" / "Helpers" / "vesk-xpc-helper";
        // Carries the same timestamp as the broker binary. A differing stamp here is what makes a
        // running broker end itself.
        testsupport::writeFile(app / "Contents" / "Info.plist",
                               testsupport::ferneInfoPlist(FERNE_BUILD_TIMESTAMP));
        testsupport::copySignedExecutable(VESK_DEMO_HOST, app / "Contents" / "MacOS" / "Ferne");
        testsupport::copySignedExecutable(VESK_XPC_HELPER, broker);
        registerApplication();
    }

    // The supervisor is null in a test that runs the broker directly.
    void TearDown() override {
        if (supervisor)
            supervisor->terminate();
    }

    // Writes the desktop entry that leads the broker to the bundle. Without this file the
    // handshake answers veskUnavailable.
    void registerApplication() {
        testsupport::writeFile(
            root.path() / "data" / "applications" / "com.veltra.ferne.desktop",
            "[Desktop Entry]\nType=Application\nName=Ferne\nExec=" + (app / "Contents/MacOS/Ferne").string() +
                "\nX-Ferne-Bundle-Identifier=com.veltra.ferne\nX-Ferne-Bundle-Path=" + app.string() + "\n");
    }

    // Everything after the bare "--" is the command the supervisor runs for the service. The
    // function returns void because a fatal assertion needs that.
    void startSupervisor() {
        supervisor = std::make_unique<ChildProcess>(
            std::vector<std::string>{XPC_SUPERVISOR, "--service", service, "--", broker.string()});
        // A client started before the socket exists would have nothing to connect to.
        auto socket = fs::path(std::getenv("XDG_RUNTIME_DIR")) / service;
        ASSERT_TRUE(testsupport::pollUntil([&] { return fs::exists(socket); }));
    }

    // Puts the executable and --quiet in front of the given arguments, so callers pass only what
    // their test is about.
    Outcome client(std::vector<std::string> arguments, std::chrono::seconds limit = testsupport::kPatience) {
        arguments.insert(arguments.begin(), {VESK_CLIENT, "--quiet"});
        return run(arguments, limit);
    }

    // Reads what the file holds at this moment. Records arrive in batches, so tests poll this
    // instead of reading it once.
    std::string spool() {
        return testsupport::readFile(root.path() / "state" / "ferne" / "spool" / "remote-log.jsonl");
    }
};

} // namespace

TEST_F(BrokerIntegrationTest, HandshakeAnswersAndUnavailableWithoutRegisteredApplication) {
    startSupervisor();
    // Version 1 is the one the broker speaks: a client at 0 is too old, and for a client at 2 the
    // broker is. A mismatch is an answer, not a failure, so the exit status stays 0.
    for (auto [version, expected] : std::vector<std::pair<const char*, const char*>>{
             {"0", "clientNeedsUpdate"}, {"1", "success"}, {"2", "veskNeedsUpdate"}}) {
        auto outcome = client({"--handshake-version", version});
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
        EXPECT_TRUE(contains(outcome.out, expected)) << version << ": " << outcome.out;
    }
    // Removed while the supervisor keeps running, so the answer has to change without restarting
    // it.
    fs::remove(root.path() / "data" / "applications" / "com.veltra.ferne.desktop");
    auto outcome = client({"--handshake-version", "1"});
    EXPECT_TRUE(contains(outcome.out, "veskUnavailable")) << outcome.out;
}

TEST_F(BrokerIntegrationTest, RequestsLaunchTheApplicationAndResponsesStreamBack) {
    startSupervisor();
    auto outcome = client({"--echo", "hello", "--count", "3"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err << outcome.out;
    auto received = responses(outcome.out);
    // Three updates and the final response make four. The check is fatal because the lines below
    // index into the list.
    ASSERT_EQ(received.size(), 4u) << outcome.out;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(contains(received[i], "\"update\"")) << received[i];
    EXPECT_TRUE(contains(received[3], "\"finished\"")) << received[3];

    // The host is connected now; several requests of one client are all answered.
    auto many = client({"--requests", "3"});
    EXPECT_EQ(many.exitStatus, 0) << many.err;
    auto answered = responses(many.out);
    // Counts final responses instead of checking positions, so the three requests may be answered
    // in any order.
    EXPECT_EQ(std::count_if(answered.begin(), answered.end(),
                            [](const std::string& l) { return contains(l, "\"finished\""); }),
              3);
}

TEST_F(BrokerIntegrationTest, RequestsFromAFileGetTheMissingIdAndAgentSessionFilledIn) {
    startSupervisor();
    const auto file = root.path() / "requests.json";
    // The first request lacks both an id and a session, and the second has both. A count of 0
    // yields no updates, so each gives exactly one response.
    testsupport::writeFile(file, R"([{"content": {"echo": {"message": "first", "count": 0}}},
        {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "agentSessionID": "session-7",
         "content": {"echo": {"message": "second", "count": 0}}}])");
    auto outcome = client({"--agent-session", "from-option", file.string()});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err << outcome.out;
    auto received = responses(outcome.out);
    ASSERT_EQ(received.size(), 2u) << outcome.out;
    // Responses may come in either order, so they are told apart by the session that only the
    // second request names. If received[0] holds session-7, received[1] is the first request's.
    const auto& first = contains(received[0], "session-7") ? received[1] : received[0];
    const auto& second = contains(received[0], "session-7") ? received[0] : received[1];
    EXPECT_TRUE(contains(first, "\"agentSessionID\":\"from-option\"")) << first;
    EXPECT_FALSE(contains(first, "E621E1F8")) << first;
    EXPECT_TRUE(contains(second, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F")) << second;

    // A file that holds no request is refused before anything is sent.
    testsupport::writeFile(file, R"({"content": {"echo": {"message": 1}}})");
    auto refused = client({file.string()});
    EXPECT_EQ(refused.exitStatus, 64);
    EXPECT_TRUE(contains(refused.err, "vesk-client: not a request: ")) << refused.err;
    // Not even the handshake answer is printed.
    EXPECT_EQ(refused.out, "");
}

TEST_F(BrokerIntegrationTest, ClientThatLeavesMidRequestMakesTheBrokerCancelItAtTheHost) {
    startSupervisor();
    // Gets the host launched and connected beforehand, so the next request does not have to wait
    // for a launch.
    ASSERT_EQ(client({"--echo", "warm up"}).exitStatus, 0);
    // Fifty updates leave plenty still to come when the client goes after the first, so there is a
    // running request to cancel.
    auto outcome = client({"--echo", "long", "--count", "50", "--disconnect-after-first-update"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_TRUE(testsupport::pollUntil([&] {
        return contains(spool(), "Sending VeskXPC cancel request for requestID=");
    })) << spool();
}

TEST_F(BrokerIntegrationTest, HostThatNeverConnectsTimesOutAfterTenSeconds) {
    // An application that starts but never connects.
    fs::remove(app / "Contents" / "MacOS" / "Ferne.sig");
    // The script replaces the signed host and exits at once, so the launch itself works but no
    // connection follows. It needs the execute permission set below.
    testsupport::writeFile(app / "Contents" / "MacOS" / "Ferne", "#!/bin/sh\nexit 0\n");
    fs::permissions(app / "Contents" / "MacOS" / "Ferne", fs::perms::owner_all);
    startSupervisor();
    auto started = std::chrono::steady_clock::now();
    auto outcome = client({"--echo", "anyone there"});
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(contains(outcome.out, "Ferne timed out before launch")) << outcome.out << outcome.err;
    // Half a second of slack under the ten seconds; without this bound an immediate refusal with
    // the same text would pass.
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
}

TEST_F(BrokerIntegrationTest, AFlagServiceThatNeverAnswersDelaysNoClient) {
    // A listener that takes connections and never says a word: the flag client's TLS handshake
    // stalls until its initial timeout.
    testsupport::LoopbackPort listener;
    ASSERT_TRUE(listener.listen());
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.port);
    ::setenv("FERNE_FLAG_SERVICE_URL", url.c_str(), 1);
    ::setenv("FERNE_FLAG_CLIENT_KEY", "client-test", 1);

    // Started only after both variables are set, because a process gets its copy of the
    // environment when it starts.
    startSupervisor();
    // The limit of nine seconds is the point of the test: a client held up by the stalled
    // handshake would run into it. The variables are cleared before any check, so a failure cannot
    // leave them set for later tests.
    auto outcome = client({"--echo", "hello", "--count", "1"}, std::chrono::seconds(9));
    ::unsetenv("FERNE_FLAG_SERVICE_URL");
    ::unsetenv("FERNE_FLAG_CLIENT_KEY");
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err << outcome.out;
    EXPECT_EQ(responses(outcome.out).size(), 2u) << outcome.out;
    // The failed start is logged only after the flag client's own timeout, possibly long after the
    // client was served, hence the polling.
    EXPECT_TRUE(testsupport::pollUntil([&] { return contains(spool(), "Failed to start Statsig SDK: "); }))
        << spool();
}

TEST_F(BrokerIntegrationTest, UnsignedBrokerFailsToStart) {
    fs::remove(broker.string() + ".sig");
    // Runs the broker without a supervisor, so its exit status and error text can be read
    // directly.
    auto outcome = run({broker.string()});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, "VeskXPCService failed to start: missingTeamIdentifier\n");
}

TEST_F(BrokerIntegrationTest, NewerApplicationBuildRestartsTheBrokerFromTheNewBuild) {
    startSupervisor();
    // Makes sure a broker of the old build is up before its files are replaced.
    auto before = client({"--handshake-version", "1"});
    ASSERT_TRUE(contains(before.out, "success")) << before.out << before.err;

    // Install a newer build in place: the application and the broker carry a new timestamp.
    const std::string oldStamp = FERNE_BUILD_TIMESTAMP;
    std::string newStamp = oldStamp;
    newStamp[0] = newStamp[0] == '1' ? '2' : '1'; // same length, another value
    auto bytes = testsupport::readFile(broker);
    auto at = bytes.find(oldStamp);
    // The timestamp must be found as plain text in the executable; replacing at npos would throw.
    // Equal length keeps every other byte at its offset.
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, oldStamp.size(), newStamp);
    auto staged = root.path() / "staged-helper";
    testsupport::writeFile(staged, bytes);
    fs::permissions(staged, fs::perms::owner_all);
    // Signed after the patch, because the signature has to match the changed bytes.
    ASSERT_EQ(run({FERNE_SIGN, "sign", "--team", FERNE_SIGNING_TEAM, staged.string()}).exitStatus, 0);
    // Renaming swaps directory entries, so the running broker keeps its old file, whereas writing
    // into a running executable is refused on Linux. The property list changes last: it is what
    // the running broker notices, and by then the new build must be in place.
    fs::rename(staged.string() + ".sig", broker.string() + ".sig");
    fs::rename(staged, broker);
    testsupport::writeFile(app / "Contents" / "Info.plist", testsupport::ferneInfoPlist(newStamp));

    // The running broker sees the newer application at the next connection and ends itself.
    client({"--handshake-version", "1"}, std::chrono::seconds(20));
    EXPECT_TRUE(testsupport::pollUntil([&] {
        return contains(spool(),
                        "Terminating VeskXPCHelper process so launchd restarts it with the newer app build.");
    })) << spool();

    // The supervisor starts the new build, which answers.
    Outcome after;
    // A connection can fall between the old broker's exit and the new one's start, so an attempt
    // without success is repeated, up to twenty times. `after` starts out empty, so at least one
    // attempt is made.
    for (int attempt = 0; attempt < 20 && !contains(after.out, "success"); ++attempt)
        after = client({"--handshake-version", "1"}, std::chrono::seconds(20));
    EXPECT_TRUE(contains(after.out, "success")) << after.out << after.err;
}
