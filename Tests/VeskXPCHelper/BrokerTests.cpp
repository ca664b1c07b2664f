/*
 * Runs a real broker against clients and agent hosts that are real sessions, and checks what each
 * side receives, what stays queued or pending, and what is logged. Requests go from client to
 * broker to host and responses come back the same way; without a host they wait in a queue while
 * the application is launched. Broker state is read only on the broker's queue, through the
 * fixture's helpers. Since sessions run on their own queues, a case first waits for a message, an
 * event or a log line and then checks that nothing else happened. Time moves only when a case
 * advances the manual clock.
 */
#include "Tests/Support/CapturingLogSink.h"
#include "Tests/VeskXPCHelper/BrokerFixture.h"

#include "APIClient/Pinning/CertificatePinningURLSession.h"
#include "VTRStatsig/StatsigService.h"
#include "VeskXPCHelper/DiagnosticsSetUp.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/OperatingSystemVersion.h"
#include "Platform/OSLog/LogSink.h"
#include "Platform/XPC/RichError.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

using namespace brokertest;
using VeskXPC::HandshakeResponse;

namespace {

// Comparing sets instead of vectors leaves the order of arrival open. An id that occurs twice
// counts once, so callers that care about the number check it separately.
std::set<platform::UUID> idsOf(const std::vector<Request>& requests) {
    std::set<platform::UUID> ids;
    for (const auto& r : requests)
        ids.insert(r.id.rawValue);
    return ids;
}

/// What a unified-logging sink was handed, as "subsystem category message".
std::vector<std::string> described(const testsupport::CapturingLogSink& sink) {
    std::vector<std::string> lines;
    for (const auto& line : sink.lines())
        lines.push_back(line.subsystem + " " + line.category + " " + line.message);
    return lines;
}

} // namespace

TEST_F(BrokerTest, HandshakeAnswersByVersionOnlyWhenTheApplicationIsRegistered) {
    startBroker();
    Peer client(service);
    // Version 1 is the only one that succeeds. Lower values, zero and negatives included, tell the
    // client to update, while 2 says that the other side is the older one.
    const std::vector<std::pair<std::int64_t, HandshakeResponse>> table{
        {-3, HandshakeResponse::clientNeedsUpdate},
        {0, HandshakeResponse::clientNeedsUpdate},
        {1, HandshakeResponse::success},
        {2, HandshakeResponse::veskNeedsUpdate},
    };
    for (auto [version, expected] : table)
        EXPECT_EQ(client.handshake(version), expected) << "version " << version;
    waitForLogLine("[VeskXPCHelper] Received VeskXPC handshake request version=1");

    // Only the registration goes; the bundle stays on disk and the broker keeps running on the
    // same session. That even version 1 now fails shows that registration is looked up for each
    // handshake and comes before the version.
    fs::remove(applications / "ferne.desktop");
    for (auto [version, expected] : table)
        EXPECT_EQ(client.handshake(version), HandshakeResponse::veskUnavailable) << "version " << version;
}

TEST_F(BrokerTest, HandshakeWithoutContainingApplicationIsUnavailable) {
    // No directory above this one is an application, while the fixture's application is still
    // registered. The answer for the otherwise good version 1 therefore comes from the missing
    // container alone.
    startBroker(root.path() / "opt" / "helper");
    Peer client(service);
    EXPECT_EQ(client.handshake(1), HandshakeResponse::veskUnavailable);
}

TEST_F(BrokerTest, QueuedRequestsLaunchOnceAndAreRelayedInArrivalOrderToTheRequesterOnly) {
    startBroker();
    Peer client(service);
    Peer bystander(service);
    std::vector<Request> sent{echoRequest("a"), echoRequest("b"), echoRequest("c")};
    for (const auto& request : sent)
        client.send(request);
    waitForBroker([&] { return broker->queuedRequests().size() == 3; });
    EXPECT_TRUE(onBroker([&] { return broker->hasLaunchTask(); }));
    // The launch task reaches its sleep on the clock in its own time, so the count below means
    // something only after this wait.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(clock.sleeperCount(), 1u) << "one launch task for three requests";

    Peer host(service);
    host.send(VeskXPC::Connect{"device-42"});
    auto forwarded = host.waitFor<Request>(3);
    ASSERT_EQ(forwarded.size(), 3u);
    // Compares whole requests in order, so a changed field fails here as well as a swapped pair.
    EXPECT_EQ(forwarded, sent);
    EXPECT_FALSE(onBroker([&] { return broker->hasLaunchTask(); })) << "connect cancels the launch task";

    host.send(update(sent[0], "working"));
    host.send(finished(sent[0]));
    auto responses = client.waitFor<Response>(2);
    EXPECT_EQ(responses[0], update(sent[0], "working"));
    EXPECT_EQ(responses[1], finished(sent[0]));
    // An update leaves its request pending and a finish removes it: of the three requests, "b" and
    // "c" remain.
    waitForBroker([&] { return broker->pendingRequestCount() == 2; });

    // Besides testing a late answer, this message marks a point in time. Once its log line exists,
    // the broker has dealt with everything the host sent before it, so the message counts below
    // are final.
    host.send(update(sent[0], "too late"));
    waitForLogLine("[VeskXPCHelper] No pending destination for response id=" +
                   sent[0].id.rawValue.uuidString());
    EXPECT_EQ(bystander.messageCount(), 0u);
    EXPECT_EQ(client.messageCount(), 2u);

    // The host connected in time: advancing past the timeout fails nothing.
    clock.advance(VeskXPCHelper::launchTimeout * 2);
    // Still the two unanswered requests. Had the timeout outlived the connect, they would have
    // been failed and the log would hold the timeout line.
    EXPECT_EQ(onBroker([&] { return broker->pendingRequestCount(); }), 2u);
    auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[VeskXPCHelper] Ferne timed out before launch"), 0);
}

TEST_F(BrokerTest, ClientThatLeavesMakesTheHostCancelEachPendingRequest) {
    startBroker();
    Peer host(service);
    connectHost(host);

    std::vector<Request> sent{echoRequest("one"), echoRequest("two")};
    {
        // The inner scope ends the client's session. The wait before its end makes sure that both
        // requests are with the host, so they fill the first two places of its inbox.
        Peer client(service);
        for (const auto& request : sent)
            client.send(request);
        host.waitFor<Request>(2);
    }
    // The inbox is never emptied and waitFor decodes all of it as one type. With two requests
    // followed by two cancels it has to be read as raw values, and only entries from index 2 on
    // are decoded as cancels.
    auto cancels = host.waitFor<platform::coding::Value>(4);
    std::set<platform::UUID> cancelled;
    for (std::size_t i = 2; i < cancels.size(); ++i)
        cancelled.insert(
            platform::xpc::payload::decode<VeskXPC::CancelRequest>(cancels[i]).requestID.rawValue);
    EXPECT_EQ(cancelled, idsOf(sent));
    waitForBroker([&] { return broker->pendingRequestCount() == 0; });
}

TEST_F(BrokerTest, ARequestIDUsedAgainSendsEveryLaterResponseToTheLatestRequester) {
    startBroker();
    Peer host(service);
    connectHost(host);
    Peer first(service);
    Peer second(service);
    auto request = echoRequest("first");
    first.send(request);
    // The two clients use separate sessions, which have no order between them. Waiting here makes
    // the first use of the id the earlier one, so that "latest requester" is well defined.
    host.waitFor<Request>(1);
    // The copy keeps the request id and the agent session; only the content differs.
    auto again = request;
    again.content = Request::Content::echo("second", 2);
    second.send(again);
    host.waitFor<Request>(2);

    host.send(update(request, "working"));
    host.send(finished(request));
    auto responses = second.waitFor<Response>(2);
    EXPECT_EQ(responses[1], finished(request));
    EXPECT_EQ(first.messageCount(), 0u);
    // One finish brings the count to zero, so the second use replaced the first entry and did not
    // add another under the same id.
    waitForBroker([&] { return broker->pendingRequestCount() == 0; });
}

TEST_F(BrokerTest, AnErrorResponseIsRelayedUnchangedAndEndsTheRequest) {
    startBroker();
    Peer host(service);
    connectHost(host);
    Peer client(service);
    auto request = echoRequest("x");
    client.send(request);
    host.waitFor<Request>(1);

    const Response failed{request.id, request.agentSessionID,
                          Response::State::error(VeskXPCError::timeout())};
    // An error ends a request just as a finish does. The late update further down proves it: it
    // finds no destination, and the client's count stays at one.
    host.send(failed);
    EXPECT_EQ(client.waitFor<Response>(1)[0], failed);
    waitForBroker([&] { return broker->pendingRequestCount() == 0; });
    host.send(update(request, "too late"));
    waitForLogLine("[VeskXPCHelper] No pending destination for response id=" +
                   request.id.rawValue.uuidString());
    EXPECT_EQ(client.messageCount(), 1u);
}

TEST_F(BrokerTest, NoHostWithinTheTimeoutFailsWaitingRequestsThenANewRequestLaunchesAgain) {
    startBroker();
    Peer client(service);
    auto first = echoRequest("waiting");
    client.send(first);
    // The task must be asleep before time moves. If the clock advanced first, the task would
    // measure its timeout from the later time and the steps below would miss the limit.
    ASSERT_TRUE(clock.waitForSleepers(1));

    // Stops at 9.999 seconds, where the request must still be queued. The next millisecond reaches
    // exactly 10 seconds, which already counts as timed out.
    clock.advance(std::chrono::seconds(10) - std::chrono::milliseconds(1));
    EXPECT_EQ(onBroker([&] { return broker->queuedRequests().size(); }), 1u);
    clock.advance(std::chrono::milliseconds(1));
    auto responses = client.waitFor<Response>(1);
    EXPECT_EQ(responses[0].id, first.id);
    EXPECT_EQ(responses[0].agentSessionID, first.agentSessionID);
    EXPECT_EQ(connectionIssue(responses[0]), "Ferne timed out before launch");
    // The second request must find no launch task and an empty queue. Otherwise the task seen
    // after it could be the old one, and a second launch would not be proved.
    waitForBroker([&] { return !broker->hasLaunchTask() && broker->queuedRequests().empty(); });

    client.send(echoRequest("again"));
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_TRUE(onBroker([&] { return broker->hasLaunchTask(); }));
    // The application was opened once per launch (the started script appends a line).
    auto opens = [&] {
        // A marker that does not exist yet cannot be read and gives a count of 0, so this can be
        // called before the script has run.
        std::ifstream marker(openedMarker);
        std::string line;
        int count = 0;
        while (std::getline(marker, line))
            ++count;
        return count;
    };
    // The script runs in its own process and may write late, hence the polling. Its result is not
    // needed: if it gives up, the check below fails and shows the real count.
    testsupport::pollUntil([&] { return opens() >= 2; });
    EXPECT_EQ(opens(), 2);
}

TEST_F(BrokerTest, LaunchFailuresFailWaitingRequestsAtOnce) {
    // No containing application, or an application whose executable cannot run.
    for (bool outsideApplication : {true, false}) {
        SCOPED_TRACE(outsideApplication ? "outside an application" : "not executable");
        // Without the execute permission the open itself fails. The change stays on disk, so this
        // case has to come after the one that leaves the application alone.
        if (!outsideApplication)
            fs::permissions(app / "Contents" / "MacOS" / "Ferne",
                            fs::perms::owner_read | fs::perms::owner_write);
        startBroker(outsideApplication ? std::optional(root.path() / "opt" / "helper") : std::nullopt);
        Peer client(service);
        client.send(echoRequest("x"));
        // The clock is never advanced in this case, so an answer can only come from the failed
        // launch and not from its timeout. The zero sleepers below confirm that no timeout is left
        // running.
        auto responses = client.waitFor<Response>(1);
        EXPECT_EQ(connectionIssue(responses[0]), "Could not launch Ferne.");
        EXPECT_EQ(clock.sleeperCount(), 0u);
        // The next pass starts a broker under the same service name, so this one is released
        // first.
        broker.reset();
    }
}

TEST_F(BrokerTest, HostThatLeavesFailsEveryWaitingRequestAndClientsStayConnected) {
    startBroker();
    Peer client(service);
    // Held by pointer so that the host's session can be ended in the middle of the case while the
    // client's goes on.
    auto host = std::make_unique<Peer>(service);
    host->send(VeskXPC::Connect{"device"});
    waitForBroker([&] { return broker->veskSession().has_value(); });
    std::vector<Request> sent{echoRequest("p1"), echoRequest("p2")};
    for (const auto& request : sent)
        client.send(request);
    host->waitFor<Request>(2);

    host.reset();
    auto responses = client.waitFor<Response>(2);
    std::vector<Request> answered;
    for (const auto& response : responses) {
        EXPECT_EQ(connectionIssue(response), "Vesk session disconnected");
        // The responses are wrapped as requests just to pass them through idsOf; the content
        // chosen here is never looked at.
        answered.push_back(Request{response.id, response.agentSessionID, Request::Content::updateFerne()});
    }
    EXPECT_EQ(idsOf(answered), idsOf(sent));
    waitForBroker([&] { return !broker->veskSession() && broker->pendingRequestCount() == 0; });

    // Sent on the same client session, which shows that it survived the host's departure. With no
    // host left, the request is queued and starts a new launch.
    client.send(echoRequest("after"));
    waitForBroker([&] { return broker->hasLaunchTask() && broker->queuedRequests().size() == 1; });
}

TEST_F(BrokerTest, ResponsesFromAnotherSessionThanTheHostAreDropped) {
    startBroker();
    Peer client(service);
    Peer firstHost(service);
    Peer secondHost(service);
    firstHost.send(VeskXPC::Connect{"first"});
    auto request = echoRequest("x");
    client.send(request);
    // The request has to reach the first host before the second one connects; otherwise it could
    // be forwarded to the second, and the case would test something else.
    firstHost.waitFor<Request>(1);
    secondHost.send(VeskXPC::Connect{"second"}); // last connect wins

    firstHost.send(finished(request));
    client.send(VeskXPC::CancelRequest{request.id}); // no type the broker accepts from anyone
    waitForLogLine("[VeskXPCHelper] Received unknown message");
    // The first host is still connected and names a valid request id, but it is no longer the
    // host. Its finish must neither reach the client nor end the request, hence the pending count
    // of 1.
    EXPECT_EQ(client.messageCount(), 0u);
    EXPECT_EQ(onBroker([&] { return broker->pendingRequestCount(); }), 1u);
}

TEST_F(BrokerTest, NewerApplicationBuildEndsTheProcessBeforeAcceptingTheSession) {
    startBroker();
    {
        Peer before(service);
        EXPECT_EQ(before.handshake(1), HandshakeResponse::success);
    }
    // Changes the application under a running broker. The session above was accepted while both
    // timestamps were equal; from here on they differ by a day.
    writeFile(app / "Contents" / "Info.plist", testsupport::ferneInfoPlist("2026-12-02T10:00:00Z"));
    // Connecting is enough to trigger the check, as this peer sends nothing. The fixture's exit
    // hook records the status instead of ending the test process.
    Peer after(service);
    waitForLogLine(
        "[VeskXPCHelper] Terminating VeskXPCHelper process so launchd restarts it with the newer app build.");
    // The hook writes the statuses from the broker's side, so the test takes the same lock to read
    // them.
    std::lock_guard guard(exitMutex);
    EXPECT_EQ(exitStatuses, std::vector<int>{0});
}

TEST_F(BrokerTest, OnlyTwoPresentTimestampsThatDifferMakeANewerBuild) {
    const std::string newer = "2026-12-02T10:00:00Z";
    struct Case {
        std::optional<std::string> own;
        std::string applicationInfoPlist;
        bool newerBuild;
    };
    // In order: equal, different, none of the broker's own, none in the application, and one
    // stored as an integer. The last counts as absent because only a string is a timestamp,
    // although its digits name the later day.
    const Case cases[] = {
        {buildTimestamp, testsupport::ferneInfoPlist(buildTimestamp), false},
        {buildTimestamp, testsupport::ferneInfoPlist(newer), true},
        {std::nullopt, testsupport::ferneInfoPlist(newer), false},
        {buildTimestamp, testsupport::ferneInfoPlistWith(""), false},
        {buildTimestamp,
         testsupport::ferneInfoPlistWith("<key>VTRBuildTimestamp</key><integer>20261202</integer>"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own.value_or("(none)") + " against " + c.applicationInfoPlist);
        writeFile(app / "Contents" / "Info.plist", c.applicationInfoPlist);
        ownBuildTimestamp = c.own;
        // The fixture hands over the broker's own timestamp when a broker is started, so each case
        // needs a new broker after the value is changed.
        broker.reset();
        startBroker();
        EXPECT_EQ(onBroker([&] { return broker->shouldTerminateForNewerBuild(); }), c.newerBuild);
    }
}

TEST_F(BrokerTest, ContainingApplicationSearch) {
    startBroker();
    auto url = onBroker([&] { return broker->containingAppURL(); });
    EXPECT_EQ(url.path(), app.string());

    // A broker whose own bundle is an application is its own containing application.
    auto own = root.path() / "Own.app";
    // The directory must exist: the search passes over application paths with nothing at them.
    fs::create_directories(own);
    broker.reset();
    startBroker(own);
    EXPECT_EQ(onBroker([&] { return broker->containingAppURL(); }).path(), own.string());

    // A path that only looks like an application's, with nothing at it, is passed over.
    broker.reset();
    // The nearest name ending in ".app" is Missing.app, which was never created, so the search
    // goes on upwards and ends at Ferne.app.
    startBroker(app / "Contents" / "Missing.app" / "Helpers");
    EXPECT_EQ(onBroker([&] { return broker->containingAppURL(); }).path(), app.string());

    broker.reset();
    startBroker(root.path() / "nowhere");
    // The error is examined on the queue, where it is thrown.
    auto thrown = onBroker([&]() -> std::optional<std::pair<std::string, long>> {
        try {
            broker->containingAppURL();
            return std::nullopt;
        } catch (const platform::Error& error) {
            return std::pair(error.domain(), error.code());
        }
    });
    EXPECT_EQ(thrown, std::pair(std::string("NSCocoaErrorDomain"), 4L));
    // The same miss shows in three ways: containingAppURL throws, findContainingAppURL returns
    // nothing, and the build check answers false instead of letting the error through.
    EXPECT_FALSE(onBroker([&] { return broker->findContainingAppURL().has_value(); }));
    EXPECT_FALSE(onBroker([&] { return broker->shouldTerminateForNewerBuild(); }));
}

TEST_F(BrokerTest, AWaitingLaunchTaskDoesNotKeepTheBrokerAlive) {
    startBroker();
    Peer client(service);
    client.send(echoRequest("x"));
    ASSERT_TRUE(clock.waitForSleepers(1));
    std::weak_ptr<VeskXPCHelper> weak = broker;
    // Read before the release, since the task may end during it; a count taken afterwards could
    // already include that event, and the wait would then run to its deadline. The counter is
    // shared with the broker's hook, so it can still rise once the broker is gone.
    auto seen = eventCount();
    broker.reset();
    EXPECT_TRUE(weak.expired());
    // The task ends at once, without its timeout and while the clock it sleeps on still exists.
    EXPECT_TRUE(waitForEventAfter(seen, std::chrono::steady_clock::now() + kPatience));
}

TEST_F(BrokerTest, SecondStartAndOldSystemsCreateNoSecondListener) {
    startBroker();
    onBroker([&] { broker->start(); });
    waitForLogLine("[VeskXPCHelper] VeskXPCHelper listener already started serviceName=" +
                   std::string(service));

    broker.reset();
    // Just below the required 14.4. The override is process-wide and start has finished when
    // startBroker returns, so it can be taken back directly afterwards and does not leak into
    // other cases.
    platform::ProcessInfo::setOperatingSystemVersion(platform::OperatingSystemVersion{14, 3, 0});
    startBroker();
    platform::ProcessInfo::setOperatingSystemVersion(std::nullopt);
    EXPECT_FALSE(onBroker([&] { return broker->hasListener(); }));
    waitForLogLine(
        "[VeskXPCHelper] Skipping Vesk XPC helper startup because peer requirement APIs require macOS 14.4+");
}

TEST_F(BrokerTest, RoutingTriesHandshakeThenRequestThenResponse) {
    startBroker();
    Peer client(service);
    auto request = echoRequest("x");

    // A request that also holds an integer "version" is answered as a handshake, and not queued.
    auto asHandshake = platform::coding::encodeToValue(request);
    asHandshake.asObject().set("version", platform::coding::Value(std::int64_t{1}));
    auto reply = client.sendSync(asHandshake);
    EXPECT_EQ(reply.decode<HandshakeResponse>(), HandshakeResponse::success);
    EXPECT_TRUE(onBroker([&] { return broker->queuedRequests().empty(); }));

    // A message that is both a request and a response is a request.
    auto both = platform::coding::encodeToValue(request);
    // A request and a response share the id and agent session fields, so adding "state" is enough
    // to make this readable as both.
    both.asObject().set("state", platform::coding::encodeToValue(finished(request).state));
    client.send(both);
    waitForBroker([&] { return broker->queuedRequests().size() == 1; });
    EXPECT_EQ(onBroker([&] { return broker->queuedRequests()[0].request; }), request);

    // A message that is both a response and a connect is a response: its sender becomes no host.
    auto responseAndConnect = platform::coding::encodeToValue(finished(request));
    responseAndConnect.asObject().set("deviceID", platform::coding::Value(std::string("device")));
    client.send(responseAndConnect);
    waitForLogLine("[VeskXPCHelper] Received VeskXPC response type=Finished requestID=" +
                   request.id.rawValue.uuidString());
    EXPECT_FALSE(onBroker([&] { return broker->veskSession().has_value(); }));
}

TEST_F(BrokerTest, ConnectRecordsTheHostsDeviceIDForTheLogs) {
    startBroker();
    Peer host(service);
    host.send(VeskXPC::Connect{"device-42"});
    waitForBroker([&] { return broker->veskSession().has_value(); });
    auto calls = recorder->typeCalls();
    auto setUser = std::find_if(calls.begin(), calls.end(),
                                [](const auto& call) { return call.requirement == "setUser"; });
    // Stops the case here when no such call was recorded, because the lines below dereference the
    // iterator.
    ASSERT_NE(setUser, calls.end());
    EXPECT_FALSE(setUser->userIdentity.has_value());
    EXPECT_EQ(setUser->attributes, (Attributes{{"device_id", "device-42"}}));
}

TEST_F(BrokerTest, AClientThatLeavesBeforeTheHostConnectsHasItsQueuedRequestsDropped) {
    startBroker();
    Peer staying(service);
    auto dropped = echoRequest("dropped");
    auto kept = echoRequest("kept");
    {
        Peer leaving(service);
        leaving.send(dropped);
        // Fixes the queue order: "dropped" is in before "kept" is sent on the other session.
        waitForBroker([&] { return broker->queuedRequests().size() == 1; });
        staying.send(kept);
        waitForBroker([&] { return broker->queuedRequests().size() == 2; });
    }
    // The broker must have noticed the departure before a host connects, or it could still forward
    // the dropped request. One session left means that only the staying client remains.
    waitForBroker([&] { return broker->sessionCount() == 1; });

    Peer host(service);
    host.send(VeskXPC::Connect{"device"});
    // The dropped request was first in the queue, so it would be the first message here if it had
    // survived.
    EXPECT_EQ(host.waitFor<Request>(1)[0], kept);
}

TEST_F(BrokerTest, ARequestTheHostCannotTakeIsAnsweredWithAnErrorAtOnce) {
    startBroker();
    SilentPeer host(service); // takes no requests: its outgoing queue fills
    connectHost(host);

    Peer client(service);
    std::vector<Request> sent;
    // Twelve requests of 4 MiB each, 48 MiB in all, are meant to exceed what the socket and the
    // broker's queue hold for a host that does not read. The client may fill its own queue on the
    // way, so it sends with waiting.
    for (int i = 0; i < 12; ++i) {
        sent.push_back(echoRequest(std::string(4 << 20, 'x')));
        client.sendWhenThereIsRoom(sent.back());
    }
    auto answer = client.waitFor<Response>(1)[0];
    EXPECT_EQ(connectionIssue(answer), "Failed to forward request to Vesk");
    // Which request is refused depends on how much the buffers took before, so it is looked up by
    // the id in the answer.
    auto refused =
        std::find_if(sent.begin(), sent.end(), [&](const Request& r) { return r.id == answer.id; });
    ASSERT_NE(refused, sent.end());
    EXPECT_EQ(answer.agentSessionID, refused->agentSessionID);
    waitForLogLine("[VeskXPCHelper] Failed to forward request to Vesk");

    // The refused request is no longer pending: an answer to it has nowhere to go.
    host.send(finished(*refused));
    waitForLogLine("[VeskXPCHelper] No pending destination for response id=" +
                   refused->id.rawValue.uuidString());
}

TEST_F(BrokerTest, AClientThatDoesNotReadIsClosedAndItsRequestsCancelledAtTheHost) {
    startBroker();
    Peer host(service);
    connectHost(host);
    SilentPeer client(service);
    auto request = echoRequest("x");
    client.send(request);
    host.waitFor<Request>(1);

    // More updates than the broker queues for one session: it closes the session rather than drop
    // some of them and deliver the rest.
    auto big = update(request, std::string(4 << 20, 'u'));
    // The host's inbox holds one message, the request, until the cancel arrives as the second. The
    // loop ends then, as further updates would serve no purpose.
    for (int i = 0; i < 12 && host.messageCount() == 1; ++i)
        host.sendWhenThereIsRoom(big);
    auto received = host.waitFor<platform::coding::Value>(2);
    EXPECT_EQ(platform::xpc::payload::decode<VeskXPC::CancelRequest>(received[1]).requestID, request.id);
    // Data sent before the close is still in the socket and has to be read first. If the session
    // stayed open, the receive timeout would make this false instead of blocking for good.
    EXPECT_TRUE(client.readsToTheEnd());
    // The one remaining session is the host's: closing a client that does not read must not cost
    // the host its connection.
    waitForBroker([&] { return broker->pendingRequestCount() == 0 && broker->sessionCount() == 1; });
    // The failed send is an error with the send's own error attached.
    const auto entries = recorder->entries();
    const auto failure = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.text == "[VeskXPCHelper] Failed to send response";
    });
    ASSERT_NE(failure, entries.end());
    EXPECT_EQ(failure->level, LogLevel::error);
    EXPECT_TRUE(failure->error.has_value());
}

TEST_F(BrokerTest, AFailedOpenAfterTheHostConnectedFailsNothing) {
    // The open completes only when the test says so.
    std::mutex mutex;
    std::function<void(std::shared_ptr<const platform::Error>)> completeOpen;
    std::condition_variable opening;
    // Has to be set before the broker starts, because startBroker copies it into the environment.
    // The completion is kept here and not called, which holds the open unfinished while the host
    // connects.
    openApplication = [&](const platform::URL&, auto completion) {
        std::lock_guard guard(mutex);
        completeOpen = std::move(completion);
        opening.notify_all();
    };
    startBroker();
    Peer client(service);
    Peer host(service);
    auto request = echoRequest("x");
    client.send(request);
    {
        std::unique_lock lock(mutex);
        // The broker calls the open from another thread, so the completion is awaited and read
        // under the lock. Calling it before it was stored would call an empty function.
        ASSERT_TRUE(opening.wait_for(lock, kPatience, [&] { return completeOpen != nullptr; }));
    }
    host.send(VeskXPC::Connect{"device"});
    host.waitFor<Request>(1);

    auto seen = eventCount();
    // The same kind of failure answers waiting requests with an error when no host is there. Here
    // the request is already with the host, so it must stay pending and the client must hear
    // nothing.
    completeOpen(std::make_shared<platform::GenericError>("NSCocoaErrorDomain", 4, "gone"));
    ASSERT_TRUE(waitForEventAfter(seen, std::chrono::steady_clock::now() + kPatience)); // the task's end
    EXPECT_TRUE(onBroker([&] { return broker->veskSession().has_value(); }));
    EXPECT_EQ(onBroker([&] { return broker->pendingRequestCount(); }), 1u);
    EXPECT_EQ(client.messageCount(), 0u);
}

TEST_F(BrokerTest, DiagnosticsAreSetUpOnEveryStartBeforeAnyCheck) {
    startBroker();
    onBroker([&] { broker->start(); }); // a listener exists already
    // The fixture's hook counts the calls: one for the first start, and a second for the repeated
    // start that creates no listener. The start on the old system below makes it three, although
    // it is skipped.
    EXPECT_EQ(diagnosticsSetUps, 2);

    broker.reset();
    platform::ProcessInfo::setOperatingSystemVersion(platform::OperatingSystemVersion{14, 3, 0});
    startBroker();
    platform::ProcessInfo::setOperatingSystemVersion(std::nullopt);
    EXPECT_EQ(diagnosticsSetUps, 3);
}

TEST_F(BrokerTest, DiagnosticsSetUpEndsWithItsUnifiedLoggingLine) {
    auto capture = std::make_shared<testsupport::CapturingLogSink>();
    ::setenv("XDG_STATE_HOME", (root.path() / "state").c_str(), 1);
    ::setenv("FERNE_SPOOL_DIR", (root.path() / "spool").c_str(), 1);
    // The sink is process-wide, so it is in place just for the call and removed before the lines
    // are read.
    platform::oslog::setCurrentSink(capture);
    setUpBrokerDiagnostics();
    platform::oslog::setCurrentSink(nullptr);
    const auto lines = described(*capture);
    ASSERT_FALSE(lines.empty());
    // Only the last line is fixed; the set-up may log others before it.
    EXPECT_EQ(lines.back(), "com.veltra.ferne.local-agent-xpc-helper vesk-xpc XPCService loggers setup");
}

// The flag service takes a session only before it starts, and the logging set-up's first gate read
// starts it: the pinned session has to be there by then, or the flag traffic leaves unpinned.
TEST_F(BrokerTest, DiagnosticsSetUpStartsTheFlagClientOnThePinnedSession) {
    ::setenv("XDG_STATE_HOME", (root.path() / "state").c_str(), 1);
    ::setenv("FERNE_SPOOL_DIR", (root.path() / "spool").c_str(), 1);
    // The container is process-wide. It is reset before the override is registered and again after
    // use, so that this service does not reach other cases.
    platform::Container::shared().reset();
    std::vector<std::shared_ptr<platform::URLSession>> startedWith;
    auto environment = StatsigService::Environment::live();
    // Only the client factory of the live environment is replaced. It notes the session it was
    // given and returns no client.
    environment.makeClient = [&](std::string, platform::statsig::StatsigUser,
                                 platform::statsig::StatsigOptions options,
                                 platform::statsig::StatsigCompletion) {
        startedWith.push_back(options.urlSession);
        return std::shared_ptr<platform::statsig::StatsigClient>();
    };
    const auto service = std::make_shared<StatsigService>(std::move(environment));
    Container::statsigService().registerOverride([service] { return service; });
    setUpBrokerDiagnostics();
    service->startIfNeeded(); // in case nothing in the set-up read a gate
    platform::Container::shared().reset();
    // Exactly one start, whether a gate read in the set-up or the explicit call above caused it. A
    // service that had started earlier without the session would show up in the check below.
    ASSERT_EQ(startedWith.size(), 1u);
    ASSERT_TRUE(startedWith[0] && startedWith[0]->configuration().protocolClasses);
    EXPECT_EQ(startedWith[0]->configuration().protocolClasses->front(), certificatePinningURLProtocol());
}

TEST_F(BrokerTest, StartLogsItsBeginningAndItsEndAroundTheListener) {
    auto capture = std::make_shared<testsupport::CapturingLogSink>();
    platform::oslog::setCurrentSink(capture);
    startBroker();
    platform::oslog::setCurrentSink(nullptr);
    // Compares the complete list, so an additional line fails too. The fixture replaces the
    // diagnostics set-up with a counter, which is why no set-up line appears between these two.
    EXPECT_EQ(described(*capture),
              (std::vector<std::string>{
                  "com.veltra.ferne.local-agent-xpc-helper vesk-xpc XPCService start called",
                  "com.veltra.ferne.local-agent-xpc-helper vesk-xpc XPCService fully initialized",
              }));
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"[VeskXPCHelper] Creating VeskXPCHelper listener serviceName=" +
                                        std::string(service)}));
}

TEST_F(BrokerTest, ARelayedRequestLeavesOneLineForEachStep) {
    startBroker();
    Peer host(service);
    connectHost(host);
    Peer client(service);
    const auto request = echoRequest("hello");
    client.send(request);
    host.waitFor<Request>(1);
    host.send(update(request, "working"));
    host.send(finished(request));
    client.waitFor<Response>(2);

    const std::string id = request.id.rawValue.uuidString();
    // The client can hold the final response before the broker has logged sending it. Waiting for
    // that last line makes the list complete before it is collected.
    waitForLogLine("[VeskXPCHelper] Sending VeskXPC response type=Finished requestID=" + id);
    // Each step is a notice.
    std::vector<std::string> relayed;
    // Filtering by the request id leaves out lines about the listener and the host's connect. The
    // level becomes part of the text, so one comparison checks wording, level and order.
    for (const auto& entry : recorder->entries())
        if (entry.text.find(id) != std::string::npos)
            relayed.push_back((entry.level == LogLevel::notice ? "notice " : "not a notice ") + entry.text);
    EXPECT_EQ(relayed, (std::vector<std::string>{
                           "notice [VeskXPCHelper] Received VeskXPC request type=Echo requestID=" + id,
                           "notice [VeskXPCHelper] Sending VeskXPC request type=Echo requestID=" + id,
                           "notice [VeskXPCHelper] Received VeskXPC response type=Echo requestID=" + id,
                           "notice [VeskXPCHelper] Sending VeskXPC response type=Echo requestID=" + id,
                           "notice [VeskXPCHelper] Received VeskXPC response type=Finished requestID=" + id,
                           "notice [VeskXPCHelper] Sending VeskXPC response type=Finished requestID=" + id,
                       }));
}

// The broker is an actor: every entry point its header puts on the queue stops the process when
// called from anywhere else, instead of touching its state from two threads at once.
TEST_F(BrokerTest, EntryPointsCalledOffTheQueueStopTheProcess) {
    // The fixture has running threads, which a plain fork would not carry into the child. In this
    // style the child runs the test program again up to the call under test, with its own broker.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    startBroker();
    const Request request = echoRequest("off the queue");
    // Belongs to no session. That does not matter, because the queue check has to stop the process
    // before the argument is used.
    const platform::UUID someone;
    const std::vector<std::pair<const char*, std::function<void(VeskXPCHelper&)>>> table{
        {"start", [](VeskXPCHelper& b) { b.start(); }},
        {"forwardRequestToVesk", [&](VeskXPCHelper& b) { b.forwardRequestToVesk(request, someone); }},
        {"handleVeskResponse",
         [&](VeskXPCHelper& b) { b.handleVeskResponse(update(request, "x"), someone); }},
        {"cancelPendingRequests", [&](VeskXPCHelper& b) { b.cancelPendingRequests(someone); }},
        {"sendCancelRequestToVesk", [&](VeskXPCHelper& b) { b.sendCancelRequestToVesk(request.id); }},
        {"ensureVeskLaunch", [](VeskXPCHelper& b) { b.ensureVeskLaunch(); }},
        {"closeAllSessions", [](VeskXPCHelper& b) { b.closeAllSessions("off the queue"); }},
        {"send", [&](VeskXPCHelper& b) { b.send(update(request, "x"), someone); }},
        {"veskDidConnect", [&](VeskXPCHelper& b) { b.veskDidConnect(someone); }},
        {"sessionDidClose", [&](VeskXPCHelper& b) { b.sessionDidClose(someone); }},
        {"hasListener", [](VeskXPCHelper& b) { (void)b.hasListener(); }},
        {"listener", [](VeskXPCHelper& b) { (void)b.listener(); }},
        {"sessionCount", [](VeskXPCHelper& b) { (void)b.sessionCount(); }},
        {"veskSession", [](VeskXPCHelper& b) { (void)b.veskSession(); }},
        {"pendingRequestCount", [](VeskXPCHelper& b) { (void)b.pendingRequestCount(); }},
        {"queuedRequests", [](VeskXPCHelper& b) { (void)b.queuedRequests(); }},
        {"hasLaunchTask", [](VeskXPCHelper& b) { (void)b.hasLaunchTask(); }},
    };
    // Each call dies in its own child process, so the broker in this process stays usable for the
    // next entry. The expected text ties the death to the queue check and not to some other crash.
    for (const auto& [name, call] : table)
        EXPECT_DEATH(call(*broker), "ran outside its serial queue") << name;
}
