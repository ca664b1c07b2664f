// The listener's socket: where it lives, what it may replace, how requirements are installed, and
// on-demand start under the supervisor.

#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/XPC/Probe.h"
#include "Tests/XPC/XPCTestSupport.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Security/CodeSigner.h"
#include "Platform/Security/CodeSigningError.h"
#include "Platform/Security/CodeVerifier.h"
#include "Platform/XPC/Listener.h"
#include "Platform/XPC/ServiceSocket.h"
#include "Platform/XPC/Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace platform::xpc;
using namespace xpctest;
using namespace std::chrono_literals;

namespace {

class ListenerTest : public RuntimeDirectoryTest {
protected:
    platform::SerialQueue queue{"xpc-listener-test"};
    // Filled by the accept handler on the queue, so tests read it through queue.sync.
    std::vector<std::shared_ptr<Session>> sessions;

    // The listener returned is bound but not yet active, which leaves a test time to install a
    // requirement or a check. Its sessions answer each Probe with the same Probe. Construction
    // throws RichError when the directory or the path is refused.
    std::unique_ptr<Listener>
    makeListener(RequirementEvaluator evaluator = codeSigningRequirementEvaluator()) {
        return std::make_unique<Listener>(
            kService, queue,
            [this](IncomingSessionRequest& request) {
                auto [decision, session] = request.accept(
                    [](const ReceivedMessage& message) -> std::optional<EncodedMessage> {
                        return message.decode<Probe>();
                    },
                    {});
                sessions.push_back(session);
                return decision;
            },
            Limits{}, std::move(evaluator));
    }

    void TearDown() override {
        // sync waits until the sessions have been cancelled on their own queue, before the base
        // class tears down.
        queue.sync([&] {
            for (auto& session : sessions)
                session->cancel();
        });
        RuntimeDirectoryTest::TearDown();
    }

    std::string socketPath() const { return runtimeDirectory + "/" + kService; }

    sockaddr_un serviceAddress() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
        return address;
    }

    // A bound Unix socket at the service path; listening when `listening`, else left stale.
    int bindAtServicePath(bool listening) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = serviceAddress();
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Closing a bound Unix socket does not remove its file, and that leftover is the stale
        // socket. In that case the number returned no longer names an open descriptor.
        if (listening)
            EXPECT_EQ(::listen(fd, 4), 0);
        else
            ::close(fd);
        return fd;
    }
};

TEST_F(ListenerTest, BindsAPrivateSocketAndRemovesItWhenDone) {
    auto listener = makeListener();
    EXPECT_FALSE(listener->isSocketActivated());
    // The file is already there before activate, because construction binds the socket.
    struct stat st {};
    ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    listener->activate();
    // The peer exits with 0 when it got its reply; tests that refuse it expect 3.
    EXPECT_EQ(runPeer({"sync"}), 0);
    listener.reset();
    EXPECT_NE(::access(socketPath().c_str(), F_OK), 0);
}

TEST_F(ListenerTest, ReplacesOnlyAStaleSocketOfOurs) {
    bindAtServicePath(false);
    auto listener = makeListener(); // the leftover file nobody answers on is replaced
    listener->activate();
    EXPECT_EQ(runPeer({"sync"}), 0);
    listener.reset();

    // This socket still listens, so a connect to it succeeds although nothing here accepts. Taking
    // over its path would cut off a running service.
    int live = bindAtServicePath(true);
    EXPECT_THROW(makeListener(), RichError);
    ::close(live);
    ::unlink(socketPath().c_str());

    { std::ofstream(socketPath()) << "not a socket"; }
    EXPECT_THROW(makeListener(), RichError);
    EXPECT_EQ(::access(socketPath().c_str(), F_OK), 0) << "a file that is not ours to remove was removed";

    // A stale socket of another user's is not ours to replace either (root can make one).
    if (::geteuid() == 0) {
        ::unlink(socketPath().c_str());
        bindAtServicePath(false);
        // The owner is now the one difference from the stale socket that was replaced at the
        // start.
        ASSERT_EQ(::chown(socketPath().c_str(), 65534, 65534), 0);
        EXPECT_THROW(makeListener(), RichError);
        EXPECT_EQ(::access(socketPath().c_str(), F_OK), 0) << "another user's socket was removed";
    }
}

TEST_F(ListenerTest, ThePathAppearsOnlyOnceItsSocketAcceptsConnections) {
    // A client that finds the path connects at once; it must never be refused by a socket that is
    // bound but not yet listening.
    const std::string path = socketPath();
    const sockaddr_un address = serviceAddress();
    // The gap between bind and listen is tiny, so many rounds are needed to give a client the
    // chance to hit it.
    for (int round = 0; round < 3000; ++round) {
        std::atomic<bool> refused{false};
        std::thread client([&] {
            for (;;) {
                // A non-blocking connect returns at once, so the client can keep trying and never
                // hangs on a full backlog.
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                // Saved before close, which may overwrite errno.
                const int error = errno;
                ::close(fd);
                // ENOENT means the path has not appeared yet and the client tries again. Any other
                // outcome ends the loop, and only ECONNREFUSED counts as the failure looked for.
                if (result == 0 || error != ENOENT) {
                    refused = result < 0 && error == ECONNREFUSED;
                    return;
                }
            }
        });
        const int fd = serviceSocket::bindListening(path);
        // The client stops only once the path exists, so the join has to follow bindListening. It
        // also makes the value of refused final before it is checked.
        client.join();
        ::close(fd);
        ::unlink(path.c_str());
        ASSERT_FALSE(refused.load()) << "refused in round " << round;
    }
    // The name it was bound under before it listened is gone.
    EXPECT_TRUE(std::filesystem::is_empty(runtimeDirectory));
}

TEST_F(ListenerTest, RefusesAnUnsafeOrMissingRuntimeDirectory) {
    ASSERT_EQ(::chmod(runtimeDirectory.c_str(), 0755), 0);
    EXPECT_THROW(makeListener(), RichError);
    // The private mode is restored so that the refusals below can come only from the variable.
    ASSERT_EQ(::chmod(runtimeDirectory.c_str(), 0700), 0);
    // A relative path would name a different folder from every working directory.
    ::setenv("XDG_RUNTIME_DIR", std::filesystem::path(runtimeDirectory).relative_path().c_str(), 1);
    const auto workingDirectory = std::filesystem::current_path();
    // From the root folder the relative path leads to the very directory that is otherwise
    // accepted, so being relative is the only reason left to refuse it.
    std::filesystem::current_path("/");
    EXPECT_THROW(makeListener(), RichError);
    // The working directory belongs to the whole process and would affect later tests.
    std::filesystem::current_path(workingDirectory);
    ::unsetenv("XDG_RUNTIME_DIR");
    try {
        makeListener();
        FAIL() << "created a listener without XDG_RUNTIME_DIR";
    } catch (const RichError& error) {
        EXPECT_EQ(error.kind(), RichError::Kind::listenerFailed);
        EXPECT_NE(error.description().find("XDG_RUNTIME_DIR"), std::string::npos);
    }
}

TEST_F(ListenerTest, RequirementsAreInstalledBeforeActivationOnly) {
    // The temporary listener is destroyed at the end of the statement, which frees the path for
    // the next one.
    EXPECT_EQ(makeListener({})->nativeHandle().setPeerCodeSigningRequirement("anchor apple generic"), ENOTSUP)
        << "a listener without an evaluator";
    EXPECT_EQ(makeListener()->nativeHandle().setPeerCodeSigningRequirement("anchor nobody"),
              platform::security::CodeSigningError::requirementInvalid)
        << "by default the code-signing layer reads requirements";

    // A result other than 0 means the text was not understood and is handed back to the caller
    // unchanged: "garbled" gives 42 below. For "refuse everyone" the evaluator returns 0 and fills
    // in a check that says no to each peer.
    auto listener = makeListener([](const std::string& text, PeerCheck& check) {
        if (text != "refuse everyone")
            return 42;
        check = [](const PeerCredentials&) { return false; };
        return 0;
    });
    NativeListener& native = listener->nativeHandle();
    EXPECT_EQ(native.setPeerCodeSigningRequirement("garbled"), 42);
    // An empty check is an error and does not mean that everyone is admitted.
    EXPECT_EQ(native.setPeerCheck({}), EINVAL);
    EXPECT_EQ(native.setPeerCodeSigningRequirement("refuse everyone"), 0);
    EXPECT_EQ(native.requirement(), "refuse everyone");

    listener->activate();
    EXPECT_THROW(listener->activate(), RichError);
    // After activation the native handle reports EBUSY, and the Listener's own method throws. The
    // peer refused below shows that this late check, which would admit everyone, did not replace
    // the installed one.
    EXPECT_EQ(native.setPeerCheck([](const PeerCredentials&) { return true; }), EBUSY);
    EXPECT_THROW(listener->setPeerCheck([](const PeerCredentials&) { return true; }), RichError);
    EXPECT_EQ(runPeer({"sync"}), 3) << "the installed requirement did not refuse the peer";
    // A refused peer is turned away before the accept handler runs, so no session was stored.
    EXPECT_TRUE(queue.sync([&] { return sessions.empty(); }));
}

TEST_F(ListenerTest, ARequirementAdmitsOnlyPeersItsTeamSignedUnderTheTrustedRoot) {
    namespace security = platform::security;
    const auto root = security::makeRootCertificateAuthority("Test Root");
    const std::string rootPath = runtimeDirectory + "/root.pem";
    // The temporary stream closes at the end of the statement, so the certificate is fully written
    // before anything reads it.
    std::ofstream(rootPath) << root.certificatePem;
    testsupport::ScopedEnvironment trust("FERNE_CODESIGN_ROOT_CERT", rootPath.c_str());
    // A build that ignores the variable reports another path here, and the signed peer could not
    // be admitted.
    if (security::CodeVerifier::configuredRootCertificatePath() != rootPath)
        GTEST_SKIP() << "only a development build trusts a root of the test's";
    // Signing changes the file, so a copy is signed and the built peer stays unsigned for the
    // refusal below.
    const std::string signedPeer = runtimeDirectory + "/signed-peer";
    std::filesystem::copy_file(XPC_TEST_PEER, signedPeer);
    security::signFile(security::issueCodeSigningCertificate(root, "Test Signer", "TEAM1"), signedPeer);

    auto listener = makeListener();
    // The requirement names the same team, TEAM1, that the signer's certificate was issued for.
    ASSERT_EQ(listener->nativeHandle().setPeerCodeSigningRequirement(
                  "anchor apple generic and certificate leaf[subject.OU] = \"TEAM1\""),
              0);
    listener->activate();
    EXPECT_EQ(runPeer({"sync"}), 3) << "an unsigned peer was admitted";
    EXPECT_EQ(Peer({signedPeer, "sync"}, ::geteuid()).wait(), 0) << "a signed peer of the team was refused";
    // The one session is the signed peer's; the unsigned peer never reached the accept handler.
    EXPECT_EQ(queue.sync([&] { return sessions.size(); }), 1u);
}

TEST_F(ListenerTest, APeerCheckThatCannotDecideRefuses) {
    auto listener = makeListener();
    // The body only throws, so the return type has to be spelled out: it would otherwise be
    // deduced as void. An exception from a check counts as a refusal.
    listener->setPeerCheck([](const PeerCredentials&) -> bool { throw std::runtime_error("cannot tell"); });
    listener->activate();
    EXPECT_EQ(runPeer({"sync"}), 3) << "a peer was admitted by a check that threw";
    EXPECT_TRUE(queue.sync([&] { return sessions.empty(); }));
}

TEST_F(ListenerTest, SupervisorStartsTheServiceOnDemandAndAgainAfterItExits) {
    // What follows the bare "--" is the command the supervisor runs when a client connects.
    Peer supervisor({XPC_SUPERVISOR, "--service", kService, "--", XPC_TEST_PEER, "serve"}, ::geteuid());
    // Reading this line first makes sure that the socket exists before the first connection is
    // tried.
    ASSERT_EQ(supervisor.readLine(), "listening " + socketPath());

    // Asks the service for its pid, then tells it to exit and waits until it has gone.
    auto askPidThenStop = [&] {
        // Set on the queue and awaited on the test's thread. It is declared before the connection
        // whose handler refers to it, and so outlives it.
        Recorder<std::optional<RichError::Kind>> ended;
        Connection connection(kService, queue, {}, [&](const RichError& error) {
            ended.update([&](auto& e) { e = error.kind(); });
        });
        // The service puts its pid into seq and says in text how it got its socket.
        Probe reply = connection.sendSync(Probe{"pid"}, kPatience).decode<Probe>();
        EXPECT_EQ(reply.text, "activated") << "the service bound its own socket instead of adopting ours";
        EXPECT_NE(reply.seq, supervisor.pid);
        connection.send(Probe{"exit"});
        // Without this wait the second call could reach the process that is still going down and
        // see the same pid.
        ended.waitUntil([](auto& e) { return e.has_value(); });
        EXPECT_EQ(ended.read([](auto& e) { return e; }), RichError::Kind::peerClosed);
        return reply.seq;
    };
    std::int64_t first = askPidThenStop();
    std::int64_t second = askPidThenStop();
    EXPECT_NE(first, second) << "the second connection did not start a new service process";

    ::kill(supervisor.pid, SIGTERM);
    // On SIGTERM the supervisor is expected to end in order, with exit code 0 and its socket file
    // removed.
    EXPECT_EQ(supervisor.wait(), 0);
    EXPECT_NE(::access(socketPath().c_str(), F_OK), 0);
}

} // namespace
