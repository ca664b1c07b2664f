// The pub/sub client: its wire model, the registration and shadow-ping endpoints through the real API
// and the backend stand-in, the service's status, retries, batches and offsets over a scripted
// connection with an injected sleep, the shadow ping's stages on a manual clock, and one run on the
// real servers. The calls awaited here are made before their co_await: g++ 12 destroys the
// temporaries of a call inside one twice.

#include "Tests/Support/BackendServer.h"
#include "Tests/Support/PinnedFlagSession.h"
#include "Tests/Support/RemoteConfigStandIn.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/TestWebSocketServer.h"

#include "APIClient/Client/RequestHeaderSources.h"
#include "APIClient/PubSub/WebSocketModels.h"
#include "APIClient/PubSub/WebSocketRegisterAPI.h"
#include "APIClient/PubSub/WebSocketService.h"
#include "APIClient/PubSub/WebSocketShadowPingService.h"
#include "APIClient/Transport/GlobalURLSession.h"
#include "APICore/APICoding.h"
#include "MetricRecording.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/URLLoading/HTTPCookieStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::Data;
using vtr::DefaultWebSocketService;
using vtr::Result;
using vtr::WebSocketConnectionStatus;
using vtr::WebSocketMessage;
using vtr::WebSocketPayload;
using vtr::WebSocketTopic;
using vtr::WebSocketTopicText;
using Event = WebSocketTopic::Event;
using Status = WebSocketConnectionStatus;

WebSocketTopicText topic(const char* text) {
    return WebSocketTopicText(text);
}

std::string textOf(const Data& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Data bytesOf(const std::string& text) {
    return Data(text.begin(), text.end());
}

/// Runs `body` as a task while this thread drives the main queue; its value, or a failure after 30 s.
template <typename F>
auto drive(F body) {
    // The task may need the main queue to get on, so this thread keeps running that queue instead
    // of simply blocking on the result. A plain blocking wait here would stall a task that hops to
    // the main queue.
    auto task = platform::spawn(std::move(body));
    if (!platform::MainQueue::shared().runUntil([&] { return task.isFinished(); }, 30s)) {
        task.cancel();
        ADD_FAILURE() << "the task did not end in time";
    }
    // This also rethrows what the task threw. The tests that wrap `drive` in EXPECT_THROW depend
    // on that.
    return task.blockingValue();
}

/// Runs `body` as a task on the main queue, which this thread drives, at most 30 s.
template <typename F>
void driveOnMain(F body) {
    // Unlike `drive`, the body itself runs on the main queue here. The shadow ping test uses it so
    // that its calls and the clock steps between them happen there in one fixed order.
    auto task = platform::Task<void>::spawn(platform::MainQueue::shared(), std::move(body));
    if (!platform::MainQueue::shared().runUntil([&] { return task.isFinished(); }, 30s)) {
        task.cancel();
        ADD_FAILURE() << "the task did not end in time";
    }
    task.blockingValue();
}

/// Drives the main queue until `done` holds, at most 30 s.
bool driveUntil(const std::function<bool()>& done) {
    // False means the time ran out. No failure is added here, so a caller has to assert the
    // result.
    return platform::MainQueue::shared().runUntil(done, 30s);
}

/// The next element of a stream, or none when nothing came within 30 s.
template <typename Iterator>
auto nextOf(Iterator& iterator) {
    // The iterator is held by reference and keeps its place between calls, so successive calls
    // give successive elements. An element of the service's streams is a result, which the tests
    // open with `get()` or ask for `isSuccess()`.
    return drive([&iterator] { return iterator.next(); });
}

std::vector<vtr::testhooks::RecordedEntry> records(std::string_view log, std::string_view prefix = {}) {
    // The recorder is shared by the whole program, so entries of an earlier test would show up
    // here. Tests that check records therefore clear it first, in their body or in their fixture's
    // constructor.
    return vtr::testhooks::programRecorder()->entriesOn(log, prefix);
}

std::vector<std::string> textsOf(const std::vector<vtr::testhooks::RecordedEntry>& entries) {
    std::vector<std::string> texts;
    for (const auto& entry : entries) {
        texts.push_back(entry.text);
    }
    return texts;
}

WebSocketMessage decodeMessage(const std::string& json) {
    // Uses the API's own decoder, so the tests read documents under the same key rules as the
    // client. A document that fits neither kind of message throws.
    return vtr::APICoding::decoder().decode<WebSocketMessage>(json);
}

/// A topic message's payload bytes as a JSON value read without any key rule.
vtr::JSONValue payloadOf(const WebSocketTopic::Message& message) {
    return platform::coding::JSONDecoder().decode<vtr::JSONValue>(textOf(message.payload));
}

// MARK: - Wire model

TEST(PubSubWireModel, ABatchNumbersItsCommandsAndPutsTheirMembersBesideTheType) {
    using Command = WebSocketTopic::Command;
    using Presence = WebSocketTopic::Presence;
    // Commands 1 and 2 leave out their optional member altogether instead of writing null, while
    // command 3 shows the offset present. The comparison is on the exact text, so member order
    // counts as well.
    const std::vector<WebSocketTopic::CommandEnvelope> batch{
        {1, Command::connect(std::nullopt)},
        {2, Command::subscribe({topic("t1"), std::nullopt})},
        {3, Command::subscribe({topic("t2"), topic("o5")})},
        {4, Command::presence(Presence{Presence::State::background})},
    };
    EXPECT_EQ(vtr::APICoding::encoder().encode(batch),
              R"([{"id":1,"command":{"type":"connect"}},)"
              R"({"id":2,"command":{"type":"subscribe","topic_id":"t1"}},)"
              R"({"id":3,"command":{"type":"subscribe","topic_id":"t2","offset":"o5"}},)"
              R"({"id":4,"command":{"type":"presence","state":"background"}}])");
    // Presence has two shapes on the wire. As a command of its own its state sits beside the type,
    // as in command 4 above; inside a connect it is a nested object.
    const std::vector<WebSocketTopic::CommandEnvelope> withPresence{
        {7, Command::connect(Presence{Presence::State::foreground})}};
    EXPECT_EQ(vtr::APICoding::encoder().encode(withPresence),
              R"([{"id":7,"command":{"type":"connect","presence":{"state":"foreground"}}}])");
}

// Each document is decoded, turned into events and compared with the events, warnings and
// assertion failures expected for it. A JSON object becomes the left, non-topic side of a message,
// and an array becomes the right side, a list of topic frames.
TEST(PubSubWireModel, IncomingDocumentsGiveTheirEventsAndRecords) {
    vtr::testhooks::programRecorder()->clear();
    // Builds an expected message with no payload bytes, because the loop below empties those of
    // the real events before it compares them.
    const auto message = [](const char* id, const std::string& type, std::optional<std::string> offset) {
        return WebSocketTopic::Message{
            topic(id), type, {}, offset ? std::optional(topic(offset->c_str())) : std::nullopt};
    };
    // The two optional members together choose the expected outcome. With `events` set the
    // document is a list of frames, with `nonTopicType` set it is a single object, and with
    // neither set decoding must throw.
    struct Case {
        const char* name;
        std::string json;
        /// None: the whole message fails to decode.
        std::optional<std::vector<Event>> events;
        // Texts of the entries at level warn, in the order they were written.
        std::vector<std::string> warnings;
        // Number of assertion failures recorded while the events are made, one for each payload
        // that had to be dropped.
        int assertions = 0;
        /// A non-topic message's type.
        std::optional<std::string> nonTopicType;
    };
    // The cases separate three kinds of bad input. A broken frame, such as one without a payload
    // or with `recovered` as text, fails the whole document. A frame or reply of unknown type is
    // skipped with a warning. A payload that is null or has no text type loses just its own
    // message: with two catch-ups of which the first has the payload {}, the event still comes,
    // holding the one message at o2, and one assertion failure is recorded.
    const std::vector<Case> cases{
        {"a non-topic object, even with frame members",
         R"({"type":"ping","topic_id":"t","payload":{}})",
         {},
         {},
         0,
         "ping"},
        {"an object without type", R"({"topic_id":"t"})", std::nullopt},
        {"a numeric type", R"({"type":1})", std::nullopt},
        {"an empty array", "[]", std::vector<Event>{}},
        {"live, an unknown frame and a catch-up",
         R"([{"type":"message","topic_id":"t","payload":{"type":"x"},"offset":"o1"},{"type":"bogus"},)"
         R"({"type":"reply","reply":{"type":"subscribe","topic_id":"u","last_offset":"o9","recovered":true,)"
         R"("catchups":[{"topic_id":"u","payload":{"type":"y"},"offset":"o8"}]}}])",
         std::vector<Event>{Event{Event::Live{topic("t"), message("t", "x", "o1")}},
                            Event{Event::Catchup{topic("u"), {message("u", "y", "o8")}, topic("o9"), true}}},
         {"Unknown WebSocket topic frame type: bogus"}},
        {"a message without payload", R"([{"type":"message","topic_id":"t"}])", std::nullopt},
        {"a null payload",
         R"([{"type":"message","topic_id":"t","payload":null}])",
         std::vector<Event>{},
         {},
         1},
        {"a payload without a text type, then a good frame",
         R"([{"type":"message","topic_id":"t","payload":{"type":3}},{"type":"message","topic_id":"t","payload":{"type":"x"}}])",
         std::vector<Event>{Event{Event::Live{topic("t"), message("t", "x", std::nullopt)}}},
         {},
         1},
        {"a subscribe reply without catch-ups",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t"}}])",
         std::vector<Event>{Event{Event::Catchup{topic("t"), {}, std::nullopt, std::nullopt}}}},
        {"null catch-ups",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","catchups":null}}])",
         std::vector<Event>{Event{Event::Catchup{topic("t"), {}, std::nullopt, std::nullopt}}}},
        {"a catch-up without topic id",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","catchups":[{"payload":{"type":"x"}}]}}])",
         std::nullopt},
        {"two catch-ups, the first without type",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","recovered":false,"catchups":)"
         R"([{"topic_id":"t","payload":{}},{"topic_id":"t","payload":{"type":"x"},"offset":"o2"}]}}])",
         std::vector<Event>{
             Event{Event::Catchup{topic("t"), {message("t", "x", "o2")}, std::nullopt, false}}},
         {},
         1},
        {"recovered as text",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","recovered":"yes"}}])", std::nullopt},
        {"connect, presence and unknown replies",
         R"([{"type":"reply","reply":{"type":"connect"}},{"type":"reply","reply":{"type":"presence"}},)"
         R"({"type":"reply","reply":{"type":"weird"}}])",
         std::vector<Event>{},
         {"Unknown WebSocket reply payload type: weird"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per case keeps one document's warnings and assertion failures out of the next
        // one's counts.
        vtr::testhooks::programRecorder()->clear();
        std::optional<WebSocketMessage> decoded;
        // Just the either-side decoding error counts as an expected refusal. An exception of
        // another type leaves the test and fails it.
        try {
            decoded = decodeMessage(c.json);
        } catch (const vtr::EitherCodableError&) {
        }
        // Decoding has to succeed exactly when the case names events or a non-topic type. An empty
        // event list still counts as success, as for the document [].
        ASSERT_EQ(decoded.has_value(), c.events.has_value() || c.nonTopicType.has_value());
        // A non-topic object has no frames, so there is nothing to turn into events.
        if (c.nonTopicType) {
            ASSERT_TRUE(decoded->isLeft());
            EXPECT_EQ(decoded->leftValue()->type, *c.nonTopicType);
            continue;
        }
        if (!decoded) {
            continue;
        }
        ASSERT_TRUE(decoded->isRight());
        auto events = vtr::makeTopicEvents(*decoded->rightValue(), vtr::APICoding::encoder());
        // Payload bytes are compared as JSON below; here the events without them.
        for (auto& event : events) {
            if (auto* live = std::get_if<Event::Live>(&event.value)) {
                live->message.payload.clear();
            } else {
                // `std::get` throws when the event is neither live nor a catch-up, so a further
                // kind of event would make this test fail rather than pass unchecked.
                for (auto& m : std::get<Event::Catchup>(event.value).messages) {
                    m.payload.clear();
                }
            }
        }
        EXPECT_EQ(events, *c.events);
        std::vector<std::string> warnings;
        int assertions = 0;
        for (const auto& entry : records("api")) {
            // Assertion failures are sorted out by kind before the level is looked at, so one
            // entry is not counted both ways.
            if (entry.kind == vtr::testhooks::RecordedEntry::Kind::assertionFailure) {
                ++assertions;
            } else if (entry.level == vtr::LogLevel::warn) {
                warnings.push_back(entry.text);
            }
        }
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(assertions, c.assertions);
    }
}

TEST(PubSubWireModel, ATopicPayloadKeepsItsMemberNamesAndItsReportNeverHoldsIt) {
    vtr::testhooks::programRecorder()->clear();
    // The first payload mixes camel case and snake case at two depths, to catch a key rule that
    // would rename members on the way through. The second is an array, which has no type and so
    // cannot become an event.
    const auto decoded = decodeMessage(
        R"([{"type":"message","topic_id":"t","payload":{"type":"x","fooBar":1,"snake_case":{"innerName":"v"}}},)"
        R"({"type":"message","topic_id":"t","payload":["secret text"]}])");
    const auto events = vtr::makeTopicEvents(*decoded.rightValue(), vtr::APICoding::encoder());
    // The array payload is dropped alone, and the message before it in the same document still
    // arrives.
    ASSERT_EQ(events.size(), 1u);
    const auto& live = std::get<Event::Live>(events[0].value);
    // `payloadOf` reads the bytes with a plain decoder. With the API's decoder, a renaming on the
    // way out could be undone on the way in and go unnoticed.
    EXPECT_EQ(
        payloadOf(live.message),
        vtr::JSONValue::object(
            {{"type", "x"}, {"fooBar", 1}, {"snake_case", vtr::JSONValue::object({{"innerName", "v"}})}}));
    const auto reports = records("api", "Failed to decode WebSocket topic message type");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].attributes.has_value());
    const auto& attributes = *reports[0].attributes;
    EXPECT_EQ(attributes.at("ios.api.websocket.payload_kind").description(), "array");
    // The size is that of ["secret text"]: 11 characters of text, two quotes and two brackets make
    // 15 bytes.
    EXPECT_EQ(attributes.at("ios.api.websocket.payload_bytes").description(), "15");
    // The report may describe the payload by kind and size but must not quote it, so the values of
    // all attributes are searched.
    for (const auto& [key, value] : attributes) {
        EXPECT_EQ(value.description().find("secret"), std::string::npos) << key;
    }
}

// Three outcomes are kept apart: another type gives no event, a ping with an identifier gives one,
// and a ping without its payload throws. None of them writes a record, which leaves the reporting
// to the caller.
TEST(PubSubWireModel, OnlyAPingPayloadReadsAsAPingEvent) {
    vtr::testhooks::programRecorder()->clear();
    using vtr::WebSocketPingEvent;
    EXPECT_EQ(WebSocketPingEvent::fromPayload({"pong", bytesOf(R"({"type":"pong"})")}), std::nullopt);
    EXPECT_EQ(
        WebSocketPingEvent::fromPayload({"ping", bytesOf(R"({"type":"ping","payload":{"ping_id":"p1"}})")}),
        WebSocketPingEvent{"p1"});
    EXPECT_THROW(WebSocketPingEvent::fromPayload({"ping", bytesOf(R"({"type":"ping"})")}),
                 platform::coding::DecodingError);
    EXPECT_TRUE(records("api").empty());
}

// MARK: - Registration and shadow-ping endpoints

class ScriptedAuth final : public vtr::AuthUsageProviding {
public:
    // Gives the same signed-in token at once, so requests are signed without any exchange of
    // credentials.
    platform::Awaitable<vtr::AuthUsageMethod> usageMethod() override {
        co_return vtr::AuthUsageMethod::token(vtr::Token{"t1", "id", platform::Date()});
    }
    std::optional<vtr::UserID> userID() const override { return vtr::UserID("user-pubsub"); }
    platform::Awaitable<vtr::Token>
    forceRenewCredentials(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType) override {
        // A request path that tried to renew the token would end in this error instead of
        // continuing unnoticed. The function is not a coroutine, so the throw comes from the call
        // itself.
        throw std::runtime_error("no renewal here");
    }
};

/// The backend stand-in, the pinned session to it and a signed-in `API` whose waits are recorded.
class BackendEnvironment : public testing::Test {
protected:
    // The members are initialized before this body runs, so the backend is up and its origin is in
    // the environment by the time the session and the API are built. The header sources and the
    // cookie are also in place before the API exists.
    BackendEnvironment() {
        vtr::testhooks::programRecorder()->clear();
        session_ = testsupport::pinnedFlagSession(directory_.path());
        auto sources = std::make_shared<vtr::RequestHeaderSources>();
        // Fixed values stand in for what a running application would supply, so the headers are
        // the same on each run.
        sources->commonHeaders = [] {
            return vtr::Constants::commonHeaders("Ferne/1.0", "device-1", "com.veltra.ferne", 1714566645.0);
        };
        sources->punchOutInfoToken = [] { return std::nullopt; };
        sources->appSessionID = [] { return std::string("session-1"); };
        sources->defaultHTTPHandler = [] { return std::optional<platform::URL>(); };
        sources->mainBundleURL = [] { return std::optional<platform::URL>(); };
        vtr::Container::requestHeaderSources().registerOverride([sources] { return sources; });
        // Signed requests carry the device-check cookie; with one in place none is fetched first.
        platform::HTTPCookie deviceCheck;
        deviceCheck.name = "_devicecheck";
        deviceCheck.value = "dc-0";
        deviceCheck.domain = "localhost";
        vtr::Container::sharedSession()()->session()->configuration().httpCookieStorage->setCookie(
            deviceCheck);
        api_ = std::make_shared<vtr::API>(nullptr, std::make_shared<ScriptedAuth>(),
                                          vtr::WorkspaceID("acct-1"), true, std::nullopt);
        // Retry waits return at once, so a request that is tried several times costs no real time.
        // The list is locked because the API may wait on a thread other than the test's.
        api_->setSleep([this](platform::Clock::Duration duration) -> platform::Awaitable<void> {
            std::lock_guard lock(mutex_);
            apiSleeps_.push_back(duration);
            co_return;
        });
    }
    // Clears the shared container, so that registrations made for this test do not carry over into
    // the next.
    ~BackendEnvironment() override { platform::Container::shared().reset(); }

    testsupport::TemporaryDirectory directory_;
    testsupport::BackendServer backend_;
    // Declared after `backend_` because it reads that server's origin. Members are initialized in
    // declaration order, so moving it up would read a server that is not constructed yet.
    testsupport::ScopedEnvironment apiHost_{"FERNE_API_HOST_URL", backend_.origin().c_str()};
    std::shared_ptr<platform::URLSession> session_;
    std::shared_ptr<vtr::API> api_;
    std::mutex mutex_;
    std::vector<platform::Clock::Duration> apiSleeps_;
};

// A base with a trailing slash and one without must give the same address, with neither a doubled
// nor a lost slash before "mostrel".
TEST(PubSubEndpoints, PathsFollowTheBaseWithOneSlashBetweenComponents) {
    for (const char* base : {"https://h.test/backend-api", "https://h.test/backend-api/"}) {
        const auto url = *platform::URL::fromString(base);
        EXPECT_EQ(vtr::mostrelURL(url, "ws/user").absoluteString(),
                  "https://h.test/backend-api/mostrel/ws/user");
        EXPECT_EQ(vtr::mostrelURL(url, "ping").absoluteString(), "https://h.test/backend-api/mostrel/ping");
    }
}

using PubSubBackend = BackendEnvironment;

TEST_F(PubSubBackend, RegistrationDecodesItsAddressAndReportsAnUndecodableAnswerOnce) {
    const std::string path = "/backend-api/mostrel/ws/user";
    // The answers are used in order, one per call. The first has an extra member, `region`, which
    // must not disturb decoding, and the second has a null address, which cannot be decoded.
    backend_.script("GET", path,
                    {{.body = R"({"websocket_url":"wss://localhost:1/ws?token=x","region":"eu"})"},
                     {.body = R"({"websocket_url":null})"}});
    const auto response = drive([&] { return vtr::registerWebSocket(*api_); });
    EXPECT_EQ(response.websocketURL.absoluteString(), "wss://localhost:1/ws?token=x");
    // A registration that succeeds takes a single request.
    ASSERT_EQ(backend_.requests(path).size(), 1u);
    EXPECT_EQ(backend_.requests(path)[0].method, "GET");

    // Drops what the successful call may have logged, so the count below belongs to the failing
    // one.
    vtr::testhooks::programRecorder()->clear();
    EXPECT_THROW(drive([&] { return vtr::registerWebSocket(*api_); }), platform::coding::DecodingError);
    const auto decodeRecords = records("api", "Cannot decode object of type");
    // The error reaches the caller and is also logged, and the log must hold it once even though
    // it passes through several layers on the way up.
    ASSERT_EQ(decodeRecords.size(), 1u);
    EXPECT_EQ(decodeRecords[0].text, "Cannot decode object of type WebSocketRegisterResponse.");
    EXPECT_EQ(decodeRecords[0].attributes->at("ios.request_url").description(), backend_.url(path));
}

// Both endpoints answer 503, and both calls end in an API error. The difference lies in how many
// requests the backend saw.
TEST_F(PubSubBackend, RegistrationIsRetriedByTheRequestPathAndTheShadowPingIsNot) {
    backend_.script("GET", "/backend-api/mostrel/ws/user", {{.status = 503}});
    backend_.script("POST", "/backend-api/mostrel/ping", {{.status = 503}});
    EXPECT_THROW(drive([&] { return vtr::registerWebSocket(*api_); }), vtr::APIError);
    EXPECT_THROW(drive([&] { return vtr::sendShadowPing(*api_, "abc"); }), vtr::APIError);
    // One request and three repeats. The waits between them go to the fixture's recorded sleep, so
    // the test does not slow down.
    EXPECT_EQ(backend_.requests("/backend-api/mostrel/ws/user").size(), 4u);
    const auto pings = backend_.requests("/backend-api/mostrel/ping");
    // The ping was given up after its single POST, and its body holds nothing but the identifier.
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].body, R"({"ping_id":"abc"})");
}

// MARK: - The service over a scripted connection

/// A connection whose messages the test pushes and whose sends it reads.
class ScriptedConnection final : public vtr::WebSocket<WebSocketMessage> {
public:
    using Stream = vtr::WebSocketStream<WebSocketMessage>;

    // Makes a new sequence and keeps its writing end, through which the test later plays the
    // server. Storing the request also marks the connection as opened, which
    // `ScriptedService::connection` waits for.
    platform::Awaitable<Stream> stream(platform::URLRequest request) override {
        auto [sequence, continuation] = Stream::Sequence::makeStream();
        {
            std::lock_guard lock(mutex_);
            request_ = std::move(request);
            continuation_ = continuation;
        }
        changed_.notify_all();
        co_return Stream(std::move(sequence), nullptr, [] {});
    }
    platform::Awaitable<void> sendData(Data data) override {
        {
            std::lock_guard lock(mutex_);
            // A refused send uses up one of the scripted failures and throws to the awaiting
            // service. Its data is not added to `sent_`, so that list holds just what went out.
            if (failingSends_ > 0) {
                --failingSends_;
                throw platform::URLError(platform::URLError::cannotConnectToHost, "send refused");
            }
            sent_.push_back(textOf(data));
        }
        changed_.notify_all();
        co_return;
    }

    /// A message as the connection delivers it: decoded, with its bytes.
    void push(const std::string& json) { continuation().yield({decodeMessage(json), bytesOf(json)}); }
    // Without an error the sequence ends normally, as after an orderly close. With one, the reader
    // gets the error.
    void finish(std::exception_ptr error = nullptr) { continuation().finish(std::move(error)); }
    // Refuses the next `count` sends, after which sending works again.
    void failSends(int count) {
        std::lock_guard lock(mutex_);
        failingSends_ = count;
    }

    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Drives the main queue while it waits, since the service may need it to get to the send. It
    // asks for at least `count`, so a test that must rule out extra sends has to compare the list
    // itself.
    bool waitForSent(std::size_t count) {
        return driveUntil([&] { return sent().size() >= count; });
    }
    std::optional<platform::URLRequest> request() const {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    // Precondition: `stream` has been called, since the optional is read unchecked. Tests meet it
    // by getting their connection from `ScriptedService::connection`. The continuation is returned
    // by value, so the caller yields after the lock is released.
    Stream::Sequence::Continuation continuation() {
        std::unique_lock lock(mutex_);
        return *continuation_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<platform::URLRequest> request_;
    std::optional<Stream::Sequence::Continuation> continuation_;
    std::vector<std::string> sent_;
    // Sends still to be refused. Guarded by `mutex_`, like the other state here, because the
    // service sends from its own tasks.
    int failingSends_ = 0;
};

// The application state as the test dictates it. `state()` and the publisher both read the one
// subject, so a value sent by the test changes the two together.
class ScriptedApplicationState final : public vtr::ApplicationStateObserver {
public:
    vtr::ApplicationState state() const override { return subject.value(); }
    vtr::ApplicationState previousState() const override { return vtr::ApplicationState::unknown(); }
    std::optional<platform::ContinuousClock::time_point> lastFocusEnterInstant() const override {
        return std::nullopt;
    }
    std::optional<platform::Date> lastStateChange() const override { return std::nullopt; }
    StatePublisher statePublisher() const override { return subject.eraseToAnyPublisher(); }

    // Starts as active, which the service is expected to turn into foreground presence before its
    // first connect.
    platform::combine::CurrentValueSubject<vtr::ApplicationState> subject{vtr::ApplicationState::active()};
};

/// A service over scripted connections (one per attempt) and a scripted registration; pauses are
/// recorded and return at once.
class ScriptedService : public testing::Test {
protected:
    ScriptedService() { vtr::testhooks::programRecorder()->clear(); }
    // The order matters. The service is stopped first because its dependencies capture this
    // fixture, then the status subscription ends, and the final poll runs what is still queued for
    // the main queue while the members exist. A test that never called `make` has no service to
    // stop.
    ~ScriptedService() override {
        if (service_) {
            drive([&] { return service_->stop(); });
        }
        cancellable_.cancel();
        platform::MainQueue::shared().poll();
    }

    // Builds a fresh service and subscribes to its status. A test may call it several times; the
    // recorded lists are not cleared here, so a test that loops over cases empties the ones it
    // reads.
    void make(bool presenceEnabled, std::shared_ptr<vtr::ApplicationStateObserver> observer = nullptr) {
        DefaultWebSocketService::Dependencies dependencies;
        dependencies.userAgent = "Ferne/1.0 (test)";
        dependencies.registerWebSocket = [this]() -> platform::Awaitable<vtr::WebSocketRegisterResponse> {
            if (registrationGate_) {
                // Each registration waits for one opening of the gate.
                auto waiting = registrationGate_->next();
                co_await std::move(waiting);
            }
            // The failure is taken from the queue under the lock and thrown after the lock is
            // released. Once the queue is empty registrations succeed, which is how a test scripts
            // some failures followed by a working connection.
            std::exception_ptr failure;
            {
                std::lock_guard lock(mutex_);
                ++registrations_;
                if (!registrationFailures_.empty()) {
                    failure = registrationFailures_.front();
                    registrationFailures_.erase(registrationFailures_.begin());
                }
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return vtr::WebSocketRegisterResponse{
                *platform::URL::fromString("wss://pubsub.test/ws?token=x")};
        };
        // Records the pause in whole seconds and returns at once, so a backoff of 1, 2, 4 and 8
        // seconds can be checked without waiting for it.
        dependencies.sleep = [this](platform::Clock::Duration duration) -> platform::Awaitable<void> {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
            co_return;
        };
        // Called for each connection attempt that gets past registration, so the index in
        // `connections_` is the attempt's place among those.
        auto makeWebSocket = [this](vtr::Log, platform::coding::JSONDecoder,
                                    platform::URLSessionConfiguration) {
            auto connection = std::make_shared<ScriptedConnection>();
            // Taking the number and setting it to zero in one step makes the failures apply to
            // this connection and not to the ones after it.
            connection->failSends(failingSendsOfNextConnection_.exchange(0));
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            return DefaultWebSocketService::Connection(connection);
        };
        // The service gets neither an API nor a shadow ping. Registration goes through the
        // dependency above, so nothing here reaches a network.
        service_ = DefaultWebSocketService::make(nullptr, nullptr, log_, false, presenceEnabled,
                                                 makeWebSocket, std::move(observer), dependencies);
        // Repeats of the same status in a row are folded into one, so the lists compared in the
        // tests hold changes only.
        cancellable_ = service_->connectionStatus().sink([this](const Status& status) {
            if (statuses_.empty() || statuses_.back() != status) {
                statuses_.push_back(status);
            }
        });
    }

    // Returns once the connection exists and the service has asked for its stream, because before
    // that `push` has nothing to write to. After a timeout it adds a failure and returns a fresh
    // connection, so the caller does not get a null pointer.
    std::shared_ptr<ScriptedConnection> connection(std::size_t index) {
        if (!driveUntil([&] {
                std::lock_guard lock(mutex_);
                // The connection's own lock is taken here while the fixture's is held. The
                // connection does not take the fixture's lock, so the two cannot block each other.
                return connections_.size() > index && connections_[index]->request();
            })) {
            ADD_FAILURE() << "no connection " << index;
            return std::make_shared<ScriptedConnection>();
        }
        std::lock_guard lock(mutex_);
        return connections_[index];
    }
    // Asks the service directly. `statuses_` is filled by deliveries on the main queue and can
    // still be behind at this moment.
    bool waitForStatus(const Status& status) {
        return driveUntil([&] { return service_->status() == status; });
    }
    // Returns when `start()` does, which is before the connection is open: the first test below
    // starts the service while its registration is still held at the gate. Tests therefore wait
    // for a connection, a send or a status afterwards.
    void start() {
        drive([&] { return service_->start(); });
    }
    vtr::WebSocketService::TopicEventStream topicEvents(const char* id, std::optional<const char*> offset) {
        std::optional<WebSocketTopicText> resume;
        if (offset) {
            resume = topic(*offset);
        }
        // The lambda refers to the local `resume`, which is fine because `drive` does not return
        // until the task is finished.
        return drive([&] { return service_->topicEvents(topic(id), resume); });
    }
    std::vector<std::string> statusTexts() const {
        std::vector<std::string> texts;
        for (const auto& status : statuses_) {
            texts.push_back(status.description());
        }
        return texts;
    }

    // The comma expression calls the recorder before the log is created, so that the recorder is
    // in place when this log is made.
    vtr::Log log_ = (vtr::testhooks::programRecorder(), vtr::Log("pubsub-tests"));
    std::shared_ptr<DefaultWebSocketService> service_;
    platform::combine::AnyCancellable cancellable_;
    // Main queue (this thread) only.
    std::vector<Status> statuses_;
    // Guards the lists and the counter below, which the service's tasks change while the test
    // thread reads them.
    std::mutex mutex_;
    std::vector<std::shared_ptr<ScriptedConnection>> connections_;
    // Failures for the coming registrations, first one next. Each is removed as it is thrown.
    std::vector<std::exception_ptr> registrationFailures_;
    std::vector<std::int64_t> sleeps_;
    int registrations_ = 0;
    // Atomic because the test sets it and the connection factory takes it without the lock.
    std::atomic<int> failingSendsOfNextConnection_{0};
    /// When set, registrations wait for the test to yield to `openGate_`.
    std::optional<platform::AsyncStream<int>::Iterator> registrationGate_;
    // Each value yielded lets one waiting registration through.
    std::optional<platform::AsyncStream<int>::Continuation> openGate_;
};

// Follows one connection from start to stop: the opening with presence, a subscription, a second
// stream of the same topic, changes of the application's state, a redundant start and the stop.
// Command ids run on from 1 through these steps, so an unexpected command would shift the later
// ids.
TEST_F(ScriptedService, AFirstStartOpensAnnouncesPresenceAndSubscribesEachTopicOnce) {
    auto observer = std::make_shared<ScriptedApplicationState>();
    // The gate holds the registration back, which gives the application's state time to reach the
    // service. Without it the connect could go out before the presence is known.
    auto [gate, opening] = platform::AsyncStream<int>::makeStream();
    registrationGate_ = gate.makeAsyncIterator();
    openGate_ = opening;
    make(true, observer);
    start();
    // The application's state reaches the service before the connection opens.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Each call of `drive` also runs the main queue, so the state can arrive while this loop asks
    // for it. The deadline ends the loop if it does not.
    while (drive([&] { return service_->presenceState(); }) != WebSocketTopic::Presence::State::foreground) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    openGate_->yield(1);
    auto opened = connection(0);
    ASSERT_TRUE(opened->waitForSent(1));
    // Statuses reach the main queue a turn after they are set.
    ASSERT_TRUE(driveUntil([&] { return statuses_.size() >= 4; }));
    // The initial status is part of the list, because the subscription delivers the current value
    // first.
    EXPECT_EQ(statusTexts(),
              (std::vector<std::string>{"disconnected", "connecting(1)",
                                        "receivedURL(wss://pubsub.test/ws?token=x)", "connected"}));
    const auto request = *opened->request();
    EXPECT_EQ(request.url->absoluteString(), "wss://pubsub.test/ws?token=x");
    // The dependency named `userAgent` is what the upgrade request carries as its Origin.
    EXPECT_EQ(request.value("Origin"), "Ferne/1.0 (test)");
    EXPECT_EQ(request.timeoutInterval, 60);
    // No topic is registered yet, so the first batch holds the connect alone, with the presence
    // that was awaited above.
    EXPECT_EQ(opened->sent()[0],
              R"([{"id":1,"command":{"type":"connect","presence":{"state":"foreground"}}}])");

    // The stream is registered when returned: a catch-up handled before its first wait reaches it.
    auto first = topicEvents("t", "o1");
    // The connection is already open, so the subscribe goes out on its own with the next id, 2.
    ASSERT_TRUE(opened->waitForSent(2));
    EXPECT_EQ(opened->sent()[1], R"([{"id":2,"command":{"type":"subscribe","topic_id":"t","offset":"o1"}}])");
    auto events = drive([&] { return service_->events(); });
    auto eventIterator = events.makeAsyncIterator();
    opened->push(R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","last_offset":"o2"}}])");
    // Messages are handled in the order they arrive. Once this marker comes out of `events()`, the
    // reply before it has been handled too, although nobody has waited on the topic's stream yet.
    opened->push(R"({"type":"marker"})");
    ASSERT_EQ(nextOf(eventIterator)->get().type, "marker");
    auto firstIterator = first.makeAsyncIterator();
    EXPECT_EQ(nextOf(firstIterator)->get(),
              (Event{Event::Catchup{topic("t"), {}, topic("o2"), std::nullopt}}));

    // A second stream of the topic subscribes nothing; both receive what follows.
    auto second = topicEvents("t", "ignored");
    auto secondIterator = second.makeAsyncIterator();
    opened->push(R"([{"type":"message","topic_id":"t","payload":{"type":"x"},"offset":"o3"}])");
    // The expected event carries the topic, the type, the payload's bytes and the offset, and both
    // streams must deliver an equal copy.
    const Event live{Event::Live{topic("t"), {topic("t"), "x", bytesOf(R"({"type":"x"})"), topic("o3")}}};
    EXPECT_EQ(nextOf(firstIterator)->get(), live);
    EXPECT_EQ(nextOf(secondIterator)->get(), live);

    // Presence follows the application: inactive and background are both background, unknown is
    // nothing.
    observer->subject.send(vtr::ApplicationState::inactive(true));
    ASSERT_TRUE(opened->waitForSent(3));
    // Three states are sent but one command follows. Background repeats the presence already sent
    // for inactive, unknown says nothing, and active changes it to foreground.
    observer->subject.send(vtr::ApplicationState::background());
    observer->subject.send(vtr::ApplicationState::unknown());
    observer->subject.send(vtr::ApplicationState::active());
    ASSERT_TRUE(opened->waitForSent(4));
    // The foreground command has id 4, which leaves no room for a command sent for the repeated
    // background or for unknown.
    EXPECT_EQ(opened->sent(),
              (std::vector<std::string>{opened->sent()[0], opened->sent()[1],
                                        R"([{"id":3,"command":{"type":"presence","state":"background"}}])",
                                        R"([{"id":4,"command":{"type":"presence","state":"foreground"}}])"}));

    // A start over the open connection leaves its status and opens nothing.
    start();
    // Reading this marker shows that the original connection is still being read after the second
    // start.
    opened->push(R"({"type":"marker"})");
    ASSERT_TRUE(nextOf(eventIterator).has_value());
    EXPECT_EQ(service_->status(), Status::connected());
    EXPECT_EQ(statuses_.back(), Status::connected());
    EXPECT_EQ(registrations_, 1);

    // A stop ends the reading attempt by cancellation: no record, `disconnected` at once.
    drive([&] { return service_->stop(); });
    EXPECT_EQ(service_->status(), Status::disconnected());
    // Covers the whole test: neither the normal run nor the stop may write to this log.
    EXPECT_TRUE(records("pubsub-tests").empty());
}

// Each case opens a connection, feeds it frames, ends it and reconnects. The offset the service
// has stored is not read directly; it shows in the subscribe command of the second connection.
TEST_F(ScriptedService, EventsMoveTheStoredOffsetThatTheNextConnectionResumesFrom) {
    struct Case {
        const char* name;
        std::optional<const char*> initial;
        std::string frames;
        /// The next connection's subscribe members after "topic_id".
        std::string resumed;
    };
    // A live event's offset replaces the stored one, and a live event without an offset leaves it
    // alone. For a reply, `recovered` decides. If false, the old offset is given up for the
    // reply's own, or for none. If true, the last catch-up counts: with catch-ups at o2 and o3 and
    // a reply at o9, the service resumes from o3. If absent, the reply's offset is used, so o4 is
    // stored where there was none.
    const std::vector<Case> cases{
        {"live with an offset", "o1",
         R"([{"type":"message","topic_id":"t","payload":{"type":"x"},"offset":"o7"}])", R"(,"offset":"o7")"},
        {"live without one", "o1", R"([{"type":"message","topic_id":"t","payload":{"type":"x"}}])",
         R"(,"offset":"o1")"},
        {"live with an empty one", "o1",
         R"([{"type":"message","topic_id":"t","payload":{"type":"x"},"offset":""}])", R"(,"offset":"o1")"},
        {"not recovered, no offset", "o1",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","recovered":false}}])", ""},
        {"not recovered, an offset", "o1",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","recovered":false,"last_offset":"o9"}}])",
         R"(,"offset":"o9")"},
        {"recovered: the last catch-up's offset", "o1",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","recovered":true,"last_offset":"o9",)"
         R"("catchups":[{"topic_id":"t","payload":{"type":"x"},"offset":"o2"},)"
         R"({"topic_id":"t","payload":{"type":"x"},"offset":"o3"}]}}])",
         R"(,"offset":"o3")"},
        {"recovered, nothing new", "o1",
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","recovered":true,"last_offset":""}}])",
         R"(,"offset":"o1")"},
        {"recovered absent: the reply's offset", std::nullopt,
         R"([{"type":"reply","reply":{"type":"subscribe","topic_id":"t","last_offset":"o4"}}])",
         R"(,"offset":"o4")"},
        {"another topic's event", "o1",
         R"([{"type":"message","topic_id":"u","payload":{"type":"x"},"offset":"o5"}])", R"(,"offset":"o1")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's service is stopped before its connections are dropped, so it cannot
        // add another one to the list of this case.
        if (service_) {
            drive([&] { return service_->stop(); });
        }
        connections_.clear();
        make(false);
        // Registered before the start, so the subscribe travels in the same batch as the connect.
        // The stream is kept until the case ends, so that the topic is still in use at the
        // reconnection.
        auto stream = topicEvents("t", c.initial);
        start();
        auto opened = connection(0);
        ASSERT_TRUE(opened->waitForSent(1));
        opened->push(c.frames);
        // The sequence ends normally: the connection resets, and nothing reconnects by itself.
        opened->finish();
        // The reconnect below is for a service without a connection, so the end of the first one
        // has to be noticed before it is requested.
        ASSERT_TRUE(waitForStatus(Status::disconnected()));
        drive([&] { return service_->reconnectIfNecessary(); });
        auto reopened = connection(1);
        ASSERT_TRUE(reopened->waitForSent(1));
        // Ids begin again at 1 on the new connection, and the topic is subscribed again without
        // any new call to `topicEvents`.
        EXPECT_EQ(
            reopened->sent()[0],
            R"([{"id":1,"command":{"type":"connect"}},{"id":2,"command":{"type":"subscribe","topic_id":"t")" +
                c.resumed + "}}]");
    }
}

// A batch is sent as a whole, so one refused send loses the connect and both subscribes. Each of
// the three commands gets its own record.
TEST_F(ScriptedService, ASendFailureWritesOneRecordPerCommandAndTheConnectGoesOutAgain) {
    make(false);
    // Set before the start, because the number is taken when the connection is made.
    failingSendsOfNextConnection_ = 1;
    auto a = topicEvents("a", std::nullopt);
    auto b = topicEvents("b", "o1");
    start();
    auto opened = connection(0);
    ASSERT_TRUE(driveUntil([&] { return records("pubsub-tests").size() == 3; }));
    EXPECT_EQ(textsOf(records("pubsub-tests")),
              (std::vector<std::string>{"Failed to send web socket connect command",
                                        "Failed to send web socket subscribe command for topic: a",
                                        "Failed to send web socket subscribe command for topic: b"}));
    // The text of the error thrown by the scripted send is kept beside the message.
    EXPECT_EQ(records("pubsub-tests")[0].error, "send refused");
    // The failed batch used ids 1-3; its connect did not go out, so it leads the next batch.
    auto c = topicEvents("c", std::nullopt);
    // The refused batch is not in `sent()`, so the batch that brings c is the first entry there.
    // Ids are not reused after the failure, which is why it starts at 4.
    ASSERT_TRUE(opened->waitForSent(1));
    EXPECT_EQ(
        opened->sent()[0],
        R"([{"id":4,"command":{"type":"connect"}},{"id":5,"command":{"type":"subscribe","topic_id":"c"}}])");
}

// Checks the whole course of giving up: how many attempts are made, the pauses between them, the
// statuses and records, and one failure for each open stream. A new start on the same service then
// has to bring the same streams back to life.
TEST_F(ScriptedService, AConnectionThatKeepsFailingGivesUpOnceAndItsStreamsDeliverAgainAfterAStart) {
    const std::string unrecoverable =
        "Unrecoverable failure, clearing configuration to force reconnect with next URL";
    struct Case {
        const char* name;
        std::exception_ptr error;
        // The number of attempts expected, and also the number of failures queued. The attempt
        // after them finds the queue empty and succeeds, which the last part of each case needs.
        int registrations;
        std::vector<std::int64_t> sleeps;
        std::vector<std::string> statuses;
        /// A lost connection's records go at level debug, which is not written.
        std::vector<std::string> records;
    };
    // Five attempts leave four gaps, so the pauses double from 1 to 8 seconds and no pause follows
    // the last attempt. A failed certificate pin ends the matter at the first attempt with no
    // pause at all.
    const std::vector<Case> cases{
        {"a retryable failure",
         std::make_exception_ptr(platform::URLError(platform::URLError::cannotConnectToHost, "refused")),
         5,
         {1, 2, 4, 8},
         {"disconnected", "connecting(1)", "connecting(2)", "connecting(3)", "connecting(4)", "connecting(5)",
          "disconnected"},
         {"Failed to connect (retry 0)", "Failed to connect (retry 1)", "Failed to connect (retry 2)",
          "Failed to connect (retry 3)", "Failed to connect (retry 4)", unrecoverable}},
        {"a lost connection",
         std::make_exception_ptr(platform::URLError(platform::URLError::networkConnectionLost, "lost")),
         5,
         {1, 2, 4, 8},
         {"disconnected", "connecting(1)", "connecting(2)", "connecting(3)", "connecting(4)", "connecting(5)",
          "disconnected"},
         {}},
        {"a failure that is not retried",
         std::make_exception_ptr(vtr::BaseAPI::InternalRequestError(
             vtr::BaseAPI::InternalRequestError::Case::certificatePinningFailed)),
         1,
         {},
         {"disconnected", "connecting(1)", "disconnected"},
         {"Failed to connect (retry 0)", unrecoverable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (service_) {
            drive([&] { return service_->stop(); });
        }
        vtr::testhooks::programRecorder()->clear();
        connections_.clear();
        sleeps_.clear();
        // Emptied after the old service has stopped and before the new one is made, so the list
        // starts with the new service's own first status.
        statuses_.clear();
        registrations_ = 0;
        make(false);
        {
            std::lock_guard lock(mutex_);
            registrationFailures_.assign(static_cast<std::size_t>(c.registrations), c.error);
        }
        // Both topics and the general events are open before the start, so each of the three
        // streams has to hear of the failure.
        auto a = topicEvents("a", std::nullopt);
        auto b = topicEvents("b", std::nullopt);
        auto events = drive([&] { return service_->events(); });
        start();
        auto aIterator = a.makeAsyncIterator();
        auto bIterator = b.makeAsyncIterator();
        auto eventIterator = events.makeAsyncIterator();
        // The failure comes as an element of the stream and does not end it. That is why the same
        // iterators can be read again further down.
        EXPECT_FALSE(nextOf(aIterator)->isSuccess());
        EXPECT_FALSE(nextOf(bIterator)->isSuccess());
        EXPECT_FALSE(nextOf(eventIterator)->isSuccess());
        EXPECT_EQ(service_->status(), Status::disconnected());
        EXPECT_EQ(registrations_, c.registrations);
        EXPECT_EQ(sleeps_, c.sleeps);
        // The service already reports that it is disconnected, but the last status may still be on
        // its way to the main queue.
        ASSERT_TRUE(driveUntil([&] { return statuses_.size() >= c.statuses.size(); }));
        EXPECT_EQ(statusTexts(), c.statuses);
        // Each failed attempt writes a record numbered from 0, and the final one is written once
        // after the last attempt.
        EXPECT_EQ(textsOf(records("pubsub-tests")), c.records);

        // A later start connects; the same streams deliver again, after their one failure.
        start();
        // The failed attempts ended at registration, before a connection was made, so the first
        // connection of this case is number 0.
        auto opened = connection(0);
        ASSERT_TRUE(opened->waitForSent(1));
        // One document carries a frame for each topic, and each stream must get just its own.
        opened->push(R"([{"type":"message","topic_id":"a","payload":{"type":"x"}},)"
                     R"({"type":"message","topic_id":"b","payload":{"type":"y"}}])");
        opened->push(R"({"type":"ping"})");
        EXPECT_EQ(nextOf(aIterator)->get().topicId(), topic("a"));
        EXPECT_EQ(nextOf(bIterator)->get().topicId(), topic("b"));
        // A non-topic message goes to `events()` with its type and its bytes exactly as received.
        EXPECT_EQ(nextOf(eventIterator)->get(), (WebSocketPayload{"ping", bytesOf(R"({"type":"ping"})")}));
    }
}

// MARK: - Shadow ping

TEST(PubSubShadowPing, EachStageIsMeasuredOnceInOrderAndNeedsTheOneBeforeIt) {
    vtr::testhooks::programRecorder()->clear();
    auto metrics = apiclienttests::MetricRecording::install();
    // Time moves only when the test advances this clock, so the measured durations are exact.
    auto clock = std::make_shared<platform::ManualClock>();
    std::vector<std::string> pings;
    vtr::WebSocketShadowPingService::Dependencies dependencies;
    dependencies.clock = clock;
    // The send finishes at once and takes no time on the manual clock.
    dependencies.sendShadowPing = [&pings](std::string id) -> platform::Awaitable<void> {
        pings.push_back(std::move(id));
        co_return;
    };
    auto service = vtr::WebSocketShadowPingService::make(nullptr, "p1", dependencies);
    const auto url = *platform::URL::fromString("wss://pubsub.test/ws");
    // Builds the message with which a server would answer a ping of the given identifier.
    const auto ping = [](const char* id) {
        const std::string text = std::string(R"({"type":"ping","payload":{"ping_id":")") + id + "\"}}";
        return WebSocketPayload{"ping", bytesOf(text)};
    };
    driveOnMain([&]() -> platform::Awaitable<void> {
        // Out of order: nothing is measured before a start.
        service->setConnectionStatus(Status::receivedURL(url));
        service->setConnectionStatus(Status::connected());
        service->setConnectionStatus(Status::disconnected());
        // The second start must not count again or restart the timing: the list below has a single
        // init.
        service->start();
        service->start();
        clock->advance(250ms);
        service->setConnectionStatus(Status::connecting(1));
        // Ends the first stage, 250 ms after the start. The attempt number reported just before
        // plays no part in the measurement.
        service->setConnectionStatus(Status::receivedURL(url));
        clock->advance(40ms);
        // The connect stage runs from the address to this status, so it measures 40 ms and not the
        // 290 ms since the start. The repeated status adds nothing.
        service->setConnectionStatus(Status::connected());
        service->setConnectionStatus(Status::connected());
        // The ping is sent by a task of its own. Waiting for it here makes sure it is sent and
        // counted before the clock moves on.
        co_await service->pingTask().value();
        clock->advance(15ms);
        // Another type is passed over in silence. The next two messages each leave a record, one
        // for a ping that cannot be decoded and one for the wrong identifier, and none of the
        // three ends the stage.
        service->handle({"other", bytesOf(R"({"type":"other"})")});
        service->handle({"ping", bytesOf(R"({"type":"ping"})")});
        service->handle(ping("p2"));
        // The matching identifier ends the last stage, 15 ms after the clock last moved. The same
        // message again is not measured.
        service->handle(ping("p1"));
        service->handle(ping("p1"));
        // A reconnection measures nothing and sends no second ping.
        service->setConnectionStatus(Status::disconnected());
        service->setConnectionStatus(Status::connecting(2));
        service->setConnectionStatus(Status::receivedURL(url));
        service->setConnectionStatus(Status::connected());
    });
    EXPECT_EQ(pings, std::vector<std::string>{"p1"});
    std::vector<std::pair<std::string, double>> measured;
    for (const auto& metric : metrics->counts()) {
        measured.emplace_back(metric.requirement + " " + metric.metric, metric.value);
    }
    // Counts and durations are compared as one list, so the order of the stages is checked along
    // with their values.
    EXPECT_EQ(measured, (std::vector<std::pair<std::string, double>>{{"count init", 1},
                                                                     {"hist get_socket_url", 250},
                                                                     {"hist connect", 40},
                                                                     {"count send_ping", 1},
                                                                     {"hist receive_ping", 15}}));
    EXPECT_EQ(textsOf(records("shadow_ping")),
              (std::vector<std::string>{"Failed decoding event", "ping ID does not match: p2 != p1"}));
}

// MARK: - One run on the real servers

class PubSubOnRealServers : public BackendEnvironment {
protected:
    // The override captures the shared pointer and not the fixture, so it stays valid for as long
    // as the container keeps it. The server runs before the test body asks for its address.
    PubSubOnRealServers() {
        vtr::Container::remoteConfigManager().registerOverride([configs = configs_] {
            return std::make_shared<vtr::RemoteConfigManager<vtr::StatsigRemoteConfig>>(configs);
        });
        server_.start();
    }
    // Runs before the base destructor, so the socket server is down when the container and the
    // backend go.
    ~PubSubOnRealServers() override { server_.stop(); }

    std::shared_ptr<testsupport::RemoteConfigStandIn> configs_ =
        std::make_shared<testsupport::RemoteConfigStandIn>();
    // The server gets the leaf together with the intermediate and the root certificate. The client
    // can accept the chain because the test adds a root file to its trusted certificates.
    testsupport::TestWebSocketServer server_{testsupport::flagServerPKI().leaf,
                                             {testsupport::flagServerPKI().intermediate.certificate,
                                              testsupport::flagServerPKI().root.certificate}};
    vtr::Log log_ = (vtr::testhooks::programRecorder(), vtr::Log("pubsub-tests"));
};

// Joins the real registration, connection and shadow ping over local servers. It runs through a
// first connection, a close by the server with its reconnection, and finally a start against a
// server that refuses upgrades.
TEST_F(PubSubOnRealServers, RegistersConnectsTimesThePingAndResumesAfterAServerClose) {
    using Opcode = testsupport::TestWebSocketServer::Frame::Opcode;
    auto metrics = apiclienttests::MetricRecording::install();
    const std::string pingMessage = R"({"type":"ping","payload":{"ping_id":"ping-1"}})";
    // The address carries a token in its query, which the last part of the test looks for in the
    // error records.
    backend_.script("GET", "/backend-api/mostrel/ws/user",
                    {{.body = R"({"websocket_url":")" + server_.url("/ws?token=secret") + "\"}"}});
    backend_.script("POST", "/backend-api/mostrel/ping", {{.body = "{}"}});
    // The ping endpoint echoes the ping on the pub/sub socket.
    backend_.onRequest([&](const httplib::Request& request) {
        // The push happens while the ping's request is being handled, so the echo depends on the
        // ping having reached the backend.
        if (request.path == "/backend-api/mostrel/ping") {
            server_.pushText(pingMessage);
        }
    });
    std::vector<std::int64_t> sleeps;
    std::mutex sleepsMutex;
    // Only the user agent and the sleep are replaced. Registration keeps its default and goes
    // through the real API, as the backend's request counts show.
    DefaultWebSocketService::Dependencies dependencies;
    dependencies.userAgent = "Ferne/1.0 (test)";
    dependencies.sleep = [&](platform::Clock::Duration duration) -> platform::Awaitable<void> {
        std::lock_guard lock(sleepsMutex);
        sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
        co_return;
    };
    const auto anchors = (directory_.path() / "flag-root.pem").string();
    // Adds the trusted root to the configuration and leaves the rest to the default factory, so
    // the connection under test is the real one. The path is captured by value.
    auto makeWebSocket = [anchors](vtr::Log log, platform::coding::JSONDecoder decoder,
                                   platform::URLSessionConfiguration configuration) {
        configuration.additionalTrustedCertificatesFile = anchors;
        return DefaultWebSocketService::defaultMakeWebSocket(std::move(log), std::move(decoder),
                                                             std::move(configuration));
    };
    auto shadowPing = vtr::WebSocketShadowPingService::make(api_, "ping-1");
    // Presence is turned off, so the connect expected below has no presence member.
    auto service = DefaultWebSocketService::make(api_, shadowPing, log_, false, false, makeWebSocket, nullptr,
                                                 dependencies);
    std::vector<Status> statuses;
    auto cancellable = service->connectionStatus().sink([&](const Status& status) {
        if (statuses.empty() || statuses.back() != status) {
            statuses.push_back(status);
        }
    });

    // Both streams are opened before the start, so the first batch already includes the topic and
    // no early message is missed.
    auto events = drive([&] { return service->events(); });
    auto eventIterator = events.makeAsyncIterator();
    auto stream = drive([&] { return service->topicEvents(topic("t"), std::nullopt); });
    auto topicIterator = stream.makeAsyncIterator();
    drive([&] { return service->start(); });
    // The service sends its commands as binary frames. The server keeps the frames of all
    // connections in one list, so index 0 is the first connection's batch and index 1 the
    // second's.
    const auto binaries = [&] {
        return testsupport::TestWebSocketServer::only(server_.frames(), Opcode::binary);
    };
    ASSERT_TRUE(server_.waitForFrames([](const auto& frames) {
        return !testsupport::TestWebSocketServer::only(frames, Opcode::binary).empty();
    }));
    EXPECT_EQ(
        binaries()[0].payload,
        R"([{"id":1,"command":{"type":"connect"}},{"id":2,"command":{"type":"subscribe","topic_id":"t"}}])");
    EXPECT_EQ(server_.lastUpgradeRequest()["origin"], "Ferne/1.0 (test)");
    ASSERT_EQ(backend_.requests("/backend-api/mostrel/ws/user").size(), 1u);
    EXPECT_EQ(backend_.requests("/backend-api/mostrel/ws/user")[0].method, "GET");

    // The echoed ping reaches `events()` whole, and the shadow ping's last stage.
    EXPECT_EQ(nextOf(eventIterator)->get(), (WebSocketPayload{"ping", bytesOf(pingMessage)}));
    // Only the names are compared here, because the durations come from a real clock and differ
    // from run to run.
    const auto stages = [&] {
        std::vector<std::string> names;
        for (const auto& metric : metrics->counts()) {
            names.push_back(metric.metric);
        }
        return names;
    };
    const std::vector<std::string> expectedStages{"init", "get_socket_url", "connect", "send_ping",
                                                  "receive_ping"};
    // The shadow ping handles the message on the main queue, after `events()` has it.
    EXPECT_TRUE(driveUntil([&] { return stages().size() >= expectedStages.size(); }));
    EXPECT_EQ(stages(), expectedStages);
    EXPECT_EQ(backend_.requests("/backend-api/mostrel/ping").at(0).body, R"({"ping_id":"ping-1"})");
    ASSERT_TRUE(driveUntil([&] { return statuses.size() >= 4; }));
    EXPECT_EQ(
        std::vector<Status>(statuses.begin(), statuses.begin() + 4),
        (std::vector<Status>{Status::disconnected(), Status::connecting(1),
                             Status::receivedURL(*platform::URL::fromString(server_.url("/ws?token=secret"))),
                             Status::connected()}));

    // A live frame, then the server closes with 1011: one second later a new registration, and the
    // new connection resumes the topic from the frame's offset.
    server_.pushText(R"([{"type":"message","topic_id":"t","payload":{"type":"x"},"offset":"o7"}])");
    // The close comes right after the frame, so the test also shows that a message received before
    // a close is delivered and its offset kept.
    server_.closeConnection(1011);
    const auto live = nextOf(topicIterator);
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(std::get<Event::Live>(live->get().value).message.offset, topic("o7"));
    ASSERT_TRUE(server_.waitForFrames([](const auto& frames) {
        return testsupport::TestWebSocketServer::only(frames, Opcode::binary).size() >= 2;
    }));
    // The new connection numbers its commands from 1 again and asks for what follows o7.
    EXPECT_EQ(binaries()[1].payload,
              R"([{"id":1,"command":{"type":"connect"}},)"
              R"({"id":2,"command":{"type":"subscribe","topic_id":"t","offset":"o7"}}])");
    EXPECT_EQ(backend_.requests("/backend-api/mostrel/ws/user").size(), 2u);
    {
        std::lock_guard lock(sleepsMutex);
        // A single pause of one second was requested. It was recorded and not waited for.
        EXPECT_EQ(sleeps, std::vector<std::int64_t>{1});
    }
    ASSERT_TRUE(
        driveUntil([&] { return std::count(statuses.begin(), statuses.end(), Status::connected()) == 2; }));
    // The status stays `connected` until the next attempt begins.
    EXPECT_EQ(
        std::vector<Status>(statuses.begin() + 3, statuses.end()),
        (std::vector<Status>{Status::connected(), Status::connecting(2),
                             Status::receivedURL(*platform::URL::fromString(server_.url("/ws?token=secret"))),
                             Status::connected()}));
    // The reconnection measured nothing.
    platform::MainQueue::shared().poll();
    // The poll before this runs what is queued for the main queue, so a late measurement would be
    // seen.
    EXPECT_EQ(stages(), expectedStages);

    drive([&] { return service->stop(); });
    EXPECT_EQ(service->status(), Status::disconnected());

    // Refused upgrades: the records of the failed connections name the URL without its query.
    vtr::testhooks::programRecorder()->clear();
    // Registration still works from here on, and it is the upgrade to a socket that fails on each
    // attempt.
    server_.refuseUpgrades(403);
    drive([&] { return service->start(); });
    // The stream opened before the first start is still in use after the stop, and it gets one
    // failure when the service gives up.
    EXPECT_FALSE(nextOf(topicIterator)->isSuccess());
    const auto failures = records("pubsub-tests", "Failed to connect (retry ");
    // The records are for retries 0 to 4. The prefix leaves out the closing record about the
    // unrecoverable failure.
    ASSERT_EQ(failures.size(), 5u);
    for (const auto& failure : failures) {
        ASSERT_TRUE(failure.error.has_value());
        // The address must still be there to tell which server refused, while its token must not
        // appear.
        EXPECT_NE(failure.error->find(server_.url("/ws")), std::string::npos) << *failure.error;
        EXPECT_EQ(failure.error->find("secret"), std::string::npos) << *failure.error;
    }
    // The subscription writes to a local list, so it is ended and the main queue drained before
    // that list goes out of scope.
    cancellable.cancel();
    platform::MainQueue::shared().poll();
}

} // namespace
