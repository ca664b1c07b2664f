#include "../Support/LoopbackPort.h"
#include "../Support/Patience.h"
#include "../Support/TemporaryDirectory.h"
#include "../Support/TestTLS.h"
#include "../Support/TrustingSessionProvider.h"
#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Pinning/CertificatePinningURLSession.h"
#include "APIClient/Transport/GlobalURLSession.h"
#include "APIClient/Transport/RequestMaker.h"
#include "APIClient/Transport/SessionConfiguration.h"
#include "APIClient/Transport/SessionTaskDelegateProxy.h"
#include "CoreToolbelt/AsyncSequenceHelpers.h"
#include "MetricRecording.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace vtr;
using namespace std::chrono_literals;
using platform::Data;
using platform::URL;
using platform::URLRequest;
using testsupport::Identity;
using testsupport::TestHTTPSServer;
using testsupport::TestPKI;
using vtr::testhooks::programRecorder;

namespace {

template <typename F>
auto run(F body) {
    using T = typename platform::detail::AwaitableResult<std::invoke_result_t<F&>>::type;
    return platform::Task<T>::spawn(std::move(body)).blockingValue();
}

// The failure of `body`: "pinning", a URL error code, or "" when it succeeded.
template <typename F>
std::string failureOf(F body) {
    try {
        run(std::move(body));
    } catch (const BaseAPI::InternalRequestError& error) {
        return error.errorCase() == BaseAPI::InternalRequestError::Case::certificatePinningFailed
                   ? "pinning"
                   : "internal";
    } catch (const platform::Error& error) {
        return std::to_string(error.code());
    }
    return "";
}

// A clock that moves on by `step` at each reading.
class SteppingClock final : public CurrentInstantProvider {
public:
    explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
    platform::ContinuousClock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return instant_ += step_;
    }

private:
    const std::chrono::milliseconds step_;
    mutable std::mutex mutex_;
    mutable platform::ContinuousClock::time_point instant_{};
};

std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

const TestPKI& pki() {
    static const TestPKI shared = TestPKI::make();
    return shared;
}

class RequestMakerTest : public ::testing::Test {
protected:
    RequestMakerTest() {
        programRecorder()->clear();
        pki().writeRoot(directory / "root.pem");
        provider = std::make_shared<testsupport::TrustingSessionProvider>((directory / "root.pem").string());
    }
    ~RequestMakerTest() override {
        BaseAPI::isStatscRequestMetricEnabled().store(false);
        release();
    }

    // A server presenting `leaf` and `chain`, with the routes of these tests.
    std::unique_ptr<TestHTTPSServer> startServer(Identity leaf,
                                                 std::vector<testsupport::CertificatePtr> chain) {
        auto server = std::make_unique<TestHTTPSServer>(std::move(leaf), std::move(chain));
        auto ok = [](const httplib::Request&, httplib::Response& response) {
            response.set_content("user", "text/plain");
        };
        server->server().Get("/api/users/42", ok);
        server->server().Get("/v1/rgstr", ok);
        server->server().Get("/moved",
                             [target = redirectTarget](const httplib::Request&, httplib::Response& response) {
                                 response.set_redirect(target, 307);
                             });
        server->server().Get("/chunks", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                    sink.write("one", 3);
                    {
                        std::lock_guard lock(mutex);
                        serverHolds = true;
                    }
                    condition.notify_all();
                    waitUntilReleased();
                    const bool delivered = sink.write("two", 3) && sink.write("three", 5);
                    {
                        std::lock_guard lock(mutex);
                        serverWriteFailed = !delivered;
                        serverDone = true;
                    }
                    condition.notify_all();
                    sink.done();
                    return delivered;
                });
        });
        server->start();
        return server;
    }
    std::unique_ptr<TestHTTPSServer> startServer() {
        return startServer(pki().leaf, {pki().intermediate.certificate});
    }
    RequestMaker maker(CertificatePinning::PublicKeyHashes pins,
                       std::shared_ptr<const CurrentInstantProvider> clock =
                           std::make_shared<DefaultCurrentInstantProvider>()) {
        return RequestMaker(provider, std::make_shared<const CertificatePinning>(std::move(pins)),
                            std::move(clock));
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        condition.notify_all();
    }
    void waitUntilReleased() {
        std::unique_lock lock(mutex);
        condition.wait(lock, [this] { return released; });
    }
    bool waitUntilServerHolds() {
        std::unique_lock lock(mutex);
        return condition.wait_for(lock, testsupport::kPatience, [this] { return serverHolds; });
    }
    bool waitUntilServerDone() {
        std::unique_lock lock(mutex);
        return condition.wait_for(lock, testsupport::kPatience, [this] { return serverDone; });
    }

    testsupport::TemporaryDirectory directory;
    // Where "/moved" of the servers started next redirects to.
    std::string redirectTarget;
    std::shared_ptr<testsupport::TrustingSessionProvider> provider;
    std::mutex mutex;
    std::condition_variable condition;
    bool released = false;
    // The chunked route has sent its first chunk and waits for release().
    bool serverHolds = false;
    bool serverDone = false;
    bool serverWriteFailed = false;
};

TEST_F(RequestMakerTest, APinnedRootOrLeafLetsTheRequestThrough) {
    auto server = startServer();
    for (const auto* pinned : {&pki().root, &pki().leaf}) {
        auto runner = maker({testsupport::pinOf(*pinned)});
        auto [body, response] = run([&]() {
            return runner.makeDataRequest(URLRequest(*URL::fromString(server->url("/api/users/42"))),
                                          nullptr);
        });
        EXPECT_EQ(text(body), "user");
        EXPECT_EQ(platform::asHTTPResponse(response)->statusCode(), 200);
    }
}

// The metrics proxy hands the body on to a data delegate behind it, and offers to take it only
// then.
TEST_F(RequestMakerTest, TheMetricsProxyPassesTheBodyToADataDelegateOnly) {
    class BodyRecorder final : public platform::URLSessionTaskDelegate {
    public:
        explicit BodyRecorder(bool isDataDelegate) : isDataDelegate_(isDataDelegate) {}
        bool respondsTo(platform::TaskDelegateMessage message) const override {
            return message == platform::TaskDelegateMessage::didReceiveData;
        }
        bool conformsTo(platform::TaskDelegateProtocol protocol) const override {
            return protocol == platform::TaskDelegateProtocol::task ||
                   (isDataDelegate_ && protocol == platform::TaskDelegateProtocol::data);
        }
        void didReceiveData(platform::URLSession&, platform::URLSessionTask&,
                            const platform::Data& data) override {
            received.insert(received.end(), data.begin(), data.end());
        }
        platform::Data received;

    private:
        const bool isDataDelegate_;
    };
    auto server = startServer();
    for (const bool isDataDelegate : {true, false}) {
        auto recorder = std::make_shared<BodyRecorder>(isDataDelegate);
        auto proxy = std::make_shared<SessionTaskDelegateProxy>(recorder, false);
        EXPECT_EQ(proxy->respondsTo(platform::TaskDelegateMessage::didReceiveData), isDataDelegate);
        run([&]() {
            return provider->session()->data(URLRequest(*URL::fromString(server->url("/api/users/42"))),
                                             proxy);
        });
        EXPECT_EQ(text(recorder->received), isDataDelegate ? "user" : "");
    }
}

TEST_F(RequestMakerTest, ADownloadDelegateAlwaysHearsOfTheFinishedFile) {
    class DownloadRecorder final : public platform::URLSessionTaskDelegate {
    public:
        bool respondsTo(platform::TaskDelegateMessage) const override { return false; }
        bool conformsTo(platform::TaskDelegateProtocol protocol) const override {
            return protocol == platform::TaskDelegateProtocol::task ||
                   protocol == platform::TaskDelegateProtocol::download;
        }
        void didFinishDownloading(platform::URLSession&, platform::URLSessionTask&,
                                  const platform::URL& location) override {
            finished = location;
        }
        std::optional<URL> finished;
    };
    auto server = startServer();
    const URLRequest request(*URL::fromString(server->url("/api/users/42")));
    auto direct = std::make_shared<DownloadRecorder>();
    const auto directResult = run([&]() {
        return provider->session()->download(request,
                                             std::make_shared<SessionTaskDelegateProxy>(direct, false));
    });
    std::filesystem::remove(directResult.first.path());
    EXPECT_TRUE(direct->finished);
    auto pinned = std::make_shared<DownloadRecorder>();
    auto runner = maker({testsupport::pinOf(pki().root)});
    const auto pinnedResult = run([&]() { return runner.makeDownloadRequest(request, pinned); });
    std::filesystem::remove(pinnedResult.first.path());
    EXPECT_TRUE(pinned->finished);
}

// The metrics proxy takes a task's metrics only to keep them or to hand them to a delegate that
// takes them; unasked, the session reads none.
TEST_F(RequestMakerTest, TheMetricsProxyTakesMetricsOnlyToKeepOrPassThemOn) {
    class MetricsRecorder final : public platform::URLSessionTaskDelegate {
    public:
        explicit MetricsRecorder(bool takesMetrics) : takesMetrics_(takesMetrics) {}
        bool respondsTo(platform::TaskDelegateMessage message) const override {
            return takesMetrics_ && message == platform::TaskDelegateMessage::didFinishCollectingMetrics;
        }
        void didFinishCollectingMetrics(platform::URLSession&, platform::URLSessionTask&,
                                        const platform::URLSessionTaskMetrics&) override {
            received = true;
        }
        bool received = false;

    private:
        const bool takesMetrics_;
    };
    struct Case {
        bool collect;
        bool delegateTakesMetrics;
        bool asked;
    };
    auto server = startServer();
    for (const auto& c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "collect " << c.collect << ", delegate takes metrics " << c.delegateTakesMetrics);
        auto recorder = std::make_shared<MetricsRecorder>(c.delegateTakesMetrics);
        auto proxy = std::make_shared<SessionTaskDelegateProxy>(recorder, c.collect);
        EXPECT_EQ(proxy->respondsTo(platform::TaskDelegateMessage::didFinishCollectingMetrics), c.asked);
        run([&]() {
            return provider->session()->data(URLRequest(*URL::fromString(server->url("/api/users/42"))),
                                             proxy);
        });
        EXPECT_EQ(recorder->received, c.delegateTakesMetrics);
        EXPECT_EQ(proxy->collectedMetrics().has_value(), c.collect);
    }
}

TEST_F(RequestMakerTest, AnUnrelatedPinFailsAsPinningBeforeAnyRequestAndNamesTheRoot) {
    auto server = startServer();
    server->server().set_keep_alive_max_count(1);
    std::vector<std::optional<CertificatePinning::CertificateName>> published;
    auto subscription = CertificatePinning::failedCertificateName().publisher().sink(
        [&](const auto& name) { published.push_back(name); });
    auto runner = maker({testsupport::pinOf(testsupport::issue(
        {.commonName = "unrelated", .isCA = true}, testsupport::makeKey(testsupport::KeyKind::ecP256)))});
    const URLRequest request(*URL::fromString(server->url("/api/users/42")));
    EXPECT_EQ(failureOf([&]() { return runner.makeDataRequest(request, nullptr); }), "pinning");
    EXPECT_EQ(failureOf([&]() { return runner.makeDataRequest(request, nullptr); }), "pinning");
    EXPECT_EQ(server->requestCount(), 0);

    const auto texts = programRecorder()->textsOn("certificate-pinning");
    const std::string failing = "Failing request to localhost due to certificate pinning error";
    EXPECT_EQ(std::ranges::count(texts, failing), 2);
    EXPECT_EQ(std::count_if(
                  texts.begin(), texts.end(),
                  [](const std::string& t) { return t.starts_with("No certificate in the chain matched"); }),
              1);

    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] {
        return !published.empty() &&
               published.back() == CertificatePinning::CertificateName::known("Ferne Test Root CA");
    }));
}

TEST_F(RequestMakerTest, APinnedLeafNeverOverridesTheStandardEvaluation) {
    const auto strangers = TestPKI::make();
    struct Case {
        const char* name;
        Identity leaf;
        std::vector<testsupport::CertificatePtr> chain;
    };
    const Case cases[] = {
        {"expired leaf",
         pki().issueLeaf({.commonName = "localhost",
                          .dnsNames = {"localhost"},
                          .notBeforeSeconds = -7200,
                          .notAfterSeconds = -3600}),
         {pki().intermediate.certificate}},
        {"wrong host",
         pki().issueLeaf({.commonName = "example.com", .dnsNames = {"example.com"}}),
         {pki().intermediate.certificate}},
        {"untrusted root", strangers.leaf, {strangers.intermediate.certificate}},
    };
    for (const auto& c : cases) {
        auto server = startServer(c.leaf, c.chain);
        auto runner = maker({testsupport::pinOf(c.leaf)});
        EXPECT_EQ(failureOf([&]() {
                      return runner.makeDataRequest(
                          URLRequest(*URL::fromString(server->url("/api/users/42"))), nullptr);
                  }),
                  "pinning")
            << c.name;
        EXPECT_EQ(server->requestCount(), 0) << c.name;
    }
}

// A connection a request without pins opened stays in the session's pool; a pinned request that
// would ride it is judged by its own pins over the trust that admitted the connection.
TEST_F(RequestMakerTest, APinnedRequestNeverRidesAPooledConnectionItsPinsDidNotAdmit) {
    auto server = startServer();
    const URLRequest request(*URL::fromString(server->url("/api/users/42")));
    run([&]() { return provider->session()->data(request); });
    ASSERT_EQ(server->requestCount(), 1);
    auto unrelated = maker({testsupport::pinOf(testsupport::issue(
        {.commonName = "unrelated", .isCA = true}, testsupport::makeKey(testsupport::KeyKind::ecP256)))});
    EXPECT_EQ(failureOf([&]() { return unrelated.makeDataRequest(request, nullptr); }), "pinning");
    EXPECT_EQ(server->requestCount(), 1);
    auto pinned = maker({testsupport::pinOf(pki().root)});
    auto [body, response] = run([&]() { return pinned.makeDataRequest(request, nullptr); });
    EXPECT_EQ(text(body), "user");
}

// Streams are pinned as whole bodies are: nothing is read from a server the pins refuse.
TEST_F(RequestMakerTest, ChunkAndByteStreamsAreRefusedByAnUnrelatedPin) {
    release(); // a stream that got through would not hold the server up
    auto server = startServer();
    auto runner = maker({testsupport::pinOf(testsupport::issue(
        {.commonName = "unrelated", .isCA = true}, testsupport::makeKey(testsupport::KeyKind::ecP256)))});
    const URLRequest request(*URL::fromString(server->url("/chunks")));
    EXPECT_EQ(failureOf([&]() { return runner.makeChunksRequest(request); }), "pinning");
    EXPECT_EQ(failureOf([&]() { return runner.makeByteStreamingRequest(request, nullptr, false); }),
              "pinning");
    EXPECT_EQ(server->requestCount(), 0);
}

// Only a refused challenge names a root: a request its caller cancels after the pins admitted the
// server stays a cancellation, and no alert is raised for it.
TEST_F(RequestMakerTest, ACallerCancellationIsNeverTakenForAPinningFailure) {
    auto server = startServer();
    auto runner = maker({testsupport::pinOf(pki().root)});
    const URLRequest request(*URL::fromString(server->url("/chunks")));
    auto call = platform::Task<RequestMakerType::DataResult>::spawn(
        [&]() { return runner.makeDataRequest(request, nullptr); });
    ASSERT_TRUE(waitUntilServerHolds());
    call.cancel();
    EXPECT_EQ(failureOf([&]() { return call.value(); }), std::to_string(platform::URLError::cancelled));
    release();
}

// A redirect to another host meets the pins again: a trusted chain without a pinned key is refused.
TEST_F(RequestMakerTest, ARedirectedRequestIsPinnedAtItsNewHost) {
    auto elsewhere = startServer(pki().issueLeaf({.commonName = "localhost", .dnsNames = {"localhost"}}),
                                 {pki().intermediate.certificate});
    redirectTarget = elsewhere->url("/api/users/42");
    auto server = startServer();
    const URLRequest request(*URL::fromString(server->url("/moved")));
    auto leafOnly = maker({testsupport::pinOf(pki().leaf)});
    EXPECT_EQ(failureOf([&]() { return leafOnly.makeDataRequest(request, nullptr); }), "pinning");
    EXPECT_EQ(server->requestCount(), 1);
    EXPECT_EQ(elsewhere->requestCount(), 0);
    auto rootPinned = maker({testsupport::pinOf(pki().root)});
    auto [body, response] = run([&]() { return rootPinned.makeDataRequest(request, nullptr); });
    EXPECT_EQ(text(body), "user");
    EXPECT_EQ(response->url().absoluteString(), elsewhere->url("/api/users/42"));
}

TEST_F(RequestMakerTest, APinOutsideTheVerifiedPathIsRefused) {
    // The server sends an extra certificate whose key is pinned; it is not part of the path that
    // leads to the trusted root.
    const auto smuggled = testsupport::issue({.commonName = "smuggled", .isCA = true},
                                             testsupport::makeKey(testsupport::KeyKind::ecP256));
    auto server = startServer(pki().leaf, {pki().intermediate.certificate, smuggled.certificate});
    auto runner = maker({testsupport::pinOf(smuggled)});
    EXPECT_EQ(failureOf([&]() {
                  return runner.makeDataRequest(URLRequest(*URL::fromString(server->url("/api/users/42"))),
                                                nullptr);
              }),
              "pinning");
    EXPECT_EQ(server->requestCount(), 0);
}

TEST_F(RequestMakerTest, ACountedRequestCarriesItsRouteOutcomeAndDuration) {
    auto server = startServer();
    BaseAPI::isStatscRequestMetricEnabled().store(true);
    auto metrics = apiclienttests::MetricRecording::install();
    // Each reading of the runner's clock is 2.5 s after the one before: the request takes 2.5 s
    // by it, however long the handshake takes on a slow build.
    auto runner = maker({testsupport::pinOf(pki().root)}, std::make_shared<SteppingClock>(2500ms));
    run([&]() {
        return runner.makeDataRequest(URLRequest(*URL::fromString(server->url("/api/users/42"))), nullptr);
    });
    // The routes of the metric and status services are never counted.
    for (const char* path :
         {"/ces/statsc/flush", "/v1/initialize", "/v1/rgstr", "/backend-api/sentinel/heartbeat",
          "/public-api/mobile/server_status/v1", "/public-api/mobile/app_support_status/v1"}) {
        run([&]() {
            return runner.makeDataRequest(URLRequest(*URL::fromString(server->url(path))), nullptr);
        });
    }
    // Nor is any request while request metrics are switched off.
    BaseAPI::isStatscRequestMetricEnabled().store(false);
    run([&]() {
        return runner.makeDataRequest(URLRequest(*URL::fromString(server->url("/api/users/42"))), nullptr);
    });
    const auto all = metrics->counts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].requirement, "count");
    EXPECT_EQ(all[0].nameSpace, "api");
    EXPECT_EQ(all[0].metric, "request");
    EXPECT_EQ(all[0].value, 1);
    EXPECT_FALSE(all[0].userIdentityOverride);
    EXPECT_EQ(all[0].sourceLocation.file, "APIClient/RequestMaker");
    EXPECT_EQ(all[0].sourceLocation.function, "reportResult(_:for:collectedMetrics:requestDuration:)");
    const Statsc::TagDictionary expected = {
        {"ios.api.request.backend_environment", "production"},
        {"ios.api.request.method", "GET"},
        {"ios.api.request.scheme", "https"},
        {"ios.api.request.host", "localhost"},
        {"ios.api.request.path", "/api/users/{a}"},
        {"ios.api.request.duration", "2s"},
        {"ios.api.success", true},
        {"ios.api.response.status_code", std::int64_t{200}},
    };
    EXPECT_EQ(all[0].tags, expected);
}

TEST_F(RequestMakerTest, AFailedRequestIsCountedWithItsErrorAndLastPhase) {
    BaseAPI::isStatscRequestMetricEnabled().store(true);
    auto metrics = apiclienttests::MetricRecording::install();
    testsupport::LoopbackPort closed; // refuses connections
    auto runner = maker({});
    const URLRequest request(
        *URL::fromString("https://127.0.0.1:" + std::to_string(closed.port) + "/api/users/42"));
    EXPECT_EQ(failureOf([&]() { return runner.makeDataRequest(request, nullptr); }), "-1004");
    // A byte stream that fails before its head is counted once, as it fails.
    EXPECT_EQ(failureOf([&]() { return runner.makeByteStreamingRequest(request, nullptr, false); }), "-1004");
    const auto all = metrics->counts();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].tags.at("ios.api.success"), Statsc::TagValue(false));
    auto tags = all[0].tags;
    EXPECT_EQ(tags.at("ios.api.success"), Statsc::TagValue(false));
    EXPECT_TRUE(tags.count("ios.api.response.status_code"));
    EXPECT_FALSE(tags.at("ios.api.response.status_code"));
    EXPECT_EQ(tags.at("ios.api.request.host"), Statsc::TagValue("127.0.0.1"));
    EXPECT_EQ(tags.at("ios.api.error.domain"), Statsc::TagValue("NSURLErrorDomain"));
    EXPECT_EQ(tags.at("ios.api.error.code"), Statsc::TagValue(std::int64_t{-1004}));
    ASSERT_TRUE(tags.count("ios.api.request.last_phase"));
    const auto& phase = *tags.at("ios.api.request.last_phase");
    EXPECT_TRUE(phase == Statsc::TagValue("connecting") ||
                phase == Statsc::TagValue("dns_lookup_in_progress") ||
                phase == Statsc::TagValue("dns_lookup_complete"))
        << phase.description();
    EXPECT_EQ(tags.at("ios.api.request.reused_connection"), Statsc::TagValue(false));
    EXPECT_EQ(tags.at("ios.api.request.redirects"), Statsc::TagValue(std::int64_t{0}));
    EXPECT_FALSE(tags.count("ios.api.app_state.current"));
    EXPECT_FALSE(tags.count("ios.api.network_state.current"));
}

TEST_F(RequestMakerTest, AChunkStreamGivesTheHeadFirstThenTheChunksAndIsCountedTwice) {
    auto server = startServer();
    BaseAPI::isStatscRequestMetricEnabled().store(true);
    auto metrics = apiclienttests::MetricRecording::install();
    // Each reading of the clock is 2.5 s after the one before: the start, the head's start and end,
    // then the stream's end.
    auto runner = maker({testsupport::pinOf(pki().root)}, std::make_shared<SteppingClock>(2500ms));
    const URLRequest request(*URL::fromString(server->url("/chunks")));
    auto chunks = run([&]() -> platform::Awaitable<std::vector<std::string>> {
        auto [sequence, response] = co_await runner.makeChunksRequest(request);
        // The head is here while the server still holds the last chunks back.
        EXPECT_EQ(platform::asHTTPResponse(response)->statusCode(), 200);
        EXPECT_FALSE(serverDone);
        std::vector<std::string> pieces;
        auto iterator = sequence.makeAsyncIterator();
        auto first = co_await iterator.next();
        pieces.push_back(text(*first));
        release();
        while (auto chunk = co_await iterator.next()) {
            pieces.push_back(text(*chunk));
        }
        co_return pieces;
    });
    std::string joined;
    for (const auto& piece : chunks) {
        joined += piece;
    }
    EXPECT_EQ(chunks.front(), "one");
    EXPECT_EQ(joined, "onetwothree");
    const auto counts = metrics->waitForCounts(2);
    ASSERT_EQ(counts.size(), 2u);
    for (const auto& count : counts) {
        EXPECT_EQ(count.metric, "request");
        EXPECT_EQ(count.tags.at("ios.api.request.path"), Statsc::TagValue("/chunks"));
    }
    // The head took one step; the whole stream took three since the start.
    EXPECT_EQ(counts[0].tags.at("ios.api.request.duration"), Statsc::TagValue("2s"));
    EXPECT_EQ(counts[1].tags.at("ios.api.request.duration"), Statsc::TagValue("7s"));
    EXPECT_EQ(metrics->counts().size(), 2u);
}

TEST_F(RequestMakerTest, DroppingAChunkStreamClosesTheConnectionAtTheServer) {
    auto server = startServer();
    auto runner = maker({testsupport::pinOf(pki().root)});
    const URLRequest request(*URL::fromString(server->url("/chunks")));
    run([&]() -> platform::Awaitable<void> {
        auto [sequence, response] = co_await runner.makeChunksRequest(request);
        auto iterator = sequence.makeAsyncIterator();
        EXPECT_EQ(text(*co_await iterator.next()), "one");
    });
    // The stream is gone; give the transport time to close before the server writes again.
    EXPECT_TRUE(testsupport::pollUntil([&] { return provider->session()->runningTaskCount() == 0; }));
    release();
    ASSERT_TRUE(waitUntilServerDone());
    EXPECT_TRUE(serverWriteFailed);
}

TEST_F(RequestMakerTest, ThePinnedSessionRunsEveryRequestThroughTheRunner) {
    auto server = startServer();
    platform::Container::shared().reset();
    Container::sharedSession().registerOverride([this] { return provider; });
    const auto session = certificatePinningURLSession();
    const auto& classes = *session->configuration().protocolClasses;
    EXPECT_EQ(classes.front(), certificatePinningURLProtocol());
    EXPECT_EQ(classes.size(),
              platform::URLSessionConfiguration::defaultConfiguration().protocolClasses->size() + 1);
    EXPECT_EQ(session->configuration().urlCache, sharedAPIClientURLCache());
    EXPECT_EQ(session->configuration().urlCache->memoryCapacity(), 32u * 1024 * 1024);
    EXPECT_EQ(session->configuration().urlCache->diskCapacity(), 0u);

    // The process's built-in pins come from the deployment's file: here, the test root's.
    std::ofstream(directory / "pins.txt") << testsupport::pinOf(pki().root) << "\n";
    ::setenv("FERNE_PINNED_KEY_HASHES_FILE", (directory / "pins.txt").c_str(), 1);
    auto [body, response] =
        run([&]() { return session->data(URLRequest(*URL::fromString(server->url("/api/users/42")))); });
    EXPECT_EQ(text(body), "user");
    EXPECT_EQ(platform::asHTTPResponse(response)->statusCode(), 200);

    // A server the pins refuse fails the pinned session's request with the pinning error.
    const auto strangers = TestPKI::make();
    auto refused = startServer(strangers.leaf, {strangers.intermediate.certificate});
    EXPECT_EQ(failureOf([&]() {
                  return session->data(URLRequest(*URL::fromString(refused->url("/api/users/42"))));
              }),
              "pinning");
    EXPECT_EQ(refused->requestCount(), 0);
    platform::Container::shared().reset();
}

// What the pinned session's loading system is told, in order, for one request.
class RecordingProtocolClient final : public platform::URLProtocolClient {
public:
    void didReceive(platform::URLProtocol&, platform::URLResponsePtr response,
                    platform::URLCacheStoragePolicy policy) override {
        add("response " + std::to_string(platform::asHTTPResponse(response)->statusCode()) +
            (policy == platform::URLCacheStoragePolicy::allowed ? " cacheable" : " not cacheable"));
    }
    void didLoad(platform::URLProtocol&, const Data& data) override { add("data " + text(data)); }
    void didFinishLoading(platform::URLProtocol&) override { add("finish"); }
    void didFail(platform::URLProtocol&, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const BaseAPI::InternalRequestError&) {
            add("fail pinning");
        } catch (...) {
            add("fail other");
        }
    }
    // The calls once `count` have arrived (or the patience ran out).
    std::vector<std::string> waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        condition_.wait_for(lock, testsupport::kPatience, [&] { return calls_.size() >= count; });
        return calls_;
    }

private:
    void add(std::string call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        condition_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<std::string> calls_;
};

TEST_F(RequestMakerTest, ThePinnedProtocolReportsAWholeResponseOrAFailureAndThenTheEnd) {
    platform::Container::shared().reset();
    Container::sharedSession().registerOverride([this] { return provider; });
    std::ofstream(directory / "pins.txt") << testsupport::pinOf(pki().root) << "\n";
    ::setenv("FERNE_PINNED_KEY_HASHES_FILE", (directory / "pins.txt").c_str(), 1);
    auto load = [](const std::string& url, std::size_t calls) {
        auto client = std::make_shared<RecordingProtocolClient>();
        auto protocol = certificatePinningURLProtocol()->make(URLRequest(*URL::fromString(url)), client);
        protocol->startLoading();
        return client->waitForCalls(calls);
    };
    auto server = startServer();
    EXPECT_EQ(load(server->url("/api/users/42"), 3),
              (std::vector<std::string>{"response 200 cacheable", "data user", "finish"}));
    const auto strangers = TestPKI::make();
    auto refused = startServer(strangers.leaf, {strangers.intermediate.certificate});
    EXPECT_EQ(load(refused->url("/api/users/42"), 2), (std::vector<std::string>{"fail pinning", "finish"}));
    platform::Container::shared().reset();
}

// One provider serves the process: a setting made through one resolution holds for the next.
TEST(GlobalURLSessionTest, EveryResolutionSharesOneProvider) {
    platform::Container::shared().reset();
    Container::sharedSession()()->setWaitsForConnectivity(true);
    EXPECT_TRUE(Container::sharedSession()()->session()->configuration().waitsForConnectivity);
    platform::Container::shared().reset();
}

TEST(GlobalURLSessionTest, RebuildsWithEachSettingAndKeepsTheRegistrationOrder) {
    GlobalURLSession provider;
    const auto first = provider.session();
    EXPECT_EQ(first->configuration().timeoutIntervalForResource, 120.0);
    EXPECT_FALSE(first->configuration().waitsForConnectivity);
    EXPECT_EQ(first->configuration().urlCache, sharedAPIClientURLCache());
    EXPECT_EQ(first->configuration().protocolClasses,
              platform::URLSessionConfiguration::defaultConfiguration().protocolClasses);

    auto named = [](const char* name) {
        return std::make_shared<const platform::URLProtocolClass>(platform::URLProtocolClass{.name = name});
    };
    const auto a = named("A"), b = named("B");
    provider.registerURLProtocol(a);
    provider.registerURLProtocol(b);
    EXPECT_EQ(provider.registeredURLProtocols(), (std::vector<platform::URLProtocolClassRef>{a, b}));
    const auto& classes = *provider.session()->configuration().protocolClasses;
    ASSERT_GE(classes.size(), 3u);
    EXPECT_EQ(classes[0], a);
    EXPECT_EQ(classes[1], b);
    EXPECT_EQ(classes[2], platform::URLProtocolClass::http());

    const auto beforeWaiting = provider.session();
    provider.setWaitsForConnectivity(true);
    const auto once = provider.session();
    provider.setWaitsForConnectivity(true);
    EXPECT_NE(once, beforeWaiting);
    EXPECT_NE(provider.session(), once);
    EXPECT_TRUE(provider.session()->configuration().waitsForConnectivity);
    EXPECT_EQ(provider.session()->configuration().protocolClasses->at(0), a);
    platform::URLProtocolClass::unregisterClass(a);
    platform::URLProtocolClass::unregisterClass(b);
}

TEST(SessionConfigurationTest, ResourceTimeoutsFromDurations) {
    EXPECT_EQ(apiClientConfiguration({}, platform::Duration::seconds(120)).timeoutIntervalForResource, 120.0);
    EXPECT_EQ(timeIntervalSeconds(platform::Duration(std::numeric_limits<std::int64_t>::max(), 0)),
              std::numeric_limits<double>::max());
    EXPECT_EQ(timeIntervalSeconds(platform::Duration(std::numeric_limits<std::int64_t>::min(), 0)),
              std::numeric_limits<double>::lowest());
    EXPECT_EQ(timeIntervalSeconds(platform::Duration::milliseconds(1500)), 1.5);
}

} // namespace
