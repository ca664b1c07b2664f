// Sessions between this process (the service) and separate client processes over real sockets.

#include "Tests/XPC/Probe.h"
#include "Tests/XPC/XPCTestSupport.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/XPC/IOExecutor.h"
#include "Platform/XPC/Listener.h"
#include "Platform/XPC/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace platform::xpc;
using namespace xpctest;

namespace {

/// A listener in this process that records what its sessions see.
class SessionTest : public RuntimeDirectoryTest {
protected:
    // What one accepted session saw. accept adds to records and to sessions in the same call on
    // the queue, so one index fits both.
    struct SessionRecord {
        PeerCredentials peer;
        // A list, so that a second cancellation would be seen and not hidden by the first.
        std::vector<RichError::Kind> cancellations;
        // Starts at 0, so the first message of a sequence has to carry 1.
        std::int64_t lastSeq = 0;
        bool inOrder = true;
        int undecodable = 0;
        int hellos = 0;
    };

    platform::SerialQueue queue{"xpc-session-test"};
    std::unique_ptr<Listener> listener;
    std::vector<std::shared_ptr<Session>> sessions; // the queue's
    // Written by handlers on the queue while the test's thread reads it or waits for a change.
    Recorder<std::vector<SessionRecord>> records;

    // Every session ends, and its cancellation has run, before the recorder goes away.
    void TearDown() override {
        // The listener goes first, so that no new session can be added while the known ones are
        // being cancelled.
        listener.reset();
        queue.sync([&] {
            for (auto& session : sessions)
                session->cancel();
        });
        // The cancellation handlers write to records through this object. With no sessions at all
        // the condition holds at once, because all_of is true for an empty list.
        records.waitUntil([](auto& all) {
            return std::all_of(all.begin(), all.end(), [](auto& r) { return !r.cancellations.empty(); });
        });
        RuntimeDirectoryTest::TearDown();
    }

    void startListener(Limits limits = {}, PeerCheck check = {}) {
        listener = std::make_unique<Listener>(
            kService, queue, [this](IncomingSessionRequest& request) { return accept(request); }, limits);
        // The check has to be in place before activate; setting one on an active listener throws.
        if (check)
            listener->setPeerCheck(std::move(check));
        listener->activate();
    }

    IncomingSessionRequest::Decision accept(IncomingSessionRequest& request) {
        EXPECT_TRUE(queue.isCurrent());
        // The record is added before the request is accepted, so both handlers find their slot
        // from the first call on. They keep the index and not a reference, because the vector may
        // move its elements as it grows.
        std::size_t index = records.update([&](auto& all) {
            all.push_back({request.peer()});
            return all.size() - 1;
        });
        auto [decision, session] = request.accept(
            [this, index](const ReceivedMessage& message) { return handle(index, message); },
            [this, index](const RichError& error) {
                EXPECT_TRUE(queue.isCurrent());
                records.update([&](auto& all) { all[index].cancellations.push_back(error.kind()); });
            });
        sessions.push_back(session);
        return decision;
    }

    // Plays the service's part, chosen by op: "seq" is checked and counted, "count" is answered
    // with the last number, "echo" is sent back and "hello" is counted. An empty result means that
    // no reply is sent.
    std::optional<EncodedMessage> handle(std::size_t index, const ReceivedMessage& message) {
        EXPECT_TRUE(queue.isCurrent());
        Probe probe;
        try {
            probe = message.decode<Probe>();
        } catch (const platform::coding::DecodingError&) {
            // A message that is no Probe is only counted; the session goes on.
            records.update([&](auto& all) { ++all[index].undecodable; });
            return std::nullopt;
        }
        if (probe.op == "seq") {
            records.update([&](auto& all) {
                auto& r = all[index];
                // Once false it stays false: after 4, a 6 breaks the order, and the 7 that follows
                // does not mend it.
                r.inOrder = r.inOrder && probe.seq == r.lastSeq + 1;
                r.lastSeq = probe.seq;
            });
            return std::nullopt;
        }
        if (probe.op == "count")
            return Probe{"count", records.read([&](auto& all) {
                             // One number answers both questions: the peer gets the last seq when
                             // all came in order, and -1 otherwise.
                             return all[index].inOrder ? all[index].lastSeq : -1;
                         })};
        if (probe.op == "echo")
            return probe;
        if (probe.op == "hello")
            records.update([&](auto& all) { ++all[index].hellos; });
        return std::nullopt;
    }

    // Finds a session by the pid in its peer credentials. It has to wait, because a started
    // process connects some time later. A peer that is refused gets no record, so this is of use
    // only for peers that are admitted.
    std::size_t sessionOf(pid_t pid) {
        std::size_t index = 0;
        records.waitUntil([&](auto& all) {
            for (std::size_t i = 0; i < all.size(); ++i)
                if (all[i].peer.pid == pid) {
                    index = i;
                    return true;
                }
            return false;
        });
        return index;
    }

    // Returns a copy, which the caller can compare while the queue goes on writing.
    std::vector<RichError::Kind> cancellationsOf(std::size_t index) {
        return records.read([&](auto& all) { return all[index].cancellations; });
    }

    void waitForCancellation(std::size_t index) {
        records.waitUntil([&](auto& all) { return !all[index].cancellations.empty(); });
    }
};

TEST_F(SessionTest, DeliversTenThousandMessagesInOrderAndAnswersSynchronously) {
    Limits limits;
    limits.maxPendingIncoming = 8; // the reader pauses and resumes many times on the way
    startListener(limits);
    // The exit code is available only after the peer has ended, so this session is recorded first
    // and is all[0] below.
    EXPECT_EQ(runPeer({"ordered", "10000"}), 0);
    EXPECT_EQ(runPeer({"sync"}), 0);
    // A message the handler does not answer gets no reply: the sender's wait times out.
    EXPECT_EQ(runPeer({"timeout"}), 0);
    records.read([](auto& all) {
        // Leaves the lambda when there is no record, before all[0] is read.
        ASSERT_GE(all.size(), 1u);
        EXPECT_EQ(all[0].lastSeq, 10000);
        EXPECT_TRUE(all[0].inOrder);
    });
}

TEST_F(SessionTest, ReadsOnThroughABurstLargerThanOneRead) {
    startListener();
    EXPECT_EQ(runPeer({"raw", "burst"}), 0);
}

TEST_F(SessionTest, CancellationRunsOnceWhateverEndsTheSession) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool kill;
        RichError::Kind reason;
    };
    // A killed process has its socket closed by the kernel, so a crash gives the same reason as an
    // orderly close. Only broken framing is reported as a protocol violation.
    const Case cases[] = {
        {"peer closes", {"close"}, false, RichError::Kind::peerClosed},
        {"peer crashes", {"hold"}, true, RichError::Kind::peerClosed},
        {"framing violation", {"raw", "garbage"}, false, RichError::Kind::protocolViolation},
    };
    startListener();
    for (const Case& c : cases) {
        Peer peer = startPeer(c.args);
        std::size_t index = sessionOf(peer.pid);
        if (c.kill) {
            // Waits for the first message, so that the kill hits a session that is in use and not
            // a process that is still starting.
            records.waitUntil([&](auto& all) { return all[index].hellos == 1; });
            ::kill(peer.pid, SIGKILL);
        }
        peer.wait();
        waitForCancellation(index);
        // Another full session later: by then a second cancellation would have been delivered.
        EXPECT_EQ(runPeer({"sync"}), 0) << c.name;
        // The whole list is compared, so a missing, a wrong and a repeated cancellation all fail.
        EXPECT_EQ(cancellationsOf(index), std::vector<RichError::Kind>{c.reason}) << c.name;
    }
}

TEST_F(SessionTest, HostileInputClosesOnlyTheOffendingSession) {
    startListener();
    // This session stays open through the whole test. Each exchange after a bad peer shows that
    // the service still serves it.
    Peer good = startPeer({"hold"});
    std::size_t goodIndex = sessionOf(good.pid);
    EXPECT_EQ(good.exchange("go"), "ok");

    for (const char* kind : {"oversize", "truncated", "garbage", "deep", "reply"}) {
        Peer bad = startPeer({"raw", kind});
        std::size_t index = sessionOf(bad.pid);
        // The bad peer exits with 0 once it has seen the server close the connection.
        EXPECT_EQ(bad.wait(), 0) << kind << ": the server did not close the session";
        waitForCancellation(index);
        EXPECT_EQ(cancellationsOf(index), std::vector<RichError::Kind>{RichError::Kind::protocolViolation})
            << kind;
        EXPECT_EQ(good.exchange("go"), "ok") << "after " << kind;
    }

    // A payload that is no tree is a message of no kind; the session stays open.
    Peer odd = startPeer({"raw", "notatree"});
    std::size_t oddIndex = sessionOf(odd.pid);
    EXPECT_EQ(odd.wait(), 0);
    records.read([&](auto& all) { EXPECT_EQ(all[oddIndex].undecodable, 1); });

    // Checked before closeInput, which lets the good peer finish and so ends its session in the
    // ordinary way.
    EXPECT_TRUE(cancellationsOf(goodIndex).empty());
    good.closeInput();
    EXPECT_EQ(good.wait(), 0);
}

TEST_F(SessionTest, RefusesAnotherUser) {
    startListener();
    // The runtime directory (0700) alone would keep the other user out; open it and the socket so
    // that the kernel lets the connect through and the listener's own uid check must refuse it.
    ASSERT_EQ(::chmod(runtimeDirectory.c_str(), 0711), 0);
    // Connecting to a Unix socket needs write permission on its file and search permission on its
    // folder. The 0711 above gives other users just that search right, without letting them list
    // the folder.
    ASSERT_EQ(::chmod(listener->socketPath().c_str(), 0666), 0);
    Peer stranger = startPeer({"sync"}, /*asUser=*/65534);
    EXPECT_EQ(stranger.wait(), 3) << "expected the session to be closed without a reply";
    EXPECT_EQ(runPeer({"sync"}), 0);
    // The stranger left no record, because accept was never called for it.
    records.read([](auto& all) {
        for (auto& r : all)
            EXPECT_EQ(r.peer.uid, ::geteuid());
    });
}

TEST_F(SessionTest, PeerCheckSeesThePeerBeforeTheHandler) {
    Recorder<std::vector<PeerCredentials>> checked;
    startListener({}, [&](const PeerCredentials& peer) {
        checked.update([&](auto& all) { all.push_back(peer); });
        return false;
    });
    Peer refused = startPeer({"sync"});
    pid_t pid = refused.pid;
    // Once the peer has ended with a refusal, its check has run and the list can be read.
    EXPECT_EQ(refused.wait(), 3);
    checked.read([&](auto& all) {
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].pid, pid);
        EXPECT_EQ(all[0].uid, ::geteuid());
    });
    // The check said no, so the accept handler was not called and nothing was recorded.
    EXPECT_TRUE(records.read([](auto& all) { return all.empty(); }));
}

TEST_F(SessionTest, OpenSessionsAreServedWhileANewPeerIsBeingChecked) {
    // The test sets holdNext and released; the check sets holding. Each side waits for the other's
    // flag, so the order of events does not depend on timing.
    struct Gate {
        bool holdNext = false;
        bool holding = false;
        bool released = false;
    };
    Recorder<Gate> gate;
    // Holds the check of the next peer until the test releases it, the way the first verification
    // of a large executable takes its time.
    startListener({}, [&](const PeerCredentials&) {
        // Reading and clearing holdNext in one update means that exactly one peer is held. The
        // established peer comes while it is still false and passes straight through.
        bool hold = gate.update([](Gate& g) {
            g.holding = std::exchange(g.holdNext, false);
            return g.holding;
        });
        if (hold)
            gate.waitUntil([](Gate& g) { return g.released; });
        return true;
    });
    Peer established = startPeer({"hold"});
    // Called only for its wait: the first peer must be admitted before the gate is armed, or it
    // would be the one held.
    sessionOf(established.pid);
    EXPECT_EQ(established.exchange("go"), "ok");

    gate.update([](Gate& g) { g.holdNext = true; });
    Peer newcomer = startPeer({"sync"});
    // Until the check is known to be waiting, a quick answer to the open session would prove
    // nothing.
    gate.waitUntil([](Gate& g) { return g.holding; });
    EXPECT_EQ(established.exchange("go"), "ok") << "the pending check held up an open session";
    EXPECT_EQ(established.exchange("go"), "ok");

    // The condition is tested again after this update, and the held check returns true.
    gate.update([](Gate& g) { g.released = true; });
    EXPECT_EQ(newcomer.wait(), 0) << "the checked peer was not admitted";
    established.closeInput();
    EXPECT_EQ(established.wait(), 0);
}

TEST_F(SessionTest, SendFailsOnceAPeerStopsReading) {
    Limits limits;
    // A small limit fills quickly: with messages of 64 KiB, about 16 of them reach 1 MiB, besides
    // what the socket takes.
    limits.maxOutgoingBytes = 1 << 20;
    startListener(limits);
    Peer staller = startPeer({"stall"});
    std::size_t index = sessionOf(staller.pid);
    // The vector belongs to the queue, so the pointer is copied there. The sends below then come
    // from the test's thread.
    auto session = queue.sync([&] { return sessions[index]; });
    Probe big{"big", 0, std::string(64 * 1024, 'x')};
    std::optional<RichError::Kind> failure;
    // The bound stops the loop if the limit never takes effect: 10,000 messages would be 625 MiB.
    // In that case failure stays empty and the comparison below fails.
    for (int i = 0; i < 10000 && !failure; ++i) {
        try {
            session->send(big);
        } catch (const RichError& error) {
            failure = error.kind();
        }
    }
    EXPECT_EQ(failure, RichError::Kind::sendQueueFull);
    ::kill(staller.pid, SIGKILL);
    staller.wait();
    waitForCancellation(index);
}

// The documented bound: about 32 MiB of frames wait for a peer that does not read (what its socket
// already took aside); the next send fails.
TEST_F(SessionTest, SendQueuesUpToThirtyTwoMebibytesForAPeerThatDoesNotRead) {
    startListener();
    Peer staller = startPeer({"stall"});
    std::size_t index = sessionOf(staller.pid);
    auto session = queue.sync([&] { return sessions[index]; });
    const Probe big{"big", 0, std::string(1 << 20, 'x')};
    int accepted = 0;
    std::optional<RichError::Kind> failure;
    // 200 messages are far more than the queue may take, so the loop ends even if no send fails.
    while (accepted < 200 && !failure) {
        try {
            session->send(big);
            ++accepted;
        } catch (const RichError& error) {
            failure = error.kind();
        }
    }
    EXPECT_EQ(failure, RichError::Kind::sendQueueFull);
    // Each frame is a little larger than 1 MiB, since the header and the other fields come on top
    // of the text. So 31 fit into 32 MiB and a 32nd does not. The upper bound leaves room for what
    // the socket already took.
    EXPECT_GE(accepted, 31) << "messages of 1 MiB taken before the queue was full";
    EXPECT_LE(accepted, 36) << "messages of 1 MiB taken before the queue was full";
    ::kill(staller.pid, SIGKILL);
    staller.wait();
    waitForCancellation(index);
}

TEST_F(SessionTest, SendRefusesAMessageLargerThanAFrameAndTheSessionGoesOn) {
    Limits limits;
    limits.maxFrameSize = 64 * 1024;
    startListener(limits);
    Peer peer = startPeer({"hold"});
    std::size_t index = sessionOf(peer.pid);
    auto session = queue.sync([&] { return sessions[index]; });
    try {
        // The text alone is as long as the largest frame, so the encoded message with its other
        // fields is bound to exceed it.
        session->send(Probe{"big", 0, std::string(64 * 1024, 'x')});
        ADD_FAILURE() << "a message larger than a frame was sent";
    } catch (const RichError& error) {
        EXPECT_EQ(error.kind(), RichError::Kind::encodingFailed);
    }
    // The refused message must leave nothing behind in the stream, or the next exchange with the
    // peer would break.
    EXPECT_EQ(peer.exchange("go"), "ok");
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);
}

// A service whose queue runs on the I/O thread: its sends wait for one flush per peer, and a reader
// that falls behind fills the socket, after which the rest follows as it reads, whole and in order.
using IOThreadSendTest = RuntimeDirectoryTest;

TEST_F(IOThreadSendTest, SendsPastAFullSocketArriveWholeAndInOrder) {
    constexpr int count = 200;
    platform::SerialQueue service{"xpc-io-thread-service", ioExecutor()};
    Recorder<std::shared_ptr<Session>> accepted;
    Listener listener(
        kService, service, [&](IncomingSessionRequest& request) -> IncomingSessionRequest::Decision {
            auto [decision, session] = request.accept(
                [](const ReceivedMessage&) -> std::optional<EncodedMessage> { return std::nullopt; },
                [](const RichError&) {});
            // Hands the session from the service's queue to the test's thread.
            accepted.update([&](auto& value) { value = session; });
            return decision;
        });
    listener.activate();

    struct Arrivals {
        std::int64_t lastSeq = 0;
        bool intact = true;
    };
    Recorder<Arrivals> arrivals;
    platform::SerialQueue client{"xpc-io-thread-client"};
    Limits slowReader;
    // The reader stops taking bytes once two messages wait for the handler, which lets the socket
    // fill up.
    slowReader.maxPendingIncoming = 2;
    Connection connection(
        kService, client,
        [&](const ReceivedMessage& message) -> std::optional<EncodedMessage> {
            Probe probe;
            try {
                probe = message.decode<Probe>();
            } catch (const platform::coding::DecodingError&) {
                // No valid message carries -1, so this fails the check of the sequence below.
                probe.seq = -1; // a frame that was not written whole
            }
            arrivals.update([&](Arrivals& a) {
                // The letter follows from the number: 1 gives b, 25 gives z and 26 gives a. A
                // piece of a neighbouring message inside this one would show as a wrong letter.
                const char fill = static_cast<char>('a' + probe.seq % 26);
                // Stays false after the first fault, whether it is a gap, a missing text or a
                // changed one.
                a.intact = a.intact && probe.seq == a.lastSeq + 1 && probe.text &&
                           *probe.text == std::string(64 * 1024, fill);
                a.lastSeq = probe.seq;
            });
            return std::nullopt;
        },
        {}, slowReader);
    // The client's constructor may return before the service has accepted, and the sends need the
    // service's session.
    accepted.waitUntil([](auto& session) { return session != nullptr; });
    auto session = accepted.read([](auto& value) { return value; });

    // This block occupies the I/O thread until its last send, so nothing can be flushed from there
    // meanwhile. The 200 messages of 64 KiB, about 12.5 MiB, have to wait in the session, which
    // the default limit of about 32 MiB allows.
    service.dispatch([&] {
        for (int seq = 1; seq <= count; ++seq)
            session->send(Probe{"seq", seq, std::string(64 * 1024, static_cast<char>('a' + seq % 26))});
    });
    // Also ends on the first fault, because after a lost message the count might never be reached.
    arrivals.waitUntil([](Arrivals& a) { return a.lastSeq == count || !a.intact; });
    EXPECT_TRUE(arrivals.read([](Arrivals& a) { return a.intact; }));
    connection.cancel();
    // Both ends are cancelled while the recorders and queues that the handlers use still exist.
    service.sync([&] { session->cancel(); });
}

// The I/O thread reads every reply, so a sendSync made there could only time out while every
// session stalls; it stops the process instead, naming the caller. The service answers at once:
// a call let through waits out its whole timeout and fails with it, not with this message.
using IOThreadSendSyncDeathTest = RuntimeDirectoryTest;

void sendSyncFromAQueueOnTheIOThread() {
    // The service has a queue of its own off the I/O thread, so only the client's side breaks the
    // rule.
    platform::SerialQueue service{"xpc-send-sync-service"};
    std::shared_ptr<Session> served; // the service queue's
    Listener listener(kService, service, [&](IncomingSessionRequest& request) {
        auto [decision, session] = request.accept(
            [](const ReceivedMessage& message) -> std::optional<EncodedMessage> {
                return EncodedMessage(message.decode<Probe>());
            },
            [](const RichError&) {});
        served = session;
        return decision;
    });
    listener.activate();
    platform::SerialQueue onIOThread{"xpc-send-sync-client", ioExecutor()};
    Connection connection(kService, onIOThread);
    // sync runs the block on the client's queue, and that queue runs on the I/O thread, so the
    // call to sendSync is made there.
    onIOThread.sync([&] { connection.sendSync(Probe{"echo", 1}, kPatience); });
}

TEST_F(IOThreadSendSyncDeathTest, SendSyncOnTheIOThreadStopsTheProcess) {
    // The threadsafe style starts the test program afresh for the child. A plain fork would copy
    // only the calling thread, while I/O threads may already be running from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // If sendSync returns, the child exits with 0, which does not count as a death. A death with
    // another message fails as well.
    EXPECT_DEATH(
        {
            sendSyncFromAQueueOnTheIOThread();
            std::exit(0);
        },
        "called sendSync on the IPC I/O thread");
}

} // namespace
