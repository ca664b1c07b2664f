// Backend exchanges through the real pinned session against local servers: how failed responses
// become errors, which headers a signed request carries, and the retry loop over real requests.
#include "../Support/TemporaryDirectory.h"
#include "../Support/TestTLS.h"
#include "../Support/TrustingSessionProvider.h"
#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Headers/RequestHeaders.h"
#include "APIClient/Transport/RequestMaker.h"
#include "APIClient/Transport/RetryWithBackoff.h"
#include "APICore/APIResponse.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <regex>
#include <stdexcept>

using namespace vtr;
using platform::URL;
using platform::URLRequest;

namespace {

using namespace std::chrono_literals;

// Runs an awaitable-returning body as a task and blocks the test thread until it finishes. T is
// the awaited type, unwrapped from what the body returns, so callers need not name it. The lambdas
// passed here capture locals by reference, which works because the caller's frame is held until
// the wait ends. An exception thrown in the body comes out of blockingValue, as the EXPECT_THROW
// further down relies on.
template <typename F>
auto run(F body) {
    using T = typename platform::detail::AwaitableResult<std::invoke_result_t<F&>>::type;
    return platform::Task<T>::spawn(std::move(body)).blockingValue();
}

// The static is built on first use and then shared, so the root that the client pins is the same
// one that issued the server's chain.
const testsupport::TestPKI& pki() {
    static const testsupport::TestPKI shared = testsupport::TestPKI::make();
    return shared;
}

class BackendExchangeTest : public ::testing::Test {
protected:
    // Order matters here: the root certificate is on disk before the session provider gets its
    // path, and both routes are registered before the server starts. The recorder belongs to the
    // whole program, so entries left by an earlier test are dropped first.
    BackendExchangeTest() {
        vtr::testhooks::programRecorder()->clear();
        pki().writeRoot(directory / "root.pem");
        // The client trusts the root from the file and pins that root's key. The server is given
        // just the leaf and the intermediate, so the pin can match only once evaluation has
        // completed the chain up to the root.
        maker = std::make_unique<RequestMaker>(
            std::make_shared<testsupport::TrustingSessionProvider>((directory / "root.pem").string()),
            std::make_shared<const CertificatePinning>(
                CertificatePinning::PublicKeyHashes{testsupport::pinOf(pki().root)}));
        // Each request consumes one status from the front of the script, and an empty script
        // answers 200. With {503, 200} the first request gets 503, the second 200, and a third
        // would get 200 as well.
        server.server().Get("/backend-api/scripted",
                            [this](const httplib::Request&, httplib::Response& response) {
                                std::lock_guard lock(mutex);
                                ++scriptedRequests;
                                response.status = script.empty() ? 200 : script.front();
                                if (!script.empty())
                                    script.pop_front();
                            });
        // Sets neither status nor body, so the library answers a plain 200. The first test uses
        // this route as its successful exchange.
        server.server().Get("/backend-api/headers",
                            [this](const httplib::Request& request, httplib::Response&) {
                                std::lock_guard lock(mutex);
                                seenHeaders.push_back(request.headers);
                            });
        server.start();
    }

    // One GET of `path` on the test server: the body and the response.
    RequestMakerType::DataResult get(const URLRequest& request) {
        // The request is captured by reference and outlives the task because run blocks.
        return run([&] { return maker->makeDataRequest(request, nullptr); });
    }

    // Declared first and so destroyed last, after the maker that was given a path inside it.
    testsupport::TemporaryDirectory directory;
    testsupport::TestHTTPSServer server{pki().leaf, {pki().intermediate.certificate}};
    std::unique_ptr<RequestMaker> maker;
    // Handlers run on server threads and take this lock before touching the fields below. The
    // retry test uses the script and the counter without it, at points where no request is in
    // flight.
    std::mutex mutex;
    std::deque<int> script;
    int scriptedRequests = 0;
    std::vector<httplib::Headers> seenHeaders;
};

// Sends each failure through the real session, then checks the error built from the body and
// response together with the two retry decisions made from that error.
TEST_F(BackendExchangeTest, FailedResponsesBecomeTheirErrorsAndResponseKinds) {
    struct Case {
        int status;
        const char* body;
        const char* requestId;
        const char* caseName;
        const char* description;
        bool retryable;
        bool retryableNonIdempotent;
    };
    // Generic descriptions end in the status and request id, and a missing id leaves its place
    // blank, as in "(429, )". The edge body replaces the text but keeps the suffix, while a
    // structured detail replaces the whole description. 503 may be repeated for any request, 304
    // only where repeating is harmless, and the other three not at all.
    const Case cases[] = {
        {503, "Service Unavailable", "abc", "code",
         "The server is having problems. Please try again later. (503, abc)", true, true},
        {429, "", nullptr, "code", "You've made too many requests. Please try again later. (429, )", false,
         false},
        {304, "", "r3", "code", "There is a problem with your request. (304, r3)", true, false},
        {403, R"({"cf_details":"Blocked by the edge","type":"dc"})", "abc", "cloudflare",
         "Blocked by the edge (403, abc)", false, false},
        {401, R"({"detail":{"code":"token_expired","message":"Your session expired."}})", "r1",
         "conversationDetail", "Your session expired.", false, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A fresh path per case is needed because the server keeps earlier handlers and the first
        // match wins; a reused path would keep answering 503.
        const std::string path = "/backend-api/failing/" + std::to_string(index++);
        server.server().Get(path, [c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            // A null id leaves the header out altogether, which is different from sending it
            // empty.
            if (c.requestId)
                response.set_header("X-VTR-Request-Id", c.requestId);
            // The 503 body is plain text despite the JSON content type, so that case also shows an
            // unparsable body falling back to the generic description.
            response.set_content(c.body, "application/json");
        });
        const URL url = *URL::fromString(server.url(path));
        const auto [body, response] = get(URLRequest(url));
        const auto error = BaseAPI::responseError(body, response, url);
        ASSERT_TRUE(error) << c.status;
        EXPECT_EQ(error->caseName(), c.caseName) << c.status;
        EXPECT_EQ(error->description(), c.description) << c.status;
        EXPECT_EQ(error->code(), c.status);
        // The retry predicates take an exception pointer, so the error is wrapped without being
        // thrown.
        const auto thrown = std::make_exception_ptr(*error);
        EXPECT_EQ(canBeRetried(thrown), c.retryable) << c.status;
        EXPECT_EQ(canBeRetriedForNonIdempotentRequest(thrown), c.retryableNonIdempotent) << c.status;
    }

    const URL ok = *URL::fromString(server.url("/backend-api/headers"));
    const auto [okBody, okResponse] = get(URLRequest(ok));
    EXPECT_FALSE(BaseAPI::responseError(okBody, okResponse, ok));

    // A 403 with the geo-IP body is reported as a geo-IP refusal.
    server.server().Get("/backend-api/geo", [](const httplib::Request&, httplib::Response& response) {
        response.status = 403;
        response.set_content(
            R"({"error":{"code":"unsupported_country_region_territory","message":"Not available here"}})",
            "application/json");
    });
    const URL geo = *URL::fromString(server.url("/backend-api/geo"));
    const auto [geoBody, geoResponse] = get(URLRequest(geo));
    // The cast yields something that may be empty; dereferencing it relies on the exchange having
    // produced an HTTP response.
    const auto status = platform::asHTTPResponse(geoResponse)->statusCode();
    // Classification gets the two API base URLs, the requested URL, the status and the raw body.
    // The expected kind carries the message from the body and the enum value matched to its code
    // string.
    const APIResponse classified = APIResponse::make(
        {*URL::fromString(server.url("/backend-api")), *URL::fromString(server.url("/public-api"))}, geo,
        status, platform::coding::Data(geoBody));
    EXPECT_EQ(classified.statusCode, 403);
    EXPECT_EQ(classified.errorType, APIResponse::ErrorType::cloudFlareGeoIp(
                                        {"Not available here", CloudFlareErrorType::unsupportedCountry}));
}

// A session with a fixed outcome: it either yields the same user token or throws. The call count
// shows whether the header helpers consulted it, which the returned headers alone cannot tell.
class FakeAuth final : public AuthUsageProviding {
public:
    explicit FakeAuth(bool fails) : fails_(fails) {}
    std::optional<UserID> userID() const override { return UserID("user-1"); }
    // The co_return makes this a coroutine, so the exception reaches the caller when the result is
    // awaited, as it would from a real asynchronous session.
    platform::Awaitable<AuthUsageMethod> usageMethod() override {
        ++calls;
        if (fails_)
            throw std::runtime_error("signed out");
        co_return AuthUsageMethod::token(Token{"user-token", "id", platform::Date()});
    }
    platform::Awaitable<Token>
    forceRenewCredentials(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType) override {
        // A logic_error is not a runtime_error, so an unexpected renewal could not satisfy the
        // EXPECT_THROW for the signed-out session.
        throw std::logic_error("the header helpers never renew");
    }
    std::atomic<int> calls{0};

private:
    bool fails_;
};

// Builds the headers, sends them, and judges by what the server received. A second server without
// TLS provides the http case and records into the same vector.
TEST_F(BackendExchangeTest, TheServerSeesTheCommonHeadersAndTheTokenOnlyOverHTTPSToInternalHosts) {
    httplib::Server plain;
    plain.Get("/backend-api/headers", [this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex);
        seenHeaders.push_back(request.headers);
    });
    // Closes each connection after one response, so no idle kept-alive connection is left when
    // this server shuts down.
    plain.set_keep_alive_max_count(1);
    testsupport::HTTPServerThread plainRunner(plain);
    const int plainPort = plainRunner.start();

    const std::string secure = server.url("/backend-api/headers");
    const std::string insecure = "http://127.0.0.1:" + std::to_string(plainPort) + "/backend-api/headers";
    const auto localhostOnly = [](const URL& url) {
        return url.host() == "localhost" || url.host() == "127.0.0.1";
    };
    const auto nowhere = [](const URL&) { return false; };
    struct Case {
        const char* name;
        std::string url;
        std::function<bool(const URL&)> isInternal;
        bool restricted;
        bool signed_;
    };
    // The token goes out only over https, and then only to an internal host or with the
    // restriction off. The third row is signed although its host is not internal; the fourth stays
    // unsigned although its host is internal and the restriction is off.
    const Case cases[] = {
        {"internal over https", secure, localhostOnly, true, true},
        {"another host, restricted by default", secure, nowhere, true, false},
        {"another host, restriction turned off", secure, nowhere, false, true},
        {"internal host over http", insecure, localhostOnly, false, false},
    };
    FakeAuth auth(false);
    const std::regex clientStart(R"(\d+\.\d{3})");
    for (const auto& c : cases) {
        URLRequest request(*URL::fromString(c.url));
        // The fields are fixed so the sent values can be compared exactly: 6, 1, 5 become "Linux
        // 6.1.5", and the time 1714566645.5 is sent with three decimals as "1714566645.500".
        const auto common =
            Constants::commonHeaders(Constants::userAgent({"Ferne", "1.2", 6, 1, 5, "x86_64", "42"}),
                                     "device-1", "com.veltra.ferne", 1714566645.5);
        // The restricted branch omits the last argument on purpose, so that it tests the default
        // and not an explicit true.
        const auto headers = run([&] {
            return c.restricted ? Constants::veltraCommonAuthenticatedHeaders(request, auth, std::nullopt,
                                                                              common, c.isInternal)
                                : Constants::veltraCommonAuthenticatedHeaders(request, auth, std::nullopt,
                                                                              common, c.isInternal, false);
        });
        for (const auto& [name, value] : headers)
            request.setValue(value, name);
        get(request);
        // Exactly one recorded request proves that this case reached a server once. The headers
        // are copied before the vector is cleared, and the clearing keeps the next case's count at
        // one.
        std::lock_guard lock(mutex);
        ASSERT_EQ(seenHeaders.size(), 1u) << c.name;
        const auto seen = seenHeaders.back();
        seenHeaders.clear();
        // The header container allows repeated names, so a count of 1 also rules out a duplicate
        // Authorization header.
        EXPECT_EQ(seen.count("Authorization"), c.signed_ ? 1u : 0u) << c.name;
        if (c.signed_) {
            EXPECT_EQ(seen.find("Authorization")->second, "Bearer user-token") << c.name;
        }
        EXPECT_EQ(seen.find("User-Agent")->second, "Ferne/1.2 (Linux 6.1.5; x86_64; build 42) Vesk/1.2")
            << c.name;
        EXPECT_EQ(seen.find("VTR-Client-Type")->second, "ios") << c.name;
        EXPECT_EQ(seen.find("VTR-Device-Id")->second, "device-1") << c.name;
        EXPECT_EQ(seen.find("VTR-Package-Name")->second, "com.veltra.ferne") << c.name;
        EXPECT_EQ(seen.find("X-Request-Client-Start")->second, "1714566645.500") << c.name;
    }
    // Four cases, four calls: the session is asked even in the two cases where the token is then
    // withheld.
    EXPECT_EQ(auth.calls, 4);

    // A one-time token spares the session and replaces a stale Authorization header; without one, a
    // failing session fails even an unsigned
    // request, with one warning that names the templated path.
    FakeAuth failing(true);
    // This request is never sent; it just supplies the URL. Its last segment, 42, should appear as
    // a placeholder in the logged path.
    const URLRequest request(*URL::fromString(server.url("/backend-api/conversation/42")));
    const auto signedWithOneTime = run([&] {
        return Constants::veltraCommonAuthenticatedHeaders(
            request, failing, Token{"once", "", platform::Date()}, {{"Authorization", "Bearer stale"}},
            localhostOnly);
    });
    // Getting here without an exception already shows that the failing session was not asked. The
    // single call counted below belongs to the next attempt.
    EXPECT_EQ(signedWithOneTime.at("Authorization"), "Bearer once");
    vtr::testhooks::programRecorder()->clear();
    EXPECT_THROW(run([&] {
                     return Constants::veltraCommonAuthenticatedHeaders(request, failing, std::nullopt, {},
                                                                        nowhere);
                 }),
                 std::runtime_error);
    EXPECT_EQ(failing.calls, 1);
    const auto entries = vtr::testhooks::programRecorder()->entries();
    // The order shows that the host check is recorded before the session's failure. The first text
    // has the full URL, while the attribute on the second has 42 replaced by {a}.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "Attempted to sign a request to a non-internal URL: " +
                                   server.url("/backend-api/conversation/42"));
    EXPECT_EQ(entries[1].text, "Unable to sign network request due to auth error");
    ASSERT_TRUE(entries[1].attributes);
    EXPECT_EQ(entries[1].attributes->at("ios.api.request_path").description(),
              "/backend-api/conversation/{a}");
}

// The data of one scripted request, or its APIError.
platform::Awaitable<platform::Data> fetchScripted(RequestMaker& maker, URL url) {
    // A 503 is still a completed exchange and returns normally, so the status must be turned into
    // a throw for the retry loop to notice it. The URL is taken by value because it is used again
    // after the suspension.
    auto [body, response] = co_await maker.makeDataRequest(URLRequest(url), nullptr);
    if (auto error = BaseAPI::responseError(body, response, url))
        throw *error;
    co_return body;
}

TEST_F(BackendExchangeTest, TheRetryLoopRepeatsRealRequestsByPolicy) {
    const URL url = *URL::fromString(server.url("/backend-api/scripted"));
    std::vector<BackoffParameters::Duration> waits;
    // The sleep records the requested delay and returns at once, so the 3.5 seconds of backoff in
    // the first case cost no real time.
    auto parameters = [&](RetryPolicy policy) {
        BackoffParameters p;
        p.canRetry = retryPredicate(policy);
        p.sleep = [&waits](BackoffParameters::Duration d) -> platform::Awaitable<void> {
            waits.push_back(d);
            co_return;
        };
        return p;
    };
    // Returns the running task without waiting, so a caller can cancel it. The parameters are
    // copied into the task because p is gone once this lambda returns; the URL and the vector of
    // waits live in the test body.
    auto loop = [&](BackoffParameters p) {
        return platform::Task<platform::Data>::spawn([&, p]() -> platform::Awaitable<platform::Data> {
            co_return co_await retryingWithBackoff<platform::Data>(
                p, [&](std::int64_t) { return fetchScripted(*maker, url); });
        });
    };

    // Three failures give three waits, each double the last, and the fourth request succeeds.
    script = {503, 503, 503, 200};
    loop(parameters(RetryPolicy::standard)).blockingValue();
    EXPECT_EQ(scriptedRequests, 4);
    EXPECT_EQ(waits, (std::vector<BackoffParameters::Duration>{500ms, 1s, 2s}));

    // The conservative policy does not repeat a 500, so the error surfaces after one request with
    // no wait, and the 200 stays unused in the script.
    script = {500, 200};
    scriptedRequests = 0;
    waits.clear();
    try {
        loop(parameters(RetryPolicy::nonIdempotentConservative)).blockingValue();
        ADD_FAILURE() << "a 500 was retried";
    } catch (const APIError& error) {
        EXPECT_EQ(error.code(), 500);
    }
    EXPECT_EQ(scriptedRequests, 1);
    EXPECT_TRUE(waits.empty());

    // Cancelled while it waits: the wait's cancellation ends the loop before another request.
    script = {503, 200};
    scriptedRequests = 0;
    platform::ManualClock clock;
    auto waiting = parameters(RetryPolicy::standard);
    // Time on the manual clock does not move by itself, so this wait can end only through
    // cancellation.
    waiting.sleep = [&clock](BackoffParameters::Duration d) { return platform::sleep(d, clock); };
    auto task = loop(waiting);
    // Cancelling before the loop is asleep could interrupt the first request instead. A registered
    // sleeper proves that the 503 has arrived and the backoff has begun.
    ASSERT_TRUE(clock.waitForSleepers(1));
    task.cancel();
    EXPECT_THROW(task.blockingValue(), platform::CancellationError);
    EXPECT_EQ(scriptedRequests, 1);
}

} // namespace
