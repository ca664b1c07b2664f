/*
 * Runs flag clients against a test server, a manual clock and an in-memory storage, and checks the
 * values, errors, cache entries, posted events and log messages that result; further tests cover
 * parameter conversion and the file storage. The fixture fills in the common options, a test
 * changes them before it makes a client, and Completion turns the client's callback into something
 * to wait for. Time moves only when a test advances the clock, so tests first wait until the
 * client's timers sleep or its request has arrived. Stalling the server opens the gap between a
 * start and its answer, in which only the cache can answer.
 */
#include "Tests/Statsig/MemoryStorage.h"

#include "../Support/CapturingLogSink.h"
#include "../Support/PinnedFlagSession.h"
#include "../Support/RunTogether.h"
#include "../Support/ScopedEnvironment.h"
#include "../Support/TemporaryDirectory.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Statsig/FileStorageProvider.h"
#include "Platform/Statsig/StatsigClient.h"
#include "Platform/URLLoading/URLProtocol.h"
#include "Platform/URLLoading/URLSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform::statsig;
using platform::ManualClock;
using platform::coding::Object;
using platform::coding::Value;
using statsigtest::MemoryStorage;
using testsupport::FlagAnswer;
using testsupport::FlagServer;

namespace {

/// Takes the unified log's records while it lives.
struct CapturedLog {
    // Member initializers run before the constructor's body, so sink exists here although it is
    // declared last. The sink is process-wide and the destructor sets null instead of restoring an
    // earlier one, so two of these must not overlap.
    CapturedLog() { platform::oslog::setCurrentSink(sink); }
    ~CapturedLog() { platform::oslog::setCurrentSink(nullptr); }
    std::shared_ptr<testsupport::CapturingLogSink> sink = std::make_shared<testsupport::CapturingLogSink>();
};

// One completion's outcome, waited for with the tests' patience.
struct Completion {
    // Must stay ahead of future, whose initializer takes the future from this promise: members are
    // initialized in the order of their declaration.
    std::promise<std::optional<StatsigClientError>> promise;
    std::shared_future<std::optional<StatsigClientError>> future = promise.get_future().share();
    std::atomic<int> calls{0};

    // The callback keeps a plain pointer to this object, so the Completion has to stay alive until
    // the client has made its last call.
    StatsigCompletion callback() {
        return [this](std::optional<StatsigClientError> error) {
            // A second set_value would throw, so later calls are only counted. Tests read the
            // count to show that a completion ran once and no more.
            if (calls++ == 0)
                promise.set_value(std::move(error));
        };
    }
    std::optional<StatsigClientError> wait() {
        // A completion that never comes fails the test instead of hanging it.
        if (future.wait_for(testsupport::kPatience) != std::future_status::ready)
            throw std::runtime_error("the completion was not called");
        // The future is shared, so get() leaves the outcome in place and wait() can be called
        // again.
        return future.get();
    }
    // A wait of zero seconds only polls: it tells whether the outcome is there without blocking
    // the test.
    bool isDone() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

StatsigUser userWithID(const std::string& id) {
    StatsigUser user;
    user.userID = id;
    return user;
}

// The pointer leads into the given value. With a temporary such as server.requests(...)[1].json it
// may be used only within the same full expression.
const Object* objectIn(const Value& value, const std::string& key) {
    const Value* found = value.isObject() ? value.asObject().find(key) : nullptr;
    return found && found->isObject() ? &found->asObject() : nullptr;
}

// A missing field and one that is not text both give this marker, so a comparison with the
// expected text fails with a readable message.
std::string textIn(const Value& value, const std::string& key) {
    const Value* found = value.isObject() ? value.asObject().find(key) : nullptr;
    return found && found->getIf<std::string>() ? *found->getIf<std::string>() : "<absent>";
}

// Answers every request with one status and an empty object, which no HTTP server can do for a
// 1xx status, and counts the requests of each path.
struct StatusAnswers {
    // Read at the moment a load answers, so a test can change it between clients and keep the same
    // session. It is atomic because the loading side reads it without taking the mutex.
    std::atomic<int> status{200};
    std::mutex mutex;
    std::map<std::string, int> requests;

    class Protocol final : public platform::URLProtocol {
    public:
        // Holds a reference to the StatusAnswers whose session made it, so that object has to
        // outlive the loads.
        Protocol(platform::URLRequest request, std::weak_ptr<platform::URLProtocolClient> client,
                 StatusAnswers& answers)
            : URLProtocol(std::move(request), std::move(client)), answers_(answers) {}
        void startLoading() override {
            {
                // Counted before the response is delivered: once a completion has run, its request
                // is in the count.
                std::lock_guard lock(answers_.mutex);
                ++answers_.requests[request().url->path()];
            }
            auto client = this->client();
            client->didReceive(*this,
                               std::make_shared<platform::HTTPURLResponse>(
                                   *request().url, answers_.status.load(), platform::HTTPHeaderFields{}),
                               platform::URLCacheStoragePolicy::notAllowed);
            // An empty object is a valid answer, so the status alone decides between success and
            // failure.
            client->didLoad(*this, platform::Data{'{', '}'});
            client->didFinishLoading(*this);
        }
        void stopLoading() override {}

    private:
        StatusAnswers& answers_;
    };

    int requestsTo(const std::string& path) {
        std::lock_guard lock(mutex);
        return requests[path];
    }
    std::shared_ptr<platform::URLSession> session() {
        auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
        // Goes in front of the default classes and accepts any request, so that loads are answered
        // here and not by a server.
        configuration.protocolClasses->insert(
            configuration.protocolClasses->begin(),
            std::make_shared<platform::URLProtocolClass>(platform::URLProtocolClass{
                .name = "StatusAnswers",
                .canInit = [](const platform::URLRequest&) { return true; },
                .canonicalRequest = nullptr,
                .make =
                    [this](platform::URLRequest request, std::weak_ptr<platform::URLProtocolClient> client) {
                        return std::make_shared<Protocol>(std::move(request), std::move(client), *this);
                    }}));
        return platform::URLSession::make(configuration);
    }
};

class StatsigClientTest : public ::testing::Test {
protected:
    // The options hold the address of the clock, which is a member declared before them: it is
    // built first and destroyed after them.
    StatsigClientTest() {
        options.initializationURL = server.baseURL();
        options.eventLoggingURL = server.baseURL();
        options.urlSession = testsupport::pinnedFlagSession(directory.path());
        options.storageProvider = storage;
        options.clock = &clock;
        options.overrideStableID = "device-1";
    }
    // Closes the sessions' connections, so that the server need not wait them out.
    ~StatsigClientTest() override {
        // The destructor's body runs before the members are destroyed, so the connections are
        // closed while the server still exists.
        options.urlSession.reset();
        platform::Container::shared().reset();
    }

    // Returns once the start has completed, and expects it to have done so without an error, so
    // what the caller reads next comes from the answer and not from an older cache entry. A start
    // that never completes throws out of wait() and ends the test.
    std::shared_ptr<StatsigClient> startedClient(const StatsigUser& user) {
        Completion started;
        auto client = StatsigClient::make("client-key-1", user, options, started.callback());
        EXPECT_EQ(started.wait(), std::nullopt);
        return client;
    }

    testsupport::TemporaryDirectory directory;
    FlagServer server;
    ManualClock clock;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    StatsigOptions options;
};

TEST_F(StatsigClientTest, StartFetchesTheUsersValuesAndReadsAnswerThem) {
    server.setAnswer("u1", FlagAnswer()
                               .gate("on", true, "rule-on")
                               .gate("off", false)
                               .config("limits", Object{{"max", 5}, {"name", "five"}}, "rule-limits")
                               .config("exp", Object{{"color", "blue"}}, "rule-exp", "treatment")
                               .layer("ui", Object{{"dense", true}}, "rule-ui", "exp", {"dense"}));
    // The answer for users without one of their own. It says the opposite about "on", so a request
    // that failed to identify u1 would make the first read below fail.
    server.setAnswer(std::nullopt, FlagAnswer().gate("on", false));
    StatsigUser user = userWithID("u1");
    user.email = "u1@example.com";
    user.ip = "192.0.2.1";
    user.country = "NL";
    user.locale = "nl_NL";
    user.appVersion = "2.1";
    user.userAgent = "agent/1";
    user.optOutNonSdkMetadata = true;
    user.custom = {{"plan", std::string("pro")}, {"internal", true}, {"seats", 3.0}};
    user.customIDs = {{"accountID", "a1"}};
    user.privateAttributes = {{"email", "x@example.com"}};
    options.environment.tier = "staging";
    options.environment.parameters = {{"region", "eu"}};
    auto client = startedClient(user);

    EXPECT_TRUE(client->checkGate("on"));
    EXPECT_FALSE(client->checkGate("off"));
    EXPECT_TRUE(client->checkGateWithExposureLoggingDisabled("on"));
    EXPECT_FALSE(client->checkGateWithExposureLoggingDisabled("off"));
    EXPECT_FALSE(client->checkGate("unknown"));
    const auto limits = client->getDynamicConfig("limits");
    EXPECT_EQ(limits.getValue<std::int64_t>("max", 0), 5);
    // The parameter is the number 5. Asking for it as text gives the caller's default and not "5".
    EXPECT_EQ(limits.getValue<std::string>("max", "default"), "default");
    EXPECT_EQ(limits.getValue<std::string>("name", ""), "five");
    EXPECT_EQ(limits.ruleID(), "rule-limits");
    EXPECT_EQ(limits.evaluationReason(), EvaluationReason::network);
    // The client holds an answer that lacks this name. Without an answer the reason would be
    // uninitialized.
    EXPECT_EQ(client->getDynamicConfig("none").evaluationReason(), EvaluationReason::unrecognized);
    const auto experiment = client->getExperimentWithExposureLoggingDisabled("exp");
    EXPECT_EQ(experiment.groupName(), "treatment");
    EXPECT_EQ(experiment.getValue<std::string>("color", ""), "blue");
    const auto layer = client->getLayer("ui");
    EXPECT_TRUE(layer.getValue("dense", false));
    EXPECT_EQ(layer.allocatedExperimentName(), "exp");

    // One request, carrying the whole user, the stable id, the environment and the client key.
    const auto requests = server.requests("/v1/initialize");
    // The reads above caused no requests of their own: the one here is the start's.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("X-Client-Key"), "client-key-1");
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
    const Value& body = requests[0].json;
    const Object* sentUser = objectIn(body, "user");
    ASSERT_TRUE(sentUser);
    // The seats went in as 3.0 and are expected as 3, since a whole double is written without a
    // fraction. The private attributes do belong in a fetch, while events leave them out.
    EXPECT_EQ(*sentUser, (Object{{"userID", "u1"},
                                 {"email", "u1@example.com"},
                                 {"ip", "192.0.2.1"},
                                 {"country", "NL"},
                                 {"locale", "nl_NL"},
                                 {"appVersion", "2.1"},
                                 {"userAgent", "agent/1"},
                                 {"custom", Object{{"plan", "pro"}, {"internal", true}, {"seats", 3}}},
                                 {"privateAttributes", Object{{"email", "x@example.com"}}},
                                 {"customIDs", Object{{"accountID", "a1"}}},
                                 {"optOutNonSdkMetadata", true}}));
    // The whole object is compared, so an additional field would fail the test as well. The
    // session id is taken from the client because it differs from client to client.
    EXPECT_EQ(*objectIn(body, "metadata"), (Object{{"sdkType", "ferne-cpp-flag-client"},
                                                   {"sdkVersion", "1.0.0"},
                                                   {"stableID", "device-1"},
                                                   {"sessionID", client->metadata().sessionID}}));
    EXPECT_EQ(*objectIn(body, "environment"), (Object{{"tier", "staging"}, {"region", "eu"}}));
    EXPECT_EQ(client->metadata().stableID, "device-1");
    EXPECT_EQ(client->metadata().sdkType, "ferne-cpp-flag-client");
}

TEST_F(StatsigClientTest, AStalledServerLeavesReadsOnTheCacheAndTheStartTimesOut) {
    server.setAnswer("u1",
                     FlagAnswer().gate("g", true).config("c", Object{{"n", 1}}).layer("l", Object{{"p", 1}}));
    // This run exists only to fill the storage. Its client is dropped at once, so the next one can
    // know the values only from the cache.
    startedClient(userWithID("u1")).reset();

    // A new run: the server holds its answer; the cache answers meanwhile.
    server.setAnswer("u1", FlagAnswer().gate("g", false).config("c", Object{{"n", 2}}));
    // Has to come before the client is made: otherwise the answer could arrive ahead of the reads
    // that are meant to see the cache.
    server.stallInitialize(true);
    Completion started;
    auto client = StatsigClient::make("client-key-1", userWithID("u1"), options, started.callback());
    EXPECT_TRUE(client->checkGate("g"));
    EXPECT_EQ(client->getDynamicConfig("c").evaluationReason(), EvaluationReason::cache);
    EXPECT_EQ(client->getLayer("l").evaluationReason(), EvaluationReason::cache);
    // The count runs from the start of the test, so the first of the two requests belongs to the
    // run that filled the cache.
    ASSERT_TRUE(server.waitForRequests("/v1/initialize", 2));

    // 9,999 ms and then 1 ms more land exactly on the limit of 10,000 ms: still pending just
    // before it, timed out when it is reached.
    clock.advance(std::chrono::milliseconds(9'999));
    EXPECT_FALSE(started.isDone());
    clock.advance(std::chrono::milliseconds(1));
    const auto error = started.wait();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), StatsigClientError::Code::initializationTimedOut);
    EXPECT_EQ(error->message(), "Initialization timed out after 10000 ms");
    // The time-out ends the start but does not take the cached values away.
    EXPECT_TRUE(client->checkGate("g"));

    // The late answer still replaces the values and the cache.
    server.stallInitialize(false);
    // The first write came from the earlier run, the second from the late answer. The completion
    // has already run by now, so the write is the sign that the answer was taken, and the reads
    // below rely on the values being applied by then.
    ASSERT_TRUE(storage->waitForWrites("flag_client.cache", 2));
    EXPECT_FALSE(client->checkGate("g"));
    EXPECT_EQ(client->getDynamicConfig("c").getValue<int>("n", 0), 2);
    EXPECT_EQ(started.calls, 1);
}

TEST_F(StatsigClientTest, FailedStartsReportWhyAndReadsGiveDefaults) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        StatsigClientError::Code code;
        std::size_t requests;
    };
    // Each case breaks one thing in a working set-up. The last number is how many requests may go
    // out: with no URL or a plain http one the start is refused before anything is sent.
    const Case cases[] = {
        {"server error", [&] { server.setInitializeStatus(503); }, StatsigClientError::Code::requestFailed,
         1},
        {"not found", [&] { server.setInitializeStatus(404); }, StatsigClientError::Code::requestFailed, 1},
        {"not JSON", [&] { server.setInitializeBody("<html>"); }, StatsigClientError::Code::badResponse, 1},
        {"not an object", [&] { server.setInitializeBody("[1]"); }, StatsigClientError::Code::badResponse, 1},
        {"no URL", [&] { options.initializationURL.reset(); }, StatsigClientError::Code::notConfigured, 0},
        {"plain http", [&] { options.initializationURL = "http://localhost:1"; },
         StatsigClientError::Code::notConfigured, 0},
    };
    for (const auto& c : cases) {
        // Server and options are shared by the cases, so what the case before changed is undone
        // first.
        options.initializationURL = server.baseURL();
        server.setInitializeStatus(200);
        server.setInitializeBody(std::nullopt);
        c.arrange();
        // The server's list keeps growing over the loop, so the case is judged by the difference.
        const auto before = server.requests("/v1/initialize").size();
        Completion started;
        auto client = StatsigClient::make("k", userWithID("u1"), options, started.callback());
        const auto error = started.wait();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->errorCode(), c.code) << c.name;
        EXPECT_FALSE(client->checkGate("g")) << c.name;
        // No case ends with an answer, so nothing is ever stored and each client has neither
        // answer nor cache: uninitialized, not unrecognized.
        EXPECT_EQ(client->getDynamicConfig("c").evaluationReason(), EvaluationReason::uninitialized)
            << c.name;
        EXPECT_EQ(client->getLayer("l").evaluationReason(), EvaluationReason::uninitialized) << c.name;
        EXPECT_EQ(server.requests("/v1/initialize").size() - before, c.requests) << c.name;
    }
}

// An answer is held, parsed and cached whole: the client takes none past a few MiB of JSON
// (counted as it decodes, whatever the compression on the wire) and keeps the cache it had.
TEST_F(StatsigClientTest, AnAnswerPastItsBoundFailsTheFetchAndIsNeverCached) {
    const auto answerOfSize = [](std::size_t size) {
        std::string body = R"({"feature_gates":{"g":{"value":true,"rule_id":"r"}},"dynamic_configs":{},)"
                           R"("layer_configs":{},"time":0,"padding":")";
        // Fills up to exactly the wanted size; the 2 stands for the closing quote and brace added
        // below. The size must be at least that of the fixed text plus 2, as the subtraction is
        // unsigned.
        body.append(size - body.size() - 2, 'x');
        return body + "\"}";
    };
    // 3 << 20 is 3,145,728 bytes and is taken; 5 << 20, 5,242,880 bytes, is refused below. The
    // bound lies between the two.
    server.setInitializeBody(answerOfSize(3 << 20));
    startedClient(userWithID("u1")).reset();
    const auto cached = storage->read("flag_client.cache");
    ASSERT_TRUE(cached);

    server.setInitializeBody(answerOfSize(5 << 20));
    Completion started;
    auto client = StatsigClient::make("client-key-1", userWithID("u1"), options, started.callback());
    const auto error = started.wait();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), StatsigClientError::Code::requestFailed);
    EXPECT_NE(error->message().find("maximum"), std::string::npos) << error->message();
    // The refused answer leaves the client on the values of the first run.
    EXPECT_TRUE(client->checkGate("g"));
    // Compares the stored bytes themselves, so even rewriting the entry with other text would
    // show.
    EXPECT_EQ(storage->read("flag_client.cache"), cached);
}

TEST(StatsigStatusTest, OnlyStatusesFrom200To299AreAnswersToFetchesAndEventBatches) {
    StatusAnswers answers;
    ManualClock clock;
    StatsigOptions options;
    options.initializationURL = "https://flags.invalid";
    options.eventLoggingURL = "https://flags.invalid";
    options.urlSession = answers.session();
    options.storageProvider = std::make_shared<MemoryStorage>();
    options.clock = &clock;
    options.overrideStableID = "device-1";
    // One status on either side of each edge: 199 and 200, 299 and 300.
    for (const int status : {199, 200, 299, 300}) {
        const bool answered = status >= 200 && status <= 299;
        answers.status = status;
        Completion started;
        auto client = StatsigClient::make("k", userWithID("u1"), options, started.callback());
        const auto error = started.wait();
        // The body is the same valid object throughout, so an error can stem only from the status.
        EXPECT_EQ(error.has_value(), !answered) << status;
        if (error) {
            EXPECT_EQ(error->errorCode(), StatsigClientError::Code::requestFailed) << status;
        }

        // A batch that was taken is not sent again by the next flush.
        const auto before = answers.requestsTo("/v1/rgstr");
        client->logEvent("e");
        for (int flushes = 0; flushes < 2; ++flushes) {
            // The callback refers to this local promise, so the loop waits for it before the scope
            // ends.
            std::promise<void> flushed;
            client->flush([&] { flushed.set_value(); });
            flushed.get_future().wait();
        }
        // For 200 and 299 the first flush empties the queue and the second has nothing to send,
        // one post. For 199 and 300 the event stays queued and goes out again, two posts.
        EXPECT_EQ(answers.requestsTo("/v1/rgstr") - before, answered ? 1 : 2) << status;
    }
}

TEST_F(StatsigClientTest, AnswerEntriesOfAnotherShapeAreSkipped) {
    // Each bad entry has a "value" of the wrong type: text for a gate, a number for a config, an
    // array for a layer. It must spoil neither the good entry beside it nor the start as a whole.
    server.setInitializeBody(R"({
        "feature_gates": {"bad": {"value": "yes"}, "good": {"value": true}},
        "dynamic_configs": {"bad": {"value": 3}, "good": {"value": {"n": 1}}},
        "layer_configs": {"bad": {"value": []},
                          "good": {"value": {"p": 1}, "explicit_parameters": ["p", 3]}}})");
    auto client = startedClient(userWithID("u1"));
    EXPECT_FALSE(client->checkGate("bad"));
    EXPECT_TRUE(client->checkGate("good"));
    EXPECT_EQ(client->getDynamicConfig("bad").evaluationReason(), EvaluationReason::unrecognized);
    EXPECT_EQ(client->getDynamicConfig("good").evaluationReason(), EvaluationReason::network);
    EXPECT_EQ(client->getLayer("bad").evaluationReason(), EvaluationReason::unrecognized);
    const auto layer = client->getLayer("good");
    EXPECT_EQ(layer.evaluationReason(), EvaluationReason::network);
    // The 3 in the list is no parameter name and is dropped, while the "p" next to it stays.
    EXPECT_EQ(layer.explicitParameters(), (std::set<std::string>{"p"}));
}

TEST_F(StatsigClientTest, TheTimerAndRefreshCachePickUpChangedValues) {
    server.setAnswer(std::nullopt, FlagAnswer().gate("g", true));
    auto client = startedClient(userWithID("u1"));
    // The refresh timer and the event flush timer.
    ASSERT_TRUE(clock.waitForSleepers(2));
    server.setGate(std::nullopt, "g", false);

    // 299 seconds are one short of the default refresh interval, so the old value must still
    // stand; the next second completes the 300.
    clock.advance(std::chrono::seconds(299));
    EXPECT_TRUE(client->checkGate("g"));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(server.waitForRequests("/v1/initialize", 2));
    // An arrived request does not yet mean applied values. The test takes it as the sign of a
    // finished refresh that both timers sleep again, and reads the gate only then.
    ASSERT_TRUE(clock.waitForSleepers(2));
    EXPECT_FALSE(client->checkGate("g"));

    server.setGate(std::nullopt, "g", true);
    Completion refreshed;
    client->refreshCache(refreshed.callback());
    EXPECT_EQ(refreshed.wait(), std::nullopt);
    EXPECT_TRUE(client->checkGate("g"));
    // One from the start, one from the timer and one from refreshCache.
    EXPECT_EQ(server.requests("/v1/initialize").size(), 3u);

    // Without automatic updates only the flush timer waits.
    client.reset();
    // Changed only after the first client is gone, so that its timers do not count among the
    // sleepers below.
    options.enableAutoValueUpdate = false;
    client = startedClient(userWithID("u1"));
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(clock.sleeperCount(), 1u);
}

TEST_F(StatsigClientTest, EventsArriveInOrderInBatches) {
    options.eventBatchSize = 3;
    auto client = startedClient(userWithID("u1"));
    StatsigUser other = userWithID("u2");
    other.privateAttributes = {{"email", "secret@example.com"}};
    // Reads the system clock and not the test's: event times are expected in real time, although
    // the manual clock drives the timers.
    const auto millisNow = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto loggedFrom = millisNow();
    client->logEvent("e0", "text", Object{{"k", "v"}});
    client->logEvent("e1", 2.5);
    client->logEvent("e2", {}, other);
    const auto loggedUntil = millisNow();
    // A full batch goes out by itself; the flush waits for it.
    ASSERT_TRUE(server.waitForRequests("/v1/rgstr", 1));
    std::promise<void> sent;
    client->flush([&] { sent.set_value(); });
    ASSERT_EQ(sent.get_future().wait_for(testsupport::kPatience), std::future_status::ready);
    // e3, e4 and e5 fill a batch by themselves and the flush sends the e6 that remains, which
    // gives the sizes 3, 3 and 1 checked below.
    for (int i = 3; i < 7; ++i)
        client->logEvent("e" + std::to_string(i));
    std::promise<void> flushed;
    client->flush([&] { flushed.set_value(); });
    ASSERT_EQ(flushed.get_future().wait_for(testsupport::kPatience), std::future_status::ready);

    EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5", "e6"}));
    std::vector<std::size_t> sizes;
    for (const auto& request : server.requests("/v1/rgstr")) {
        sizes.push_back(request.json.asObject().find("events")->asArray().size());
        EXPECT_EQ(request.headers.at("X-Client-Key"), "client-key-1");
        EXPECT_EQ(*objectIn(request.json, "metadata"), (Object{{"sdkType", "ferne-cpp-flag-client"},
                                                               {"sdkVersion", "1.0.0"},
                                                               {"stableID", "device-1"},
                                                               {"sessionID", client->metadata().sessionID}}));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1}));
    const auto events = server.events();
    EXPECT_EQ(textIn(events[0], "value"), "text");
    EXPECT_EQ(*objectIn(events[0], "metadata"), (Object{{"k", "v"}}));
    // Value(2.5) shows that a number is sent as a number and not as text.
    EXPECT_EQ(*events[1].asObject().find("value"), Value(2.5));
    // No value and no metadata leave their fields out.
    EXPECT_FALSE(events[1].asObject().contains("metadata"));
    // The event e3 was logged by its name alone.
    EXPECT_FALSE(events[3].asObject().contains("value"));
    for (std::size_t i = 0; i < 3; ++i) {
        // The time must be an integer, not a double or text, and lie between the two readings
        // taken around the logging of the first three events.
        const auto* time = events[i].asObject().find("time");
        ASSERT_TRUE(time && time->getIf<std::int64_t>()) << i;
        // A millisecond either way for rounding.
        EXPECT_GE(*time->getIf<std::int64_t>(), loggedFrom - 1) << i;
        EXPECT_LE(*time->getIf<std::int64_t>(), loggedUntil + 1) << i;
    }
    EXPECT_EQ(textIn(*objectIn(events[0], "user"), "userID"), "u1");
    // An event for another user carries that user, without the private attributes.
    EXPECT_EQ(textIn(*objectIn(events[2], "user"), "userID"), "u2");
    EXPECT_FALSE(objectIn(events[2], "user")->contains("privateAttributes"));
}

TEST_F(StatsigClientTest, ByDefaultFiftyEventsMakeABatchAndTheRestGoOutEveryMinute) {
    auto client = startedClient(userWithID("u1"));
    // The timers must be asleep before the clock moves: one that went to sleep later would count
    // its minute from that later time.
    ASSERT_TRUE(clock.waitForSleepers(2));
    for (int i = 0; i < 50; ++i)
        client->logEvent("e" + std::to_string(i));
    // The full batch is on its way; the flush waits for it and finds nothing more.
    std::promise<void> sent;
    client->flush([&] { sent.set_value(); });
    ASSERT_EQ(sent.get_future().wait_for(testsupport::kPatience), std::future_status::ready);
    client->logEvent("last");
    // A single event does not fill a batch and so waits for the flush timer. 59 seconds leave the
    // count at the one full batch, and the 60th sends the rest.
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(server.requests("/v1/rgstr").size(), 1u);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(server.waitForRequests("/v1/rgstr", 2));
    std::vector<std::size_t> sizes;
    for (const auto& request : server.requests("/v1/rgstr"))
        sizes.push_back(request.json.asObject().find("events")->asArray().size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 1}));
}

TEST_F(StatsigClientTest, ByDefaultTheQueueKeepsTheNewestThousandEvents) {
    auto client = startedClient(userWithID("u1"));
    // Rejected posts keep their events queued, so the queue can grow to its limit.
    server.setEventStatus(500);
    // Counts from 0 to 1000 inclusive, 1,001 events and thus one more than the limit: e0 must go,
    // e1 to e1000 stay.
    for (int i = 0; i <= 1000; ++i)
        client->logEvent("e" + std::to_string(i));
    std::promise<void> failed;
    client->flush([&] { failed.set_value(); });
    failed.get_future().wait();
    // Full batches also go out by themselves during the loop, so the number of rejected posts
    // depends on timing. It is measured here and skipped below.
    const auto rejected = server.requests("/v1/rgstr").size();
    server.setEventStatus(200);
    std::promise<void> sent;
    client->flush([&] { sent.set_value(); });
    sent.get_future().wait();

    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    const auto requests = server.requests("/v1/rgstr");
    for (auto request = requests.begin() + rejected; request != requests.end(); ++request) {
        sizes.push_back(request->json.asObject().find("events")->asArray().size());
        for (const auto& event : request->json.asObject().find("events")->asArray())
            names.push_back(textIn(event, "eventName"));
    }
    // 1,000 events in batches of 50 make 20 posts.
    EXPECT_EQ(sizes, std::vector<std::size_t>(20, 50));
    ASSERT_EQ(names.size(), 1000u);
    // Position 0 holds e1 and position 999 holds e1000, so the oldest event is the one dropped and
    // the order survives the failed posts.
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(names[i], "e" + std::to_string(i + 1)) << i;
}

TEST_F(StatsigClientTest, AFailedPostKeepsItsEventsForTheNextFlush) {
    auto client = startedClient(userWithID("u1"));
    server.setEventStatus(500);
    client->logEvent("a");
    client->logEvent("b");
    std::promise<void> first;
    client->flush([&] { first.set_value(); });
    // The first post must have failed before "c" is logged and the status changes, or the three
    // events could go out in a single accepted post.
    first.get_future().wait();
    client->logEvent("c");
    server.setEventStatus(200);
    std::promise<void> second;
    client->flush([&] { second.set_value(); });
    second.get_future().wait();
    EXPECT_EQ(server.requests("/v1/rgstr").size(), 2u);
    // The server also records the names in posts it rejects, so "a" and "b" show up twice. In the
    // second post the kept events come ahead of the new one.
    EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"a", "b", "a", "b", "c"}));
    // Only the second post was taken: the first three names are the rejected batch.
    EXPECT_EQ(server.requests("/v1/rgstr")[1].json.asObject().find("events")->asArray().size(), 3u);
}

// One event JSON cannot hold must not stop the events after it: it is refused when logged.
TEST_F(StatsigClientTest, AnEventJSONCannotHoldIsRefusedAndLaterEventsStillGoOut) {
    auto client = startedClient(userWithID("u1"));
    // Installed before the events are logged, since a refusal is reported by logEvent and not by
    // the flush.
    const CapturedLog log;
    StatsigUser infiniteUser = userWithID("u2");
    infiniteUser.custom = {{"score", -std::numeric_limits<double>::infinity()}};
    // The three bad events carry their number in different places: the value, nested metadata and
    // a field of the user. The good one between them must go out all the same.
    client->logEvent("nan value", std::numeric_limits<double>::quiet_NaN());
    client->logEvent("kept", 1.5);
    client->logEvent("infinite metadata",
                     Object{{"nested", Object{{"x", std::numeric_limits<double>::infinity()}}}});
    client->logEvent("infinite user field", {}, infiniteUser);
    // Each flush reports back, however many events were refused before it.
    std::promise<void> first, second;
    client->flush([&] { first.set_value(); });
    ASSERT_EQ(first.get_future().wait_for(testsupport::kPatience), std::future_status::ready);
    client->logEvent("later");
    client->flush([&] { second.set_value(); });
    ASSERT_EQ(second.get_future().wait_for(testsupport::kPatience), std::future_status::ready);

    EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"kept", "later"}));
    // The messages come in the order of logging, and the path at the end of each leads to the
    // number at fault, such as metadata.nested.x.
    EXPECT_EQ(log.sink->messages(),
              (std::vector<std::string>{
                  "Dropped the event \"nan value\": Unable to encode Double.nan directly in JSON. (at value)",
                  "Dropped the event \"infinite metadata\": Unable to encode Double.inf directly in JSON. "
                  "(at metadata.nested.x)",
                  "Dropped the event \"infinite user field\": Unable to encode Double.-inf directly in "
                  "JSON. (at user.custom.score)"}));
}

TEST_F(StatsigClientTest, AnyTwoHundredAnswerTakesItsBatch) {
    struct Case {
        std::string name;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"no body", 202, ""},
        {"a body that is not JSON", 200, "OK"},
    };
    auto client = startedClient(userWithID("u1"));
    for (const auto& c : cases) {
        // Both answers are in the 200 range, so neither the missing body nor the text that does
        // not parse may count as a failure.
        server.setEventStatus(c.status);
        server.setEventBody(c.body);
        client->logEvent("taken");
        std::promise<void> first;
        client->flush([&] { first.set_value(); });
        first.get_future().wait();
        server.setEventStatus(200);
        client->logEvent("next");
        std::promise<void> second;
        client->flush([&] { second.set_value(); });
        second.get_future().wait();
        const auto requests = server.requests("/v1/rgstr");
        ASSERT_GE(requests.size(), 2u) << c.name;
        // Had the first batch not been taken, "taken" would have been queued again and this post
        // would hold two events.
        EXPECT_EQ(requests.back().json.asObject().find("events")->asArray().size(), 1u) << c.name;
    }
}

TEST_F(StatsigClientTest, TheQueueDropsItsOldestEventsBeyondItsLimitAndNoneWhenLoggingIsOff) {
    options.maxQueuedEvents = 2;
    auto client = startedClient(userWithID("u1"));
    for (const auto* name : {"a", "b", "c"})
        client->logEvent(name);
    std::promise<void> flushed;
    client->flush([&] { flushed.set_value(); });
    flushed.get_future().wait();
    // With room for two, the arrival of "c" pushed out "a", the oldest.
    EXPECT_EQ(server.eventNames(), (std::vector<std::string>{"b", "c"}));

    options.eventLoggingEnabled = false;
    auto quiet = startedClient(userWithID("u1"));
    quiet->logEvent("d");
    // A gate check would normally record an exposure. With logging off neither it nor the event
    // above is queued, yet the flush must still call back.
    quiet->checkGate("g");
    std::promise<void> none;
    quiet->flush([&] { none.set_value(); });
    none.get_future().wait();
    // The one post is that of the first client.
    EXPECT_EQ(server.requests("/v1/rgstr").size(), 1u);
}

TEST_F(StatsigClientTest, ReadsWithExposureLoggingRecordExposuresAndTheOthersDoNot) {
    server.setAnswer(std::nullopt, FlagAnswer()
                                       .gate("g", true, "r1")
                                       .config("c", Object{{"n", 1}}, "r2")
                                       .layer("l", Object{{"p", 1}, {"q", 2}}, "r3", "exp", {"p"})
                                       .layer("plain", Object{{"p", 1}}, "r4"));
    // A layer whose client is gone can still be exposed by hand through another.
    const auto orphan = startedClient(userWithID("u1"))->getLayer("l");
    auto client = startedClient(userWithID("u1"));
    client->checkGateWithExposureLoggingDisabled("g");
    client->getExperimentWithExposureLoggingDisabled("c");
    const auto quiet = client->getLayerWithExposureLoggingDisabled("l");
    // The layer was read with logging off, and that carries over to its parameters: this read
    // records nothing.
    quiet.getValue<int>("p", 0);
    client->checkGate("g");
    client->getDynamicConfig("c");
    client->getExperiment("c");
    const auto layer = client->getLayer("l");
    // A layer's exposure is recorded when a parameter is read, not by getLayer. This one is in the
    // layer but not among its explicit parameters, which the event must tell.
    layer.getValue<int>("q", 0);
    // A parameter the layer lacks is no exposure.
    layer.getValue<int>("absent", 0);
    client->manuallyLogLayerParameterExposure(quiet, "p");
    client->manuallyLogLayerParameterExposure(orphan, "q");
    // A layer the user is in no experiment of.
    client->getLayer("plain").getValue<int>("p", 0);
    std::promise<void> flushed;
    client->flush([&] { flushed.set_value(); });
    flushed.get_future().wait();

    const auto events = server.events();
    // In order: checkGate, getDynamicConfig, getExperiment, "q" of the layer, "p" and "q" by hand,
    // and "p" of the plain layer. The two reads of "c" leave an event each, so repeats are not
    // folded. The four reads with logging off and the absent parameter left none.
    ASSERT_EQ(server.eventNames(), (std::vector<std::string>{"flag::gate_exposure", "flag::config_exposure",
                                                             "flag::config_exposure", "flag::layer_exposure",
                                                             "flag::layer_exposure", "flag::layer_exposure",
                                                             "flag::layer_exposure"}));
    EXPECT_EQ(*objectIn(events[0], "metadata"),
              (Object{{"gate", "g"}, {"gateValue", "true"}, {"ruleID", "r1"}}));
    EXPECT_EQ(*objectIn(events[1], "metadata"), (Object{{"config", "c"}, {"ruleID", "r2"}}));
    EXPECT_EQ(*objectIn(events[2], "metadata"), (Object{{"config", "c"}, {"ruleID", "r2"}}));
    // Comparing the whole object also shows that an ordinary exposure has no isManualExposure
    // field, which the two made by hand are checked for below.
    EXPECT_EQ(*objectIn(events[3], "metadata"), (Object{{"config", "l"},
                                                        {"ruleID", "r3"},
                                                        {"allocatedExperiment", "exp"},
                                                        {"parameterName", "q"},
                                                        {"isExplicitParameter", "false"}}));
    EXPECT_EQ(textIn(*objectIn(events[4], "metadata"), "parameterName"), "p");
    EXPECT_EQ(textIn(*objectIn(events[4], "metadata"), "isExplicitParameter"), "true");
    EXPECT_EQ(textIn(*objectIn(events[4], "metadata"), "isManualExposure"), "true");
    EXPECT_EQ(textIn(*objectIn(events[5], "metadata"), "parameterName"), "q");
    // Without an experiment the field is still sent, as empty text.
    EXPECT_EQ(*objectIn(events[6], "metadata"), (Object{{"config", "plain"},
                                                        {"ruleID", "r4"},
                                                        {"allocatedExperiment", ""},
                                                        {"parameterName", "p"},
                                                        {"isExplicitParameter", "false"}}));
}

TEST_F(StatsigClientTest, UpdateUserAnswersFromTheNewUsersCacheThenFetchesIt) {
    server.setAnswer("u1", FlagAnswer().gate("g", false));
    server.setAnswer("u2", FlagAnswer().gate("g", true));
    // Starting as u2 puts that user's values in the cache, which the return to u2 further down
    // depends on.
    auto client = startedClient(userWithID("u2"));
    Completion toU1;
    client->updateUser(userWithID("u1"), toU1.callback());
    EXPECT_EQ(toU1.wait(), std::nullopt);
    EXPECT_FALSE(client->checkGate("g"));

    // Back to u2: its cached value answers while the server holds the new answer.
    server.stallInitialize(true);
    Completion toU2;
    client->updateUser(userWithID("u2"), toU2.callback());
    // The switch takes effect before updateUser returns: user and cached values are already those
    // of u2 while its fetch is still held back.
    EXPECT_EQ(client->currentUser(), userWithID("u2"));
    EXPECT_TRUE(client->checkGate("g"));
    // The cached answer of u2 is held but has no "x". With nothing cached the reason would be
    // uninitialized.
    EXPECT_EQ(client->getDynamicConfig("x").evaluationReason(), EvaluationReason::unrecognized);
    server.stallInitialize(false);
    EXPECT_EQ(toU2.wait(), std::nullopt);
    const auto requests = server.requests("/v1/initialize");
    // One for the start as u2, one for u1 and one for the return to u2: a cached answer does not
    // replace the fetch.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(textIn(*objectIn(requests[2].json, "user"), "userID"), "u2");
}

TEST_F(StatsigClientTest, ASupersededUpdateCompletesCancelledAndItsValuesNeverApply) {
    server.setAnswer("u2", FlagAnswer().gate("g", true));
    server.setAnswer("u3", FlagAnswer().gate("g", false));
    auto client = startedClient(userWithID("u1"));
    server.stallInitialize(true);
    Completion toU2;
    Completion toU3;
    client->updateUser(userWithID("u2"), toU2.callback());
    // Makes sure the fetch for u2 is on its way, so that the next update overtakes a running
    // request and not one that was never sent.
    ASSERT_TRUE(server.waitForRequests("/v1/initialize", 2));
    client->updateUser(userWithID("u3"), toU3.callback());

    // The server is still holding its answers here, so the overtaken update completes without
    // waiting for its request to end.
    const auto error = toU2.wait();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isCancellation());
    EXPECT_NE(error->message().find("cancelled"), std::string::npos);
    EXPECT_FALSE(toU3.isDone());
    // Only the start has a time-out: a user update waits as long as its request takes.
    clock.advance(std::chrono::seconds(10));
    server.stallInitialize(false);
    EXPECT_EQ(toU3.wait(), std::nullopt);
    // The answer for u2 says true and the one for u3 says false, so a late answer for u2 that was
    // applied would show as true.
    EXPECT_FALSE(client->checkGate("g"));
    EXPECT_EQ(toU2.calls, 1);
}

// A refresh that a user switch overtook learns that it was superseded, whatever its request ended
// with.
TEST_F(StatsigClientTest, ARefreshOvertakenByASwitchCompletesCancelled) {
    auto client = startedClient(userWithID("u1"));
    // By itself the refresh would end with a failed request, so a cancellation below can come only
    // from the switch.
    server.setInitializeStatus(500);
    server.stallInitialize(true);
    Completion refreshed;
    client->refreshCache(refreshed.callback());
    ASSERT_TRUE(server.waitForRequests("/v1/initialize", 2));
    Completion switched;
    client->updateUser(userWithID("u2"), switched.callback());
    ASSERT_TRUE(server.waitForRequests("/v1/initialize", 3));
    server.stallInitialize(false);
    const auto error = refreshed.wait();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isCancellation()) << error->message();
    // An optional that is set means an error: the switch was not overtaken, and its own fetch met
    // the same status 500.
    EXPECT_TRUE(switched.wait());
}

TEST_F(StatsigClientTest, OfTwoUpdatesStartedAtOnceTheLaterSwitchIsFetched) {
    // Two threads switch the user at the same moment, round after round. Whichever switched last is
    // the current user, and its update is the one that must not be cancelled by the other.
    auto client = startedClient(userWithID("u0"));
    // Which thread comes first is left to chance, so many rounds are run to give both orders a
    // turn.
    for (int round = 0; round < 100; ++round) {
        Completion first;
        Completion second;
        testsupport::runTogether(
            [&] { client->updateUser(userWithID("b" + std::to_string(round)), second.callback()); },
            [&] { client->updateUser(userWithID("a" + std::to_string(round)), first.callback()); });
        const auto firstError = first.wait();
        const auto secondError = second.wait();
        ASSERT_TRUE(!firstError || !secondError) << "both updates of round " << round << " were cancelled";
        // A cancelled update lost to the other, which switched last.
        if (firstError || secondError) {
            // If the "a" update was cancelled, "b" switched last, and the other way round. When
            // both succeed, the earlier one had finished before the other began, and either may be
            // the current user.
            EXPECT_EQ(client->currentUser(), userWithID((firstError ? "b" : "a") + std::to_string(round)))
                << "round " << round;
        }
    }
}

TEST_F(StatsigClientTest, IndependentClientsKeepTheirUsersUnderTheirOwnCacheKeys) {
    server.setAnswer("u1", FlagAnswer().gate("g", true));
    server.setAnswer("u2", FlagAnswer().gate("g", false));
    options.storageType = StorageType::multiFile;
    // Gives each scope its own copy of the options. The scope's name is captured by value because
    // the function is still called after scoped() has returned.
    auto scoped = [&](std::string cacheKey) {
        auto scopedOptions = options;
        scopedOptions.customCacheKey = [cacheKey](const std::string& proposed, const StatsigUser& user) {
            // Earlier runs' entries are found under this form.
            EXPECT_TRUE(std::regex_match(proposed, std::regex("flag_client\\.values\\.[0-9a-f]{32}")))
                << proposed;
            return proposed + "::" + cacheKey + "::" + user.userID.value_or("unknown_user");
        };
        return scopedOptions;
    };
    Completion first, second;
    auto one = StatsigClient::make("k", userWithID("u1"), scoped("u1.a1"), first.callback());
    auto two = StatsigClient::make("k", userWithID("u2"), scoped("u2.a2"), second.callback());
    EXPECT_EQ(first.wait(), std::nullopt);
    EXPECT_EQ(second.wait(), std::nullopt);
    EXPECT_TRUE(one->checkGate("g"));
    EXPECT_FALSE(two->checkGate("g"));
    EXPECT_NE(one->metadata().sessionID, two->metadata().sessionID);

    std::vector<std::string> cacheKeys;
    // Only keys made by the scoped function contain "::". The part before it holds hex digits that
    // the test does not spell out, so the comparison starts at the separator.
    for (const auto& key : storage->keys())
        if (key.find("::") != std::string::npos)
            cacheKeys.push_back(key.substr(key.find("::")));
    // The storage lists its keys in the order of their full text, hex digits included, which says
    // nothing about the order of the parts kept here.
    std::sort(cacheKeys.begin(), cacheKeys.end());
    EXPECT_EQ(cacheKeys, (std::vector<std::string>{"::u1.a1::u1", "::u2.a2::u2"}));

    // A new client of the first scope answers from that scope's entry before its fetch.
    server.stallInitialize(true);
    auto again = StatsigClient::make("k", userWithID("u1"), scoped("u1.a1"));
    // The server is stalled, so a true can have come only from the entry stored under the scope
    // "u1.a1"; the other scope's entry says false.
    EXPECT_TRUE(again->checkGate("g"));
    server.stallInitialize(false);
}

TEST_F(StatsigClientTest, TheSharedCacheEntryKeepsTheTenMostRecentUsers) {
    // The legacy layout is the same single entry.
    options.storageType = StorageType::legacy;
    startedClient(userWithID("u0"));
    EXPECT_EQ(storage->keys(), (std::vector<std::string>{"flag_client.cache"}));

    // The new client goes on with the entry the legacy layout wrote, as both use the same key.
    options.storageType = StorageType::automatic;
    auto client = startedClient(userWithID("u0"));
    // u0 is fetched again after u1 to u9, so u1 is the least recently fetched when u10 comes.
    for (const char* id : {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "u0", "u10"}) {
        // Each switch is waited for: a switch made too early would cancel the fetch before it,
        // whose user would then not be stored.
        Completion switched;
        client->updateUser(userWithID(id), switched.callback());
        ASSERT_EQ(switched.wait(), std::nullopt);
    }
    const auto data = storage->read("flag_client.cache");
    ASSERT_TRUE(data);
    const auto all = platform::coding::JSONDecoder().parse(std::string(data->begin(), data->end()));
    // Eleven users were fetched, u0 to u10, so one had to go.
    EXPECT_EQ(all.asObject().size(), 10u);

    // u1 was dropped: a new client of u1 has nothing to answer from while the server stalls.
    server.stallInitialize(true);
    auto fresh = StatsigClient::make("client-key-1", userWithID("u1"), options);
    EXPECT_EQ(fresh->getDynamicConfig("c").evaluationReason(), EvaluationReason::uninitialized);
    // u0 was the first user but was fetched again after u9, so its entry is still there. The
    // server stalls, and unrecognized instead of uninitialized shows that a cached answer is held.
    auto recent = StatsigClient::make("client-key-1", userWithID("u0"), options);
    EXPECT_EQ(recent->getDynamicConfig("c").evaluationReason(), EvaluationReason::unrecognized);
    server.stallInitialize(false);
}

TEST_F(StatsigClientTest, ACachedEntryOfAnotherShapeIsIgnoredAndReplaced) {
    struct Case {
        StorageType layout;
        std::string entry;
        std::string text;
    };
    // The shared layout maps cache keys to records, so it can be wrong as a whole, in the record
    // under "K", or by a record without "values". In the multi-file layout the entry "K" is the
    // record itself.
    const Case cases[] = {
        {StorageType::automatic, "flag_client.cache", "[1]"},
        {StorageType::automatic, "flag_client.cache", R"({"K": [1]})"},
        {StorageType::automatic, "flag_client.cache", R"({"K": {"fetched_at": 1}})"},
        // Another user's entry holds a number JSON cannot write back.
        {StorageType::automatic, "flag_client.cache", R"({"other": {"values": {"n": 1e999}}})"},
        {StorageType::multiFile, "K", "[1]"},
        {StorageType::multiFile, "K", "{"},
    };
    server.setAnswer("u1", FlagAnswer().gate("g", true));
    // A fixed key lets the texts above name the user's record.
    options.customCacheKey = [](const std::string&, const StatsigUser&) { return std::string("K"); };
    for (const auto& c : cases) {
        const auto name = c.entry + " " + c.text;
        // A fresh storage for each case, so that the answer stored by the case before cannot stand
        // in for the damaged entry.
        storage = std::make_shared<MemoryStorage>();
        options.storageProvider = storage;
        options.storageType = c.layout;
        storage->write({c.text.begin(), c.text.end()}, c.entry);
        server.stallInitialize(true);
        Completion started;
        auto client = StatsigClient::make("k", userWithID("u1"), options, started.callback());
        // Read while the server stalls, so it shows what the damaged entry gave and not the answer
        // that follows.
        EXPECT_EQ(client->getDynamicConfig("c").evaluationReason(), EvaluationReason::uninitialized) << name;
        server.stallInitialize(false);
        EXPECT_EQ(started.wait(), std::nullopt) << name;
        // The answer took the entry's place: the next run answers from it.
        server.stallInitialize(true);
        auto next = StatsigClient::make("k", userWithID("u1"), options);
        EXPECT_TRUE(next->checkGate("g")) << name;
        server.stallInitialize(false);
    }
}

TEST_F(StatsigClientTest, WithoutAStorageTheCacheLivesInFilesUnderTheStateFolder) {
    // Has to be set before the client is made, since it decides where the client's own storage
    // goes.
    testsupport::ScopedEnvironment state("XDG_STATE_HOME", directory.path().c_str());
    options.storageProvider.reset();
    startedClient(userWithID("u1"));
    // A second provider, opened directly on the expected folder, has to find what the client wrote
    // there.
    FileStorageProvider files(directory / "ferne" / "flags");
    EXPECT_TRUE(files.read("flag_client.cache"));
}

TEST_F(StatsigClientTest, UsersDifferingOnlyInTheirCustomIDsOrClientKeyDoNotShareCachedValues) {
    auto inAccount = [](const std::string& accountID) {
        auto user = userWithID("u1");
        // The user id stays "u1" for both accounts, so only this field can keep their cached
        // values apart.
        user.customIDs = {{"workspace_id", accountID}};
        return user;
    };
    server.setAnswer("u1", FlagAnswer().gate("g", true));
    auto client = startedClient(inAccount("a1"));
    ASSERT_TRUE(client->checkGate("g"));

    // The same user id in another account has no cached values of its own yet.
    server.stallInitialize(true);
    Completion switched;
    client->updateUser(inAccount("a2"), switched.callback());
    // Nothing is cached for this account, so the gate reads as its default. A true would be the
    // first account's value showing through.
    EXPECT_FALSE(client->checkGate("g"));
    EXPECT_EQ(client->getDynamicConfig("c").evaluationReason(), EvaluationReason::uninitialized);
    // Nor has the first account's user under another client key.
    auto otherApplication = StatsigClient::make("client-key-2", inAccount("a1"), options);
    EXPECT_EQ(otherApplication->getDynamicConfig("c").evaluationReason(), EvaluationReason::uninitialized);
    server.stallInitialize(false);
    EXPECT_EQ(switched.wait(), std::nullopt);
}

TEST_F(StatsigClientTest, WithoutAnOverrideTheStableIDIsMadeOnceAndKept) {
    options.overrideStableID.reset();
    const auto first = startedClient(userWithID("u1"))->metadata();
    const auto second = startedClient(userWithID("u1"))->metadata();
    EXPECT_EQ(first.stableID.size(), 36u);
    // Both clients use the fixture's storage, so the second finds the id the first one stored. The
    // session id is new for each client.
    EXPECT_EQ(first.stableID, second.stableID);
    EXPECT_NE(first.sessionID, second.sessionID);
    EXPECT_EQ(textIn(*objectIn(server.requests("/v1/initialize")[1].json, "metadata"), "stableID"),
              first.stableID);
    // The id is stored as its plain characters, with no JSON around it.
    EXPECT_EQ(storage->read("flag_client.stable_id"),
              std::vector<std::uint8_t>(first.stableID.begin(), first.stableID.end()));
    // No test code sets a tier here, so this is the default that is sent.
    EXPECT_EQ(textIn(*objectIn(server.requests("/v1/initialize")[0].json, "environment"), "tier"),
              "production");
}

TEST(StatsigParameterTest, ReadsGiveTheParameterOnlyWhenItHasTheDefaultsType) {
    // Built by hand, without client or server: the conversions depend only on the stored value and
    // on the type of the default. Most reads pass a default unlike the stored value, so a fallback
    // can be told from a conversion.
    const DynamicConfig config("c",
                               Object{{"whole", 3.0},
                                      {"half", 3.5},
                                      {"big", 1e10},
                                      {"too big", 9223372036854775808.0},
                                      {"unsigned", std::uint64_t{1} << 63},
                                      {"int", 7},
                                      {"text", "t"},
                                      {"null", nullptr},
                                      {"list", platform::coding::Array{1, 2}},
                                      {"int max", 2147483647},
                                      {"int min", -2147483648.0},
                                      {"below int", -2147483649.0},
                                      {"lowest", -9223372036854775808.0}},
                               "r", std::nullopt, EvaluationReason::network);
    // 3.0 is a whole number and converts. 3.5 on the next line would lose its fraction, so the
    // default comes back.
    EXPECT_EQ(config.getValue<int>("whole", -1), 3);
    EXPECT_EQ(config.getValue<int>("half", -1), -1);
    // 10,000,000,000 is past the largest 32-bit int, 2,147,483,647, but fits the 64-bit read that
    // follows.
    EXPECT_EQ(config.getValue<int>("big", -1), -1);
    EXPECT_EQ(config.getValue<std::int64_t>("big", -1), 10'000'000'000);
    // 9223372036854775808 is 2^63, one more than the largest int64, while -2^63 is exactly the
    // smallest and is accepted below. The range is not symmetric, so a check of the magnitude
    // alone would get one of them wrong.
    EXPECT_EQ(config.getValue<std::int64_t>("too big", -1), -1);
    EXPECT_EQ(config.getValue<std::int64_t>("lowest", -1), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(config.getValue<int>("int max", -1), 2147483647);
    // Spelled as a subtraction because 2147483648 does not fit an int, and the minus sign is not
    // part of the literal.
    EXPECT_EQ(config.getValue<int>("int min", -1), -2147483647 - 1);
    EXPECT_EQ(config.getValue<int>("below int", -1), -1);
    // The stored integer is 2^63, a power of two, which a double holds exactly.
    EXPECT_EQ(config.getValue<double>("unsigned", 0), 9223372036854775808.0);
    EXPECT_EQ(config.getValue<double>("int", 0), 7.0);
    // Converting 7 to bool would give true, so the false shows that a number is not taken for a
    // flag.
    EXPECT_EQ(config.getValue<bool>("int", false), false);
    EXPECT_EQ(config.getValue<std::string>("missing", "d"), "d");
    // For an optional type a stored null is a value in its own right: it gives nullopt and not the
    // default "d".
    EXPECT_EQ(config.getValue<std::optional<std::string>>("null", "d"), std::nullopt);
    EXPECT_EQ(config.getValue<std::optional<std::string>>("text", std::nullopt), "t");
    // Text is neither null nor an int, so here the default does apply.
    EXPECT_EQ(config.getValue<std::optional<int>>("text", 4), 4);
    EXPECT_EQ(config.getValue<platform::coding::Array>("list", {}).size(), 2u);
}

TEST(FileStorageProviderTest, KeepsEntriesOwnerOnlyInsideItsFolder) {
    testsupport::TemporaryDirectory directory;
    FileStorageProvider storage(directory / "flags");
    EXPECT_EQ(storage.read("a"), std::nullopt);
    const std::vector<std::uint8_t> data{1, 2, 3};
    // A plain key, one that looks like a path out of the folder and one with separators as scoped
    // clients use them.
    for (const std::string key : {"a", "../../escape", "K::u1.a1::u1"}) {
        storage.write(data, key);
        EXPECT_EQ(storage.read(key), data) << key;
    }
    EXPECT_FALSE(std::filesystem::exists(directory / "escape"));
    // Entries written by earlier runs are found under the same names.
    EXPECT_TRUE(std::filesystem::exists(directory / "flags" / "61"));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory / "flags")) {
        struct stat status {};
        ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
        // st_mode also holds the file type, so the mask leaves only the permission bits.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        ++files;
    }
    // Three keys gave three files directly in the folder, so the one with slashes made no
    // subfolders.
    EXPECT_EQ(files, 3u);
    struct stat folder {};
    ASSERT_EQ(::stat((directory / "flags").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A new entry takes the old one's place whole: a reader of the old one still reads it all.
    std::ifstream reader(directory / "flags" / "61", std::ios::binary);
    // "61" is the hex form of the letter a. The stream has the old file open, and a rename over
    // its name leaves that file's contents to the stream; writing into the file in place would
    // change what it reads.
    storage.write({9}, "a");
    EXPECT_EQ(storage.read("a"), (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), std::string("\1\2\3"));
    // An entry that cannot take its place leaves nothing behind, and says so in the log.
    std::filesystem::create_directory(directory / "flags" / "62");
    {
        const CapturedLog log;
        // "b" has the hex name 62, which a folder now occupies. A file cannot be renamed over a
        // folder, so the write fails at that step.
        storage.write(data, "b");
        EXPECT_EQ(log.sink->messages(),
                  std::vector<std::string>{"Cannot write a flag cache entry: rename: Is a directory"});
    }
    // The rename takes a temporary file to the entry's name, so when it fails that file must be
    // cleared away.
    for (const auto& entry : std::filesystem::directory_iterator(directory / "flags"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    storage.remove("a");
    EXPECT_EQ(storage.read("a"), std::nullopt);

    testsupport::ScopedEnvironment state("XDG_STATE_HOME", directory.path().c_str());
    EXPECT_EQ(FileStorageProvider::defaultDirectory(), directory / "ferne" / "flags");
}

// Keys of realistic scoped clients pass 127 bytes, whose hex would pass the longest file name.
TEST(FileStorageProviderTest, KeysTooLongForAHexNameAreNamedByTheirDigest) {
    testsupport::TemporaryDirectory directory;
    FileStorageProvider storage(directory / "flags");
    const std::string userID = "user-7f3c9e21d4b8a6f05";
    const std::string scoped = "flag_client.values.0123456789abcdef0123456789abcdef::" + userID +
                               ".3F2504E0-4F89-41D3-9A0C-0305E82C3301::" + userID;
    // Hex takes two characters a byte: 127 bytes make 254, within the usual limit of 255 for a
    // file name, while 128 bytes would make 256. The two keys sit on either side of that step.
    const std::string longestHexKey(127, 'k'), shortestDigestKey(128, 'k');
    const std::vector<std::uint8_t> data{4, 5, 6};
    for (const auto& key : {scoped, longestHexKey, shortestDigestKey}) {
        const CapturedLog log;
        storage.write(data, key);
        EXPECT_EQ(storage.read(key), data) << key;
        // A write that fails is reported in the log and not to the caller, so the log must be
        // empty too.
        EXPECT_TRUE(log.sink->messages().empty()) << key;
    }
    // The longest hex name ("6b" for each 'k') is today's name, so entries of earlier runs load.
    std::string longestHexName;
    for (int i = 0; i < 127; ++i)
        longestHexName += "6b";
    EXPECT_EQ(storage.fileFor(longestHexKey), directory / "flags" / longestHexName);
    EXPECT_TRUE(std::filesystem::exists(directory / "flags" / longestHexName));
    // The digest is taken over the key's bytes: another key of the same length has another name.
    EXPECT_EQ(storage.fileFor(shortestDigestKey).filename().string().rfind("sha256-", 0), 0u);
    // 7 characters for "sha256-" and 64 for the 32 bytes of the digest in hex.
    EXPECT_EQ(storage.fileFor(shortestDigestKey).filename().string().size(), 7u + 64u);
    EXPECT_NE(storage.fileFor(shortestDigestKey), storage.fileFor(std::string(127, 'k') + "l"));
    // Only the other key of 128 bytes was written, so a read that found something here would have
    // found that key's entry.
    EXPECT_EQ(storage.read(std::string(127, 'k') + "l"), std::nullopt);
}

// Anything in the folder but a regular file of at most the limit reads as no entry, at once: a
// FIFO does not wait for a writer, a link is not followed.
TEST(FileStorageProviderTest, OnlyRegularFilesUpToTheLimitAreEntries) {
    testsupport::TemporaryDirectory directory;
    FileStorageProvider storage(directory / "flags");
    storage.write({1}, "elsewhere");
    const auto entry = [&](const std::string& key) { return storage.fileFor(key); };
    ASSERT_EQ(::mkfifo(entry("fifo").c_str(), 0600), 0);
    // The link leads to a valid entry, so the read can come back empty only because the link
    // itself is refused.
    std::filesystem::create_symlink(entry("elsewhere"), entry("link"));
    std::filesystem::create_directory(entry("folder"));
    for (const auto& [key, size] :
         {std::pair<std::string, std::size_t>{"largest", FileStorageProvider::maximumEntrySize},
          {"too large", FileStorageProvider::maximumEntrySize + 1}}) {
        // Creates the file, as resize_file works only on one that exists.
        std::ofstream(entry(key)).close();
        std::filesystem::resize_file(entry(key), size); // sparse: no data written
    }

    const CapturedLog log;
    EXPECT_EQ(storage.read("missing"), std::nullopt);
    EXPECT_TRUE(log.sink->messages().empty()); // a missing entry is no news
    for (const std::string key : {"fifo", "link", "folder", "too large"}) {
        std::promise<std::optional<std::vector<std::uint8_t>>> read;
        auto answer = read.get_future();
        // Done on a thread of its own because opening a FIFO for reading can block until a writer
        // comes, which would hang the test. The thread uses the local promise and the storage by
        // reference, so both paths below wait for its answer before the round ends.
        std::thread([&storage, &read, key] { read.set_value(storage.read(key)); }).detach();
        if (answer.wait_for(testsupport::kPatience) != std::future_status::ready) {
            // A reader that waits on the FIFO gets its end of file, so that the test can end.
            ::close(::open(entry(key).c_str(), O_WRONLY | O_NONBLOCK));
            answer.wait();
            ADD_FAILURE() << key << ": the read waited";
            continue;
        }
        EXPECT_EQ(answer.get(), std::nullopt) << key;
    }
    const std::string name = "Ignoring the flag cache entry ";
    // 67108864 is 64 times 1,048,576, that is 64 MiB.
    const std::string notRegular = ": not a regular file of at most 67108864 bytes";
    // One message for each of the four reads, in the loop's order. The link is turned away by the
    // open itself, hence the system's own error text, while the other three fail the check of type
    // and size.
    EXPECT_EQ(log.sink->messages(),
              (std::vector<std::string>{name + entry("fifo").filename().string() + notRegular,
                                        name + entry("link").filename().string() +
                                            ": open: Too many levels of symbolic links",
                                        name + entry("folder").filename().string() + notRegular,
                                        name + entry("too large").filename().string() + notRegular}));
    // The limit itself is still allowed: this file has exactly that size and "too large" has one
    // byte more.
    const auto largest = storage.read("largest");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), FileStorageProvider::maximumEntrySize);
}

} // namespace
