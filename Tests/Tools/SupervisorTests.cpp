// The supervisor as a user runs it: it holds the socket, starts the service for a waiting
// connection, gives up on a service that keeps failing and stops the running one when told to.

#include "Tests/Integration/ChildProcess.h"
#include "Tests/Support/Patience.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "Platform/Foundation/Files/FileDescriptor.h"
#include "Platform/XPC/ServiceSocket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using integration::ChildProcess;
using testsupport::readFile;
using testsupport::writeFile;

/// A connection to the socket at `path` that nobody needs to accept; closed at scope exit.
platform::FileDescriptor waitingConnection(const fs::path& path) {
    return platform::FileDescriptor(platform::xpc::serviceSocket::connect(path.string()));
}

class SupervisorTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    fs::path socket = directory / "socket";
    fs::path starts = directory / "starts";

    /// A service that appends a line about each start to `starts`, then runs `rest`.
    fs::path service(const std::string& rest) {
        const auto script = directory / "service.sh";
        writeFile(script, "#!/bin/sh\n"
                          "[ \"$LISTEN_PID\" = \"$$\" ] && pid=ours || pid=other\n"
                          "echo \"$LISTEN_FDS $LISTEN_FDNAMES $pid\" >> '" +
                              starts.string() + "'\n" + rest + "\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    std::unique_ptr<ChildProcess> supervise(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {XPC_SUPERVISOR, "--service", "demo", "--socket", socket.string()});
        auto process = std::make_unique<ChildProcess>(arguments);
        EXPECT_TRUE(testsupport::pollUntil([&] { return fs::exists(socket); }));
        return process;
    }
};

TEST_F(SupervisorTest, GivesUpOnAServiceThatFailsMoreOftenThanTheStartLimit) {
    auto supervisor = supervise({"--start-limit", "2", "--", service("exit 3")});
    // Never accepted, the connection waits and starts the service again after each failure.
    const auto connection = waitingConnection(socket);
    ASSERT_TRUE(connection.isValid());
    const auto outcome = supervisor->wait();
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(readFile(starts), "1 demo ours\n1 demo ours\n1 demo ours\n");
    EXPECT_NE(outcome.err.find("start limit reached"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(SupervisorTest, TerminationStopsTheRunningService) {
    auto supervisor = supervise({"--", service("exec sleep 300")});
    const auto connection = waitingConnection(socket);
    ASSERT_TRUE(testsupport::pollUntil([&] { return readFile(starts) == "1 demo ours\n"; }));
    const auto outcome = supervisor->terminate(testsupport::kPatience);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(SupervisorTest, RejectsBadUsage) {
    const std::string path = socket.string();
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--socket", path, "--", "/bin/true"},
             {"--service", "demo", "--socket", path},
             {"--service", "demo", "--socket", path, "--start-limit", "0", "--", "/bin/true"},
             {"--service", "demo", "--socket", path, "--verbose", "--", "/bin/true"}}) {
        std::vector<std::string> argv{XPC_SUPERVISOR};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto outcome = integration::run(argv);
        EXPECT_EQ(outcome.exitStatus, 2) << arguments.back();
        EXPECT_NE(outcome.err.find("usage: xpc-supervisor"), std::string::npos);
    }
}

} // namespace
