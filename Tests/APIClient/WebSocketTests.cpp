// The WebSocket connection and its typed JSON client: the wire behaviour against a local TLS
// WebSocket server pinned like the backend, and the connection's state machine over a scripted task.
// The calls awaited here are made before their co_await: g++ 12 destroys the temporaries of a call
// inside one twice.

#include "Tests/Support/FlagServer.h"
#include "Tests/Support/PinnedFlagSession.h"
#include "Tests/Support/RemoteConfigStandIn.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/TestWebSocketServer.h"

#include "APIClient/Transport/SessionConfiguration.h"
#include "APIClient/WebSocket/AnyWebSocket.h"
#include "APIClient/WebSocket/DefaultJSONWebSocketClient.h"
#include "APIClient/WebSocket/DefaultWebSocket.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/URLLoading/FailingURLResponseError.h"
#include "Platform/URLLoading/URLLoadingThread.h"
#include "Platform/URLLoading/URLSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::Data;
using platform::URLRequest;
using testsupport::TestWebSocketServer;
using Opcode = TestWebSocketServer::Frame::Opcode;
using vtr::WebSocketError;

// The optional member makes "{}" a valid message with no text, while a text of the wrong type,
// such as 5, fails to decode. The tests use both.
struct Greeting {
    std::optional<std::string> text;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("text", &Greeting::text));
    }
    friend bool operator==(const Greeting&, const Greeting&) = default;
};

// For callbacks that do their work as ordinary functions but still have to return something
// awaitable.
platform::Awaitable<void> finished() {
    co_return;
}

std::string textOf(const Data& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

/// Runs `body` as a task and waits for it, at most `timeout`.
template <typename F>
auto run(F body, std::chrono::milliseconds timeout = 30s) {
    // The body may capture the caller's locals by reference, because this function does not return
    // before the task has ended.
    auto task = platform::spawn(std::move(body));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!task.isFinished()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // After the timeout the task is only asked to stop; the blocking call below still
            // waits for it, so a body has to react to cancellation for the test to move on.
            task.cancel();
            ADD_FAILURE() << "the task did not end in time";
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Hands on the body's result or rethrows its error, which thrownBy builds on.
    return task.blockingValue();
}

/// Polls `done` until it holds, at most `timeout`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it gets at least one look even with a
    // timeout of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A timeout is only reported to the caller, not recorded as a failure, so each use has
            // to check the result.
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Returns the error of type E that ended the body. Another standard exception fails the test here,
// and a body that ends normally gives nullopt, which then fails the caller's comparison. The error
// is copied as an E, so the details of a derived type are lost.
template <typename E, typename F>
std::optional<E> thrownBy(F body) {
    try {
        run(std::move(body));
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    return std::nullopt;
}

// Gives each test a running TLS server, trust in its root, a remote configuration the test can
// change, and a log whose entries can be read back. The connections that tests make take their
// settings from here.
class WebSocketEnvironment : public testing::Test {
protected:
    void SetUp() override {
        vtr::testhooks::programRecorder()->clear();
        // The pins of the process hold the flag servers' root; the anchors file trusts it.
        testsupport::pinnedFlagSession(directory_.path());
        anchors_ = (directory_.path() / "flag-root.pem").string();
        vtr::Container::remoteConfigManager().registerOverride([service = config_] {
            return std::make_shared<vtr::RemoteConfigManager<vtr::StatsigRemoteConfig>>(service);
        });
        server_.start();
    }
    // The container is shared across the process, so it is reset after each test to keep this
    // fixture's override from reaching the next one.
    void TearDown() override {
        server_.stop();
        platform::Container::shared().reset();
    }

    // Tests that need other trusted roots pass their own file; the rest trust the flag server's
    // root.
    platform::URLSessionConfiguration configuration(std::optional<std::string> anchors = std::nullopt) const {
        auto configuration = vtr::apiClientConfiguration({}, platform::Duration::seconds(3600));
        configuration.additionalTrustedCertificatesFile = anchors ? *anchors : anchors_;
        return configuration;
    }
    URLRequest request(const std::string& url) const {
        URLRequest request(*platform::URL::fromString(url));
        // A header the caller sets must survive the upgrade; the first test looks for this value
        // at the server.
        request.setValue("test-agent", "Origin");
        return request;
    }
    template <typename Element = Greeting>
    std::shared_ptr<vtr::DefaultWebSocket<Element>>
    connection(std::shared_ptr<platform::Clock> clock = nullptr,
               std::optional<std::string> anchors = std::nullopt) const {
        vtr::DefaultWebSocketBase::Dependencies dependencies;
        dependencies.clock = std::move(clock);
        // The 50 ms is the ping interval, the unit in which the tests with a manual clock count
        // their steps.
        return vtr::DefaultWebSocket<Element>::make(log_, platform::coding::JSONDecoder(),
                                                    configuration(anchors),
                                                    platform::Duration::milliseconds(50), dependencies);
    }
    // Matches by the start of the text, so one call finds records that differ only in their
    // endings.
    static std::vector<vtr::testhooks::RecordedEntry> records(std::string_view prefix) {
        return vtr::testhooks::programRecorder()->entriesOn("websocket-tests", prefix);
    }

    testsupport::TemporaryDirectory directory_;
    std::string anchors_;
    std::shared_ptr<testsupport::RemoteConfigStandIn> config_ =
        std::make_shared<testsupport::RemoteConfigStandIn>();
    TestWebSocketServer server_{testsupport::flagServerPKI().leaf,
                                {testsupport::flagServerPKI().intermediate.certificate,
                                 testsupport::flagServerPKI().root.certificate}};
    // Made after the recording back-end: a log keeps the back-ends it was made with.
    vtr::Log log_ = (vtr::testhooks::programRecorder(), vtr::Log("websocket-tests"));
};

using WebSocketWire = WebSocketEnvironment;

TEST_F(WebSocketWire, DeliversDecodedMessagesSkipsUndecodableOnesAndEndsWithThePeersCloseCode) {
    auto webSocket = connection();
    run([&]() -> platform::Awaitable<void> {
        auto awaiting1 = webSocket->stream(request(server_.url("/ws?token=secret")));
        auto stream = co_await std::move(awaiting1);
        // Everything is pushed before the first read, so the messages have to wait in the stream.
        // The first decodes to an empty Greeting, the second has a text of the wrong type and is
        // skipped, and the third shows that binary frames are decoded as JSON too.
        server_.pushText("{}");
        server_.pushText("{\"text\":5}");
        server_.pushBinary("{\"text\":\"bytes\"}");
        // The close must not overtake the messages before it: it surfaces only on the third read.
        server_.closeConnection(1001, "going away");
        auto iterator = stream.makeAsyncIterator();
        auto first = co_await iterator.next();
        EXPECT_EQ(first->first, Greeting{});
        // Each element pairs the decoded value with the raw bytes it came from.
        EXPECT_EQ(first->second, Data({'{', '}'}));
        auto second = co_await iterator.next();
        EXPECT_EQ(second->first.text, "bytes");
        try {
            co_await iterator.next();
            ADD_FAILURE() << "the sequence went on after the close";
        } catch (const WebSocketError& error) {
            EXPECT_EQ(error, WebSocketError::closed(1001));
        }
    });
    // One record for the message that does not decode, one for the receive that met the close.
    const auto decodeRecords = records("Encountered error when trying to decode ");
    // ASSERT because the lines below index into the records.
    ASSERT_EQ(decodeRecords.size(), 2u);
    EXPECT_EQ(decodeRecords[0].text, "Encountered error when trying to decode Greeting, continuing");
    EXPECT_EQ(decodeRecords[0].level, vtr::LogLevel::info);
    EXPECT_TRUE(decodeRecords[0].error.has_value());
    EXPECT_EQ(server_.lastUpgradeRequest()["origin"], "test-agent");

    // Idle again: the object opens a new connection.
    run([&]() -> platform::Awaitable<void> {
        auto awaiting2 = webSocket->stream(request(server_.url("/ws")));
        auto stream = co_await std::move(awaiting2);
        server_.pushText("{\"text\":\"again\"}");
        auto iterator = stream.makeAsyncIterator();
        EXPECT_EQ((co_await iterator.next())->first.text, "again");
    });
    // One upgrade for each of the two streams: the second did not reuse the closed connection.
    EXPECT_EQ(server_.upgradeCount(), 2);
}

TEST_F(WebSocketWire, AnUpgradeRefusedWithAStatusThrowsAnErrorHoldingTheResponse) {
    server_.refuseUpgrades(403);
    auto webSocket = connection();
    const auto error = thrownBy<platform::FailingURLResponseError>([&]() -> platform::Awaitable<void> {
        // The query carries a marker, so the end of the test can check that it does not leak into
        // the error text.
        auto awaiting3 = webSocket->stream(request(server_.url("/ws?token=secret")));
        co_await std::move(awaiting3);
    });
    ASSERT_TRUE(error);
    // The error looks like an ordinary bad-server-response URL error by domain and code; the
    // refusal's status is found only in the response it carries.
    EXPECT_EQ(error->domain(), platform::NSURLErrorDomain);
    EXPECT_EQ(error->code(), platform::URLError::badServerResponse);
    const auto* response = platform::asHTTPResponse(error->failingURLResponse());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->statusCode(), 403);
    // Transport texts name the URL without its query.
    EXPECT_NE(error->description().find(server_.url("/ws")), std::string::npos) << error->description();
    EXPECT_EQ(error->description().find("secret"), std::string::npos) << error->description();
}

TEST_F(WebSocketWire, StoppingOrDroppingTheStreamClosesWithNormalClosureAndNoReason) {
    for (const bool dropsStream : {false, true}) {
        SCOPED_TRACE(dropsStream ? "stream dropped" : "stop()");
        // One server serves both rounds, so its frame list already holds the first round's close
        // in the second. Comparing with this count makes the wait below look for a new one.
        const auto before = TestWebSocketServer::only(server_.frames(), Opcode::close).size();
        auto webSocket = connection();
        run([&]() -> platform::Awaitable<void> {
            auto awaiting4 = webSocket->stream(request(server_.url("/ws")));
            // Held in an optional so that one round can destroy the stream while the body is still
            // running; the other keeps it alive across stop(), so that the close there comes from
            // stop() itself.
            std::optional<vtr::WebSocketStream<Greeting>> stream = co_await std::move(awaiting4);
            if (dropsStream) {
                stream.reset();
            } else {
                co_await webSocket->stop();
            }
        });
        // The close travels on its own after the client call returns, so the server's list has to
        // be waited for.
        ASSERT_TRUE(server_.waitForFrames([&](const auto& frames) {
            return TestWebSocketServer::only(frames, Opcode::close).size() > before;
        }));
        // The last close in the list is this round's, as the wait above has just seen it arrive.
        const auto close = TestWebSocketServer::only(server_.frames(), Opcode::close).back();
        EXPECT_EQ(close.closeCode, 1000);
        EXPECT_EQ(close.closeReason, "");
    }
}

TEST_F(WebSocketWire, RefusesASecondStartARequestWithoutURLAndASendBeforeOpening) {
    auto webSocket = connection();
    EXPECT_EQ(thrownBy<WebSocketError>([&]() -> platform::Awaitable<void> {
                  auto sending = webSocket->sendText("{}");
                  co_await std::move(sending);
              }),
              WebSocketError::notStreaming());
    // The refused request must leave the object idle: the same object opens normally right after.
    EXPECT_EQ(thrownBy<WebSocketError>([&]() -> platform::Awaitable<void> {
                  auto opening = webSocket->stream(URLRequest());
                  co_await std::move(opening);
              }),
              WebSocketError::invalidRequest());
    run([&]() -> platform::Awaitable<void> {
        auto awaiting5 = webSocket->stream(request(server_.url("/ws")));
        auto stream = co_await std::move(awaiting5);
        try {
            // The first stream is still in scope here, which is what makes this start a second
            // one.
            auto awaiting6 = webSocket->stream(request(server_.url("/ws")));
            co_await std::move(awaiting6);
            ADD_FAILURE() << "a second start while streaming";
        } catch (const WebSocketError& error) {
            EXPECT_EQ(error, WebSocketError::alreadyStarted());
        }
        // The first connection is untouched.
        auto awaiting7 = webSocket->sendText("{\"text\":\"still\"}");
        co_await std::move(awaiting7);
    });
    // The client's send can complete before the server has parsed the frame, so wait for it before
    // indexing.
    ASSERT_TRUE(server_.waitForFrames(
        [](const auto& frames) { return !TestWebSocketServer::only(frames, Opcode::text).empty(); }));
    EXPECT_EQ(TestWebSocketServer::only(server_.frames(), Opcode::text)[0].payload, "{\"text\":\"still\"}");
    // A single upgrade shows that the refused second start did not even reach the server.
    EXPECT_EQ(server_.upgradeCount(), 1);
}

TEST_F(WebSocketWire, ASilentPeerGetsOnePingOverThreeAndAHalfIntervals) {
    server_.setSilent(true);
    auto clock = std::make_shared<platform::ManualClock>();
    auto webSocket = connection(clock);
    // Declared outside the task body because dropping the stream closes the connection, and it has
    // to stay open while the clock moves.
    std::optional<vtr::WebSocketStream<Greeting>> stream;
    run([&]() -> platform::Awaitable<void> {
        auto awaiting8 = webSocket->stream(request(server_.url("/ws")));
        stream = co_await std::move(awaiting8);
    });
    // Seven steps of 25 ms make 175 ms, three and a half intervals of 50 ms. Pings would fall due
    // at 50, 100 and 150 ms, but without a pong to the first the later two are held back.
    for (int step = 0; step < 7; ++step) {
        // Time moves only once the ping loop is asleep again. An advance made before it sleeps
        // would not count towards that sleep, and the total would fall short.
        ASSERT_TRUE(clock->waitForSleepers(1));
        clock->advance(std::chrono::milliseconds(25));
    }
    // The loop has dealt with the last step once it is back asleep.
    ASSERT_TRUE(clock->waitForSleepers(1));
    // The close goes out after any ping the loop sent: once it is in, the count is final.
    run([&]() -> platform::Awaitable<void> { co_await webSocket->stop(); });
    ASSERT_TRUE(server_.waitForFrames(
        [](const auto& frames) { return !TestWebSocketServer::only(frames, Opcode::close).empty(); }));
    EXPECT_EQ(TestWebSocketServer::only(server_.frames(), Opcode::ping).size(), 1u);
}

TEST_F(WebSocketWire, TheLargestMessageIsTheConfiguredLimitOrItsDefault) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> configured;
        std::size_t limit;
    };
    // 5,242,880 is 5 * 1024 * 1024 bytes. A missing, zero or negative setting falls back to it,
    // and only a positive one is taken as given.
    for (const auto& c : {Case{"no value", std::nullopt, 5'242'880}, Case{"zero", 0, 5'242'880},
                          Case{"negative", -1, 5'242'880}, Case{"configured", 100, 100}}) {
        SCOPED_TRACE(c.name);
        platform::coding::Object parameters;
        if (c.configured) {
            parameters.set("catchup_payload_limit_bytes", *c.configured);
        }
        // Stored before the connection is made, so that this round's connection works with this
        // round's limit.
        config_->parameters.store(std::move(parameters));
        auto webSocket = connection<std::string>();
        // Builds a JSON string of exactly the given size, quotes included: for 100 bytes, 98
        // letters and two quotes. That is why these connections decode std::string instead of
        // Greeting.
        auto quoted = [](std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; };
        run([&]() -> platform::Awaitable<void> {
            auto awaiting9 = webSocket->stream(request(server_.url("/ws")));
            auto stream = co_await std::move(awaiting9);
            // The limit is inclusive: a message of exactly that size is delivered, and one byte
            // more ends the sequence with EMSGSIZE.
            server_.pushText(quoted(c.limit));
            server_.pushText(quoted(c.limit + 1));
            auto iterator = stream.makeAsyncIterator();
            EXPECT_EQ((co_await iterator.next())->second.size(), c.limit);
            try {
                co_await iterator.next();
                ADD_FAILURE() << "a message over the limit was read";
            } catch (const platform::PosixError& error) {
                EXPECT_EQ(error.errnoValue(), EMSGSIZE);
            }
        });
    }
}

TEST_F(WebSocketWire, ALostConnectionEndsTheSequenceOnceAsLost) {
    auto webSocket = connection();
    run([&]() -> platform::Awaitable<void> {
        auto awaiting10 = webSocket->stream(request(server_.url("/ws?token=secret")));
        auto stream = co_await std::move(awaiting10);
        // Cuts the connection without a closing handshake, so there is no close code to report and
        // the error is a URLError, not a WebSocketError.
        server_.dropConnection();
        auto iterator = stream.makeAsyncIterator();
        try {
            co_await iterator.next();
            ADD_FAILURE() << "the sequence outlived its connection";
        } catch (const platform::URLError& error) {
            EXPECT_EQ(error.errorCode(), platform::URLError::networkConnectionLost);
            // The request's query must not show up in this error's text either.
            EXPECT_EQ(error.description().find("secret"), std::string::npos) << error.description();
        }
    });
    // Logged once: the receive loop did not go on reading a dead connection.
    EXPECT_EQ(records("Encountered error when trying to decode ").size(), 1u);
    // A lost connection leaves the object idle as well: this start would throw if it still counted
    // as streaming.
    run([&]() -> platform::Awaitable<void> {
        auto opening = webSocket->stream(request(server_.url("/ws")));
        co_await std::move(opening);
    });
}

// MARK: - Trust

TEST_F(WebSocketWire, OnlyAPinnedCertificateForTheHostOpensOverWss) {
    namespace ts = testsupport;
    const auto& pinned = ts::flagServerPKI();
    // Another CA, trusted by the anchors but holding no pin.
    static const auto unpinned = ts::TestPKI::make();
    // Both roots are trusted here, so the unpinned server passes ordinary chain validation and
    // only the missing pin can turn it away.
    const auto bothRoots = (directory_.path() / "both-roots.pem").string();
    std::ofstream(bothRoots) << ts::pemOf(pinned.root.certificate.get())
                             << ts::pemOf(unpinned.root.certificate.get());

    struct Case {
        const char* name;
        ts::Identity leaf;
        std::vector<ts::CertificatePtr> chain;
        const char* scheme;
        bool opens;
    };
    // Each refused row breaks one condition and keeps the others: the pin, the host name or the
    // scheme. The third has a leaf from the pinned authority, but its name does not match the
    // localhost in the URL.
    const std::vector<Case> cases = {
        {"pinned", pinned.leaf, {pinned.intermediate.certificate}, "wss", true},
        {"unpinned", unpinned.leaf, {unpinned.intermediate.certificate}, "wss", false},
        {"pinned, another host",
         pinned.issueLeaf({.commonName = "elsewhere.test", .dnsNames = {"elsewhere.test"}}),
         {pinned.intermediate.certificate},
         "wss",
         false},
        {"plain ws", pinned.leaf, {pinned.intermediate.certificate}, "ws", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a server with its own certificate, so the upgrade counts start at zero.
        TestWebSocketServer server(c.leaf, c.chain);
        server.start();
        // Runs what earlier rows left on the main queue, so that it cannot reach the new
        // subscriber.
        platform::MainQueue::shared().poll();
        std::vector<std::optional<vtr::CertificatePinning::CertificateName>> published;
        auto subscription = vtr::CertificatePinning::failedCertificateName().publisher().sink(
            [&](const auto& name) { published.push_back(name); });
        // Drops whatever the subscription itself delivered; from here on the list holds only what
        // this row publishes.
        published.clear();
        auto webSocket = connection<Greeting>(nullptr, bothRoots);
        const auto url = std::string(c.scheme) + "://localhost:" + std::to_string(server.port()) + "/ws";
        bool opened = false;
        try {
            run([&]() -> platform::Awaitable<void> {
                auto opening = webSocket->stream(request(url));
                co_await std::move(opening);
            });
            opened = true;
        } catch (const platform::Error& error) {
            // Only this row pins down the error code; for the others it is enough that opening
            // failed.
            if (std::string(c.name) == "plain ws") {
                EXPECT_EQ(error.code(), platform::URLError::unsupportedURL);
            }
        }
        EXPECT_EQ(opened, c.opens);
        // The server counts an upgrade once its answer is written, which the client may see first.
        if (c.opens) {
            EXPECT_TRUE(server.waitForUpgrades(1));
        }
        // A refused row must not get as far as an upgrade: the client gives up before the server
        // can answer one.
        EXPECT_EQ(server.upgradeCount(), c.opens ? 1 : 0);
        if (std::string(c.name) == "unpinned") {
            // The name is published through the main queue, which nobody else runs in this test.
            // The extra poll afterwards gives a second, unwanted publication the chance to show.
            platform::MainQueue::shared().runUntil([&] { return !published.empty(); }, 10s);
            platform::MainQueue::shared().poll();
            ASSERT_EQ(published.size(), 1u);
            EXPECT_EQ(published[0], vtr::CertificatePinning::CertificateName::known("Ferne Test Root CA"));
            // The name lives in state shared by the process, so it is emptied again for whatever
            // runs next.
            vtr::CertificatePinning::failedCertificateName().setValue(std::nullopt);
        }
    }
}

// MARK: - Typed client and sink

TEST_F(WebSocketWire, TheSinkSeesEachReceivedMessageOnceBeforeItIsDeliveredAndSentTextWithItsMessage) {
    // What one call of the sink was told, with the direction added by the callback that took it.
    struct Seen {
        std::string direction;
        Greeting message;
        std::string bytes;
        std::string url;
    };
    // Shared and locked because the sink's callbacks and the test body may run on different
    // threads.
    auto seen = std::make_shared<platform::Locked<std::vector<Seen>>>();
    // Makes one callback per direction; both write to the same list, so the list also shows the
    // order between received and sent messages.
    auto recorder = [seen](std::string direction) {
        // Not a coroutine itself: g++ 12 mishandles the by-value parameters of coroutine lambdas.
        return [seen, direction](Greeting message, Data bytes, platform::URL url) {
            seen->withLock([&](auto& all) {
                all.push_back({direction, message, textOf(bytes), url.absoluteString()});
            });
            return finished();
        };
    };
    vtr::DefaultJSONWebSocketClient<Greeting> client(
        log_, platform::coding::JSONDecoder(), configuration(),
        vtr::JSONWebSocketDiagnosticsSink<Greeting>{recorder("sent"), recorder("received")},
        platform::Duration::milliseconds(50));
    const auto url = server_.url("/ws?room=1");
    run([&]() -> platform::Awaitable<void> {
        auto awaiting11 = client.stream(request(url));
        auto stream = co_await std::move(awaiting11);
        server_.pushText("{\"text\":\"one\"}");
        // Neither delivered nor reported: the final count of three entries leaves no room for it.
        server_.pushText("not json");
        server_.pushText("{\"text\":\"two\"}");
        auto iterator = stream.makeAsyncIterator();
        std::size_t index = 0;
        for (const char* expected : {"one", "two"}) {
            auto next = co_await iterator.next();
            EXPECT_EQ(next->first.text, expected);
            // Reported before it was handed out (the next one may be reported by now too).
            const auto all = seen->load();
            // The entry at this position has to exist already when the message is handed out. The
            // list may be longer, so its size is not compared exactly.
            EXPECT_TRUE(all.size() > index && all[index].message.text == expected) << expected;
            ++index;
        }
        // The text and its message travel separately: the text "abc" goes out as it is, and the
        // message is what the sink gets to see.
        auto awaiting12 = client.sendText("abc", Greeting{"abc"});
        co_await std::move(awaiting12);
        // Sent without a message, so there is nothing to report and the sink stays silent.
        auto awaiting13 = client.sendText("no message");
        co_await std::move(awaiting13);
        co_await client.stop();
        try {
            // A send that fails is not reported as sent, although it has a message; it would be a
            // fourth entry.
            auto awaiting14 = client.sendText("late", Greeting{"late"});
            co_await std::move(awaiting14);
            ADD_FAILURE() << "a send after stop()";
        } catch (const WebSocketError& error) {
            EXPECT_EQ(error, WebSocketError::notStreaming());
        }
    });
    const auto all = seen->load();
    // Two received and one sent.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].direction, "received");
    EXPECT_EQ(all[0].bytes, "{\"text\":\"one\"}");
    // The sink gets the full URL with its query.
    EXPECT_EQ(all[0].url, url);
    EXPECT_EQ(all[1].direction, "received");
    EXPECT_EQ(all[2].direction, "sent");
    EXPECT_EQ(all[2].message.text, "abc");
    EXPECT_EQ(all[2].bytes, "abc");
    EXPECT_EQ(all[2].url, url);
    // stop() also clears the active URL.
    EXPECT_FALSE(client.activeURL());
}

TEST_F(WebSocketWire, WithoutASinkTheClientHandsOutTheConnectionsSequenceAndAnyWebSocketSendsData) {
    vtr::DefaultJSONWebSocketClient<Greeting> client(log_, platform::coding::JSONDecoder(), configuration(),
                                                     std::nullopt, platform::Duration::milliseconds(50));
    // Wraps the client's own connection, so what is sent through the wrapper leaves on the stream
    // the client opens below.
    vtr::AnyWebSocket<Greeting> any(client.webSocket());
    run([&]() -> platform::Awaitable<void> {
        auto awaiting15 = client.stream(request(server_.url("/ws")));
        auto stream = co_await std::move(awaiting15);
        EXPECT_EQ(client.activeURL()->absoluteString(), server_.url("/ws"));
        Data brackets{'[', ']'};
        // Data goes out as a binary frame, where sendText makes a text frame; the server's list
        // tells them apart.
        co_await any.sendData(std::move(brackets));
        server_.pushText("{}");
        auto iterator = stream.makeAsyncIterator();
        EXPECT_EQ((co_await iterator.next())->first, Greeting{});
    });
    ASSERT_TRUE(server_.waitForFrames(
        [](const auto& frames) { return !TestWebSocketServer::only(frames, Opcode::binary).empty(); }));
    EXPECT_EQ(TestWebSocketServer::only(server_.frames(), Opcode::binary)[0].payload, "[]");
}

// How one of many sends in flight ended: its number and its error, null when it completed.
struct SendEnded {
    int number;
    std::exception_ptr error;
};

// Sends the texts "0" to "<count - 1>" with up to `window` sends in flight, as a publisher does:
// loops on one serial queue, each taking the next number and awaiting its send. `ended` runs on
// that queue as each send ends; the sends' ends come back in the order they ended.
platform::Awaitable<std::vector<SendEnded>> sendInFlight(vtr::DefaultWebSocket<Greeting>& webSocket,
                                                         int count, int window,
                                                         std::function<void(const SendEnded&)> ended = {}) {
    // All loops run on this one queue, so the counter and the list of ends need no lock.
    platform::SerialQueue publisher("websocket-tests.publisher");
    // Publisher queue only.
    int taken = 0;
    std::vector<SendEnded> ends;
    std::vector<platform::Task<void>> loops;
    for (int loop = 0; loop < window; ++loop) {
        // The loops refer to this coroutine's locals, which stay alive because it waits for each
        // loop before it returns.
        loops.push_back(platform::Task<void>::spawn(publisher, [&]() -> platform::Awaitable<void> {
            while (taken < count) {
                // There is no suspension between taking the number and making its send, so no
                // other loop can slip in and the sends are made in number order.
                SendEnded end{taken++, nullptr};
                try {
                    auto sending = webSocket.sendText(std::to_string(end.number));
                    co_await std::move(sending);
                } catch (...) {
                    // A failed send is recorded and the loop carries on with the next number, so
                    // each number has exactly one end even after a stop.
                    end.error = std::current_exception();
                }
                ends.push_back(end);
                if (ended) {
                    ended(end);
                }
            }
        }));
    }
    // Waits in the order the loops were started, whichever ends first.
    for (auto& loop : loops) {
        auto finishing = loop.value();
        co_await std::move(finishing);
    }
    co_return ends;
}

// The payloads of the text frames in the order the server got them; pings and closes are left out.
std::vector<std::string> payloads(const TestWebSocketServer::Frames& frames) {
    std::vector<std::string> texts;
    for (const auto& frame : TestWebSocketServer::only(frames, Opcode::text)) {
        texts.push_back(frame.payload);
    }
    return texts;
}

TEST_F(WebSocketWire, ManySendsInFlightGoOutInTheOrderTheyWereMade) {
    constexpr int count = 300;
    auto webSocket = connection();
    const auto ends = run([&]() -> platform::Awaitable<std::vector<SendEnded>> {
        auto opening = webSocket->stream(request(server_.url("/ws")));
        auto stream = co_await std::move(opening);
        // Up to 64 of the 300 sends wait at a time, so the connection always has several to keep
        // in order until the numbers run out.
        auto sending = sendInFlight(*webSocket, count, 64);
        co_return co_await std::move(sending);
    });
    ASSERT_EQ(ends.size(), std::size_t(count));
    for (const auto& end : ends) {
        EXPECT_FALSE(end.error) << "send " << end.number;
    }
    // A completed send is written, not yet received, so the server's count has to catch up first.
    ASSERT_TRUE(server_.waitForMessageCount(count));
    std::vector<std::string> expected;
    for (int number = 0; number < count; ++number) {
        expected.push_back(std::to_string(number));
    }
    // Comparing the whole list catches a lost, doubled or swapped message alike.
    EXPECT_EQ(payloads(server_.frames()), expected);
}

// The sends written before a stop complete, the ones still queued fail, and the server got exactly
// the ones that completed.
TEST_F(WebSocketWire, AStopWithSendsInFlightCompletesExactlyTheWrittenOnes) {
    constexpr int count = 300;
    auto webSocket = connection();
    // Stays invalid until the first send completes, which makes it the flag that lets only one
    // stop start.
    platform::Task<void> stopping;
    const auto ends = run([&]() -> platform::Awaitable<std::vector<SendEnded>> {
        auto opening = webSocket->stream(request(server_.url("/ws")));
        auto stream = co_await std::move(opening);
        auto sending = sendInFlight(*webSocket, count, 64, [&](const SendEnded& end) {
            // Runs on the publisher queue, so check and assignment cannot race. Waiting for a
            // success makes sure that at least one send was written before the stop.
            if (!end.error && !stopping.isValid()) {
                // A task of its own, because this callback is not a coroutine and must not hold up
                // the queue on which the other sends end.
                stopping = platform::spawn(
                    [webSocket]() -> platform::Awaitable<void> { co_await webSocket->stop(); });
            }
        });
        auto sent = co_await std::move(sending);
        // The stop has to finish before the stream goes out of scope, since dropping the stream
        // closes the connection too.
        if (stopping.isValid()) {
            auto stopped = stopping.value();
            co_await std::move(stopped);
        }
        co_return sent;
    });
    ASSERT_EQ(ends.size(), std::size_t(count));
    std::set<int> completed;
    for (const auto& end : ends) {
        if (!end.error) {
            completed.insert(end.number);
            continue;
        }
        // Two errors are right here, depending on when the send was made: those already queued are
        // cancelled, those made after the stop find no stream.
        try {
            std::rethrow_exception(end.error);
        } catch (const platform::URLError& error) {
            EXPECT_EQ(error.errorCode(), platform::URLError::cancelled) << "send " << end.number;
        } catch (const WebSocketError& error) {
            EXPECT_EQ(error, WebSocketError::notStreaming()) << "send " << end.number;
        }
    }
    // Written in order, so the completed ones are the first.
    std::vector<std::string> expected;
    // With n completed sends their numbers must be exactly 0 to n - 1; a gap would mean that a
    // later send overtook a failed one.
    for (int number = 0; number < static_cast<int>(completed.size()); ++number) {
        EXPECT_TRUE(completed.contains(number)) << "send " << number;
        expected.push_back(std::to_string(number));
    }
    // The close is the last frame the client sends, so once it is in, no further text can arrive.
    ASSERT_TRUE(server_.waitForFrames(
        [](const auto& frames) { return !TestWebSocketServer::only(frames, Opcode::close).empty(); }));
    EXPECT_EQ(payloads(server_.frames()), expected);
}

// The process's own socket connected to 127.0.0.1:`port` (the client's, found by its peer); -1
// when there is none.
int socketConnectedTo(int port) {
    // Tries the descriptors one by one. getpeername fails for those that are closed, not sockets
    // or not connected, and they are passed over.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // The server's end of the same connection is in this process as well, but its peer is the
        // client's own port, so only the client's end matches.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

// A poll with a timeout of zero only looks: writable means that the send buffer still has room.
bool takesMore(int socket) {
    pollfd polled{socket, POLLOUT, 0};
    return ::poll(&polled, 1, 0) == 1 && (polled.revents & POLLOUT) != 0;
}

// Lets the URL-loading thread take many turns, so that what it had to do without waiting for a
// socket is done.
bool settleLoadingThread() {
    std::promise<void> settled;
    // Each turn posts the next one behind the work already queued, so whatever that work posts in
    // its place gets its turn before the count runs out.
    std::function<void(int)> turn = [&](int left) {
        if (left == 0) {
            return settled.set_value();
        }
        boost::asio::post(platform::detail::urlLoadingContext(), [&turn, left] { turn(left - 1); });
    };
    turn(1000);
    // The promise and the function are locals used on the other thread, so this waits for the last
    // turn; false means that the thread did not get there within 20 seconds.
    return settled.get_future().wait_for(20s) == std::future_status::ready;
}

// A task of the stalled test server with a send of 1 KB after the first (which opens it) for each
// further number up to `count`, made once the client's socket takes little: they fill it and wait
// behind it, and the loading thread has done all it could with them.
class StalledSends {
public:
    StalledSends(TestWebSocketServer& server, int count, platform::URLSessionConfiguration configuration,
                 URLRequest request)
        : outcomes_(count) {
        // Set before the task connects, so the server leaves everything after the opening unread.
        server.setStalled(true);
        task_ = platform::URLSession::make(std::move(configuration))->webSocketTask(std::move(request));
        task_->resume();
        // The peer's end reaches the task through a read.
        task_->receive([](auto, auto) {});
        send(0, "0");
        // The first send completes only once the connection is open, so its success tells that
        // there is a socket to look for.
        ready_ = eventually([&] { return outcome(0).has_value(); }) && *outcome(0);
        if (!ready_) {
            return;
        }
        // A small send buffer fills soon.
        const int socket = socketConnectedTo(server.port());
        // Together with the unread data at the peer, this lets the socket fill long before the
        // sends run out.
        const int size = 4096;
        ready_ = setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
        const std::string padding(1024, ' ');
        // The padding brings each message to about 1 KB and starts with a space, so the number can
        // be read back as the text before the first space.
        for (int number = 1; number < count; ++number) {
            send(number, std::to_string(number) + padding);
        }
        // Both parts matter: the socket has to be full, and the loading thread must have nothing
        // left to do but wait for it.
        ready_ = ready_ && eventually([&] { return !takesMore(socket); }) && settleLoadingThread();
    }

    bool ready() const { return ready_; }
    platform::URLSessionWebSocketTask& task() { return *task_; }
    // Empty while the send waits, then whether it completed.
    std::optional<bool> outcome(int number) {
        // The completions write the outcomes from outside the test thread.
        std::lock_guard lock(mutex_);
        return outcomes_[number];
    }
    int failedCount() {
        std::lock_guard lock(mutex_);
        // Waiting sends are empty, so they count neither as failed nor as completed.
        return static_cast<int>(std::count(outcomes_.begin(), outcomes_.end(), std::optional<bool>(false)));
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return std::all_of(outcomes_.begin(), outcomes_.end(), [](const auto& outcome) { return outcome; });
    }

private:
    void send(int number, const std::string& text) {
        task_->send(platform::URLSessionWebSocketTask::Message::string(text),
                    [this, number](std::exception_ptr error) {
                        std::lock_guard lock(mutex_);
                        // A null error stands for success. The handler points back to this object,
                        // so the object has to live until its sends have ended.
                        outcomes_[number] = !error;
                    });
    }

    std::shared_ptr<platform::URLSessionWebSocketTask> task_;
    std::mutex mutex_;
    std::vector<std::optional<bool>> outcomes_;
    bool ready_ = false;
};

// A send completes once its bytes are written to the socket, not when they are gathered for a
// write: when the connection ends with the socket full and sends waiting behind it, every send
// reported done reaches the peer.
TEST_F(WebSocketWire, EverySendReportedDoneReachesThePeerWhenTheConnectionEndsAmidThem) {
    // 2 MB: far more than the socket takes while the peer reads nothing.
    constexpr int count = 2000;
    StalledSends sends(server_, count, configuration(), request(server_.url("/ws")));
    ASSERT_TRUE(sends.ready());
    // Ends the connection from the server's side while it still reads nothing, so the full socket
    // cannot drain first.
    server_.endSending();
    ASSERT_TRUE(eventually([&] { return sends.ended(); }));
    int completed = 0;
    // Counts the completed sends from the front up to the first failure; the loop below then
    // insists that nothing completed behind it.
    while (completed < count && *sends.outcome(completed)) {
        ++completed;
    }
    for (int number = completed; number < count; ++number) {
        EXPECT_FALSE(*sends.outcome(number)) << "send " << number << " completed after one that failed";
    }
    // If all sends had completed, the connection would not have ended among them and the test
    // would prove nothing.
    ASSERT_LT(completed, count) << "the connection ended after every send";
    server_.resumeReading();
    // The bytes of the completed sends still sit in the sockets and arrive only now that the
    // server reads again.
    ASSERT_TRUE(server_.waitForMessageCount(completed, 20s))
        << server_.messageCount() << " of the " << completed << " sends reported done arrived";
    const auto received = TestWebSocketServer::only(server_.frames(), Opcode::text);
    for (int number = 0; number < completed; ++number) {
        // The first message is a bare "0" without a space; find then returns npos and substr takes
        // the whole text.
        EXPECT_EQ(received[number].payload.substr(0, received[number].payload.find(' ')),
                  std::to_string(number));
    }
}

// A peer that stops reading stops the writer: past what the sockets take and one gather of 64 KB,
// the sends stay queued in the task, and a cancel fails them at once, before its close is through.
TEST_F(WebSocketWire, APeerThatStopsReadingLeavesTheSendsPastOneGatherQueued) {
    constexpr int count = 2000;
    StalledSends sends(server_, count, configuration(), request(server_.url("/ws")));
    ASSERT_TRUE(sends.ready());
    // A full socket alone fails nothing: the sends just wait.
    EXPECT_EQ(sends.failedCount(), 0);
    sends.task().cancel(platform::URLSessionWebSocketTask::CloseCode::normalClosure, std::nullopt);
    // Gives the cancel time to work through the queue while the peer still reads nothing, so the
    // failures counted next cannot depend on the close getting out.
    ASSERT_TRUE(settleLoadingThread());
    // The peer's socket takes about 128 KB, the client's a few; far from the 2 MB sent.
    EXPECT_GE(sends.failedCount(), count / 2);
    // The few sends already gathered for the socket end only when it can drain or the connection
    // is over.
    server_.resumeReading();
    EXPECT_TRUE(eventually([&] { return sends.ended(); }));
}

// Each message is a TLS record of its own, as a client writing one message at a time makes them,
// also when many leave in one socket write: a peer reads a record at a time, a message at a time.
TEST_F(WebSocketWire, EachMessageOfAGatheredWriteIsATLSRecordOfItsOwn) {
    constexpr int count = 50;
    server_.setSilent(true);
    auto task = platform::URLSession::make(configuration())->webSocketTask(request(server_.url("/ws")));
    std::atomic<int> completed = 0;
    auto send = [&](const std::string& text) {
        // Only successes are counted, so a failed send leaves the waits below short and shows up
        // as a timeout.
        task->send(platform::URLSessionWebSocketTask::Message::string(text),
                   [&](std::exception_ptr error) { completed += error ? 0 : 1; });
    };
    task->resume();
    send("opened");
    // With the connection open, the sends below cannot be held up by the handshake.
    ASSERT_TRUE(eventually([&] { return completed == 1; }));
    // The first message's own read has to be in the server's count before that count is taken as
    // the baseline.
    ASSERT_TRUE(server_.waitForFrames(
        [](const auto& frames) { return TestWebSocketServer::only(frames, Opcode::text).size() == 1; }));
    const auto readsBefore = server_.silentReadCount();
    // Held back while the sends are made, the loading thread takes them in one turn and writes them
    // to the socket as one.
    std::promise<void> release;
    // The wait has a limit, so a test that breaks off before the release does not hold the thread
    // for good.
    boost::asio::post(platform::detail::urlLoadingContext(),
                      [held = release.get_future()] { held.wait_for(20s); });
    for (int number = 0; number < count; ++number) {
        send(std::to_string(number));
    }
    release.set_value();
    // One more than the loop made, for the message that opened the connection.
    ASSERT_TRUE(eventually([&] { return completed == count + 1; }));
    ASSERT_TRUE(server_.waitForFrames([](const auto& frames) {
        return TestWebSocketServer::only(frames, Opcode::text).size() == count + 1;
    }));
    // Fifty messages must take fifty reads. If several shared a record, the server would get them
    // in one read and the difference would be smaller.
    EXPECT_EQ(server_.silentReadCount() - readsBefore, count);
    task->cancel(platform::URLSessionWebSocketTask::CloseCode::normalClosure, std::nullopt);
}

// MARK: - The state machine over a scripted task

class ScriptedTask final : public platform::URLSessionWebSocketTask {
public:
    const URLRequest& originalRequest() const override { return request_; }
    State state() const override { return state_.load(); }
    platform::URLResponsePtr response() const override { return nullptr; }
    CloseCode closeCode() const override { return CloseCode::invalid; }
    void setDelegate(std::shared_ptr<platform::URLSessionWebSocketDelegate> delegate) override {
        delegate_.store(std::move(delegate));
    }
    void setMaximumMessageSize(std::int64_t) override {}
    std::int64_t maximumMessageSize() const override { return 0; }
    // Only the state changes: no connection is made and the delegate hears nothing, so the test
    // decides when the task opens.
    void resume() override { state_.store(State::running); }
    // The completion is dropped, so the receive loop of a connection waits as if the peer had
    // nothing to say.
    void receive(ReceiveCompletion) override {}
    void send(Message, Completion completion) override { completion(nullptr); }
    // Counts the ping and answers inside the call or not at all, so a missing pong needs no
    // timing.
    void sendPing(Completion pongReceiveHandler) override {
        pings_.withLock([](int& count) { ++count; });
        if (answersPings) {
            pongReceiveHandler(nullptr);
        }
    }
    // Keeps each close code in order and does not tell the delegate, so a test can see a repeated
    // close.
    void cancel(CloseCode code, std::optional<Data>) override {
        cancels_.withLock([&](auto& codes) { codes.push_back(static_cast<int>(code)); });
    }

    std::shared_ptr<platform::URLSessionWebSocketDelegate> delegate() const { return delegate_.load(); }
    std::vector<int> cancels() const { return cancels_.load(); }
    int pings() const { return pings_.load(); }
    // A plain bool: it is set before the task is handed to the connection and not changed after
    // that.
    bool answersPings = true;

private:
    URLRequest request_;
    // The fields from here on are locked because the connection calls the task from its own
    // threads while the test reads them.
    platform::Locked<State> state_{State::suspended};
    platform::Locked<std::shared_ptr<platform::URLSessionWebSocketDelegate>> delegate_;
    platform::Locked<std::vector<int>> cancels_;
    platform::Locked<int> pings_{0};
};

// Replaces the session with scripted tasks, so a test can deliver delegate callbacks in orders a
// real server would not produce, and moves the ping timer by hand.
class WebSocketStates : public WebSocketEnvironment {
public:
    std::shared_ptr<vtr::DefaultWebSocket<Greeting>> scriptedConnection() {
        vtr::DefaultWebSocketBase::Dependencies dependencies;
        dependencies.clock = clock_;
        // Called by the connection in place of opening a real session. It refers to the fixture,
        // which therefore has to outlive the connection's use of it.
        dependencies.makeTask = [this](const platform::URLSessionConfiguration&, const URLRequest&) {
            auto task = std::make_shared<ScriptedTask>();
            task->answersPings = answersPings_;
            // Listed before it is returned, so a test can find the task while the connection is
            // still setting it up.
            made_.withLock([&](auto& all) { all.push_back(task); });
            // The session is null, as the scripted task works without one.
            return std::make_pair(std::shared_ptr<platform::URLSession>(),
                                  std::shared_ptr<platform::URLSessionWebSocketTask>(task));
        };
        return vtr::DefaultWebSocket<Greeting>::make(log_, platform::coding::JSONDecoder(), configuration(),
                                                     platform::Duration::milliseconds(50), dependencies);
    }
    // Waits for the task with this index, since the connection makes it on its own time; null
    // after the timeout, with a failure recorded.
    std::shared_ptr<ScriptedTask> made(std::size_t index) {
        std::shared_ptr<ScriptedTask> task;
        EXPECT_TRUE(eventually([&] {
            task = made_.withLock([&](auto& all) { return all.size() > index ? all[index] : nullptr; });
            return task != nullptr;
        }));
        return task;
    }
    /// Starts `stream(_:)` as a task of its own and waits until the task exists.
    platform::Task<vtr::WebSocketStream<Greeting>>
    starting(const std::shared_ptr<vtr::DefaultWebSocket<Greeting>>& webSocket, std::size_t index) {
        auto started =
            platform::spawn([webSocket, this]() -> platform::Awaitable<vtr::WebSocketStream<Greeting>> {
                // The address only has to be a valid URL; the scripted task does not contact it.
                auto opening = webSocket->stream(request("wss://localhost/ws"));
                co_return co_await std::move(opening);
            });
        // When this returns the start is under way but not open, which is the state the scripts
        // begin from.
        made(index);
        return started;
    }
    /// The connection gives a task its delegate just after making it: wait for that first.
    std::shared_ptr<platform::URLSessionWebSocketDelegate>
    delegateOf(const std::shared_ptr<ScriptedTask>& task) {
        EXPECT_TRUE(eventually([&] { return task->delegate() != nullptr; }));
        return task->delegate();
    }
    // Plays the part of a finished handshake: the connection learns from this callback that it may
    // hand out the stream.
    void open(const std::shared_ptr<ScriptedTask>& task) {
        auto delegate = delegateOf(task);
        ASSERT_NE(delegate, nullptr);
        delegate->didOpenWithProtocol(*task, std::nullopt);
    }

    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
    // Copied into each task as it is made, so it has to be set before a connection starts.
    bool answersPings_ = true;
    platform::Locked<std::vector<std::shared_ptr<ScriptedTask>>> made_;
};

TEST_F(WebSocketStates, CallbacksThatDoNotFitTheStateAreClosedOrReported) {
    // One script with what it should leave behind: the text that begins its log record, the
    // position in made_ of the task to inspect, and the close codes that task should have got, in
    // order.
    struct Case {
        const char* name;
        std::function<void(WebSocketStates&, const std::shared_ptr<vtr::DefaultWebSocket<Greeting>>&)> script;
        const char* record;
        std::size_t taskIndex;
        std::vector<int> cancels;
    };
    const std::vector<Case> cases = {
        {"did-open after stop()",
         [](WebSocketStates& t, const auto& webSocket) {
             // The stop closes the task once with 1000. The late did-open closes it again, which
             // gives the two codes expected below, and the caller still waiting in stream() gets a
             // cancellation.
             auto started = t.starting(webSocket, 0);
             run([&]() -> platform::Awaitable<void> { co_await webSocket->stop(); });
             EXPECT_TRUE(eventually([&] { return started.isFinished(); }));
             EXPECT_THROW(started.blockingValue(), platform::CancellationError);
             t.open(t.made(0));
         },
         "Ignoring didOpen for cancelled connection; closing stale task.",
         0,
         {1000, 1000}},
        {"a second task while streaming",
         [](WebSocketStates& t, const auto& webSocket) {
             auto started = t.starting(webSocket, 0);
             auto first = t.made(0);
             t.open(first);
             EXPECT_TRUE(eventually([&] { return started.isFinished(); }));
             // The connection did not make this task, so it is added to the list by hand; that is
             // how index 1 finds it later.
             auto second = std::make_shared<ScriptedTask>();
             t.made_.withLock([&](auto& all) { all.push_back(second); });
             // The stray task is closed with 1008.
             t.delegateOf(first)->didOpenWithProtocol(*second, std::nullopt);
         },
         "didOpen for unexpected task while already streaming; closing.",
         1,
         {1008}},
        {"a foreign task while started",
         [](WebSocketStates& t, const auto& webSocket) {
             auto started = t.starting(webSocket, 0);
             auto first = t.made(0);
             auto foreign = std::make_shared<ScriptedTask>();
             t.made_.withLock([&](auto& all) { all.push_back(foreign); });
             auto delegate = t.delegateOf(first);
             ASSERT_NE(delegate, nullptr);
             // Two callbacks for the foreign task, so two reports. Neither closes that task, and
             // neither disturbs the start in progress.
             delegate->didOpenWithProtocol(*foreign, std::nullopt);
             delegate->didCompleteWithError(*foreign, nullptr);
             // Still starting: its own task opens it.
             t.open(first);
             EXPECT_TRUE(eventually([&] { return started.isFinished(); }));
             EXPECT_NO_THROW(started.blockingValue());
         },
         "Received callback for unexpected task, this is programmer error",
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vtr::testhooks::programRecorder()->clear();
        // Emptied so that the indexes in the table start from zero for each script.
        made_.store({});
        auto webSocket = scriptedConnection();
        c.script(*this, webSocket);
        // The foreign task is reported as an assertion failure, once per callback; the other two
        // scripts leave a single ordinary record.
        const auto expectedRecords = std::string(c.name) == "a foreign task while started" ? 2u : 1u;
        EXPECT_TRUE(eventually([&] { return records(c.record).size() == expectedRecords; }))
            << records(c.record).size();
        const auto record = records(c.record).front();
        EXPECT_EQ(record.kind, expectedRecords == 2u ? vtr::testhooks::RecordedEntry::Kind::assertionFailure
                                                     : vtr::testhooks::RecordedEntry::Kind::record);
        if (!c.cancels.empty()) {
            // The close may follow the log record by a moment, so the codes are waited for and
            // compared as a whole list.
            EXPECT_TRUE(eventually([&] { return made(c.taskIndex)->cancels() == c.cancels; }))
                << testing::PrintToString(made(c.taskIndex)->cancels());
        } else {
            EXPECT_TRUE(made(c.taskIndex)->cancels().empty());
        }
        // Ends the connection before the next round empties the list and the recorder.
        run([&]() -> platform::Awaitable<void> { co_await webSocket->stop(); });
    }
}

TEST_F(WebSocketStates, PingsEveryIntervalWhileThePeerAnswersAndWaitsForAMissingPong) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answering peer" : "silent peer");
        answersPings_ = answers;
        made_.store({});
        auto webSocket = scriptedConnection();
        auto started = starting(webSocket, 0);
        auto task = made(0);
        open(task);
        EXPECT_TRUE(eventually([&] { return started.isFinished(); }));
        // Each round moves 49 ms and then 1 ms, so a ping that comes early is caught just before
        // the interval ends.
        for (int interval = 1; interval <= 3; ++interval) {
            ASSERT_TRUE(clock_->waitForSleepers(1));
            clock_->advance(std::chrono::milliseconds(49));
            // Not yet due.
            ASSERT_TRUE(clock_->waitForSleepers(1));
            // In round 2, at 99 ms, both kinds have had one ping. At 100 ms the answering peer
            // gets its second, while the silent one stays at 1 for the rest of the test.
            EXPECT_EQ(task->pings(), answers ? interval - 1 : std::min(interval - 1, 1));
            clock_->advance(std::chrono::milliseconds(1));
            ASSERT_TRUE(eventually([&] { return task->pings() == (answers ? interval : 1); }));
        }
        run([&]() -> platform::Awaitable<void> { co_await webSocket->stop(); });
        // Both rounds share the clock. A sleeper left from this connection would satisfy the next
        // round's wait before the new ping loop is asleep.
        EXPECT_TRUE(eventually([&] { return clock_->sleeperCount() == 0; }));
    }
}

} // namespace
