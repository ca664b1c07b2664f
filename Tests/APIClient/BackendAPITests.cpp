// The client classes against the local backend stand-in, through the real pinned session: the
// headers a request carries, retries and repairs, logout requests, the published last response,
// cookies, downloads and the builders' bodies.
#include "BackendAPIFixture.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>

using namespace vtr;
using namespace backendtest;
using namespace std::chrono_literals;
using platform::URL;

namespace {

// Decoded from answers such as {"name":"n"}. A number in name does not decode, which the decoding
// test relies on.
struct Payload {
    std::string name;
    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("name", &Payload::name));
    }
};

// A body whose encoding fails.
struct Unencodable {
    // The throw comes while the body is being built, so the builders test can check that no
    // request went out.
    template <typename Encoder>
    void encode(Encoder&) const {
        throw std::runtime_error("cannot encode");
    }
    template <typename Decoder>
    static Unencodable decode(const Decoder&) {
        return {};
    }
};

// Two clients ask for the same path: the first with an account and no region, the second without
// an account and with an empty region. The one scripted answer serves all of their requests.
TEST_F(BackendAPITest, AGetCarriesTheSignedHeaderSetTheAccountAndTheTargetHeaders) {
    server.script("GET", "/backend-api/x/123", {{.body = R"({"name":"n"})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-headers"));
    const Payload payload = drive([&] {
        return api->get<Payload>(
            url("/backend-api/x/123?q=1"),
            {.additionalHeaders = {{"content-type", "text/plain"}, {"X-Extra", "kept"}}});
    });
    EXPECT_EQ(payload.name, "n");
    const auto seen = server.requests("/backend-api/x/123").at(0);
    EXPECT_EQ(header(seen, "Authorization"), "Bearer t1");
    // The caller's lower-case content-type loses to the request's own JSON type. header() ignores
    // case and returns the first match, so a text/plain left in front would show here.
    EXPECT_EQ(header(seen, "Content-Type"), "application/json");
    EXPECT_EQ(header(seen, "X-Extra"), "kept");
    EXPECT_EQ(header(seen, "VTR-Client-Type"), "ios");
    EXPECT_EQ(header(seen, "VTR-Device-Id"), "device-1");
    EXPECT_EQ(header(seen, "VTR-APP-SID"), "session-1");
    EXPECT_EQ(header(seen, "Convora-Account-ID"), "acct-1");
    // makeAPI got no region, which leaves the field out; the empty region further down is a
    // different case.
    EXPECT_EQ(header(seen, "Convora-Residency-Region"), "<absent>");
    EXPECT_EQ(header(seen, "X-Storefront-Country-Code"), "<absent>");
    EXPECT_EQ(header(seen, "VTR-POI-Token"), "<absent>");
    // The path leaves out the query q=1, and the route puts a placeholder in place of the segment
    // 123, so requests for different items share one route.
    EXPECT_EQ(header(seen, "X-Veltra-Target-Path"), "/backend-api/x/123");
    EXPECT_EQ(header(seen, "X-Veltra-Target-Route"), "/backend-api/x/{a}");

    // The account header only when asked for; an empty region is still sent. The default-browser
    // header only for two known, equal bundles.
    const auto ferne = URL::fileURL("/opt/Ferne.app", true);
    struct Case {
        std::optional<URL> handler, bundle;
        const char* adb;
    };
    const Case cases[] = {
        {ferne, ferne, "1"},
        {std::nullopt, std::nullopt, "<absent>"},
        {ferne, std::nullopt, "<absent>"},
        {URL::fileURL("/opt/Other.app", true), ferne, "<absent>"},
    };
    auto quiet = makeAPI(std::make_shared<ScriptedAuth>("user-headers"), false, "");
    for (const auto& c : cases) {
        // The fixture's header sources read these two members when they are called, so one client
        // can serve all four cases without being rebuilt.
        defaultHandler = c.handler;
        ownBundle = c.bundle;
        drive([&] {
            return quiet->get(url("/backend-api/x/123"), BaseAPI::ContentType::json(), std::nullopt);
        });
        // The server keeps every request to this path, so the latest one belongs to the current
        // case.
        const auto last = server.requests("/backend-api/x/123").back();
        EXPECT_EQ(header(last, "X-Veltra-adb"), c.adb);
        EXPECT_EQ(header(last, "Convora-Account-ID"), "<absent>");
    }
    // An empty region is sent as an empty field (which the stand-in's parser drops, so the set is
    // read here).
    platform::URLRequest request(url("/backend-api/x/123"));
    const auto headers =
        drive([&] { return quiet->httpHeaders(request, BaseAPI::ContentType::json(), std::nullopt); });
    EXPECT_EQ(headers.at("Convora-Residency-Region"), "");
    EXPECT_EQ(headers.count("Convora-Account-ID"), 0u);
}

// Covers two ways for a request to stay unsigned: a client without a session that is handed a
// token anyway, and a signed-in client whose target is not one of its own hosts.
TEST_F(BackendAPITest, NoBearerGoesOutSignedOutOrToAForeignHost) {
    server.script("GET", "/backend-api/open", {{.body = "{}"}});
    auto loggedOut = std::make_shared<LoggedOutAPI>(
        std::make_shared<RequestMaker>(Container::sharedSession()(), BaseAPI::certificatePinning()));
    drive([&] {
        return loggedOut->get(url("/backend-api/open"), BaseAPI::ContentType::json(), Token{"once", "", {}});
    });
    auto seen = server.requests("/backend-api/open").back();
    EXPECT_EQ(header(seen, "Authorization"), "<absent>");
    EXPECT_EQ(header(seen, "VTR-Client-Type"), "ios");
    // The token is dropped and the request still sent; the misuse shows up as one recorded
    // assertion failure.
    const auto assertions = testhooks::programRecorder()->entriesOn("api", "Received non-nil `oneTimeToken`");
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].kind, testhooks::RecordedEntry::Kind::assertionFailure);

    // The same server under another API host is a foreign host: unsigned, no target headers.
    testsupport::ScopedEnvironment elsewhere{"FERNE_API_HOST_URL", "https://api.example.test"};
    // url() still builds its address from the local server, while the client now takes
    // api.example.test for its API host. The request therefore reaches the same server but counts
    // as foreign.
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-foreign"));
    drive([&] { return api->get(url("/backend-api/open"), BaseAPI::ContentType::json(), std::nullopt); });
    // The request arrives all the same: signing is refused, not sending.
    seen = server.requests("/backend-api/open").back();
    EXPECT_EQ(header(seen, "Authorization"), "<absent>");
    EXPECT_EQ(header(seen, "X-Veltra-Target-Path"), "<absent>");
    EXPECT_EQ(testhooks::programRecorder()
                  ->entriesOn("api", "Attempted to sign a request to a non-internal URL")
                  .size(),
              1u);
}

// Works on request values alone, with no server and no fixture, so the hosts can be made-up names.
TEST(BackendAPIOrigins, TargetHeadersFollowTheOriginAndThePathPrefix) {
    testsupport::ScopedEnvironment apiHost{"FERNE_API_HOST_URL", "https://api.example.test"};
    testsupport::ScopedEnvironment chat{"FERNE_CHAT_WEB_ORIGIN_URL", "https://chat.example.test"};
    struct Case {
        const char* url;
        const char* path; // nullptr: no target headers
        const char* route;
    };
    // Port 443 is the default for https and so the same origin, while 8443 or plain http is
    // another. A prefix must end at a segment boundary: /public-api alone counts, /backend-apix
    // does not. Each origin has its own prefixes, so /api/y gets headers on the chat host only. In
    // the last row %0D%0A stands for a line break, which would end a header field, and the request
    // gets neither header.
    const Case cases[] = {
        {"https://api.example.test/backend-api/x/123", "/backend-api/x/123", "/backend-api/x/{a}"},
        {"https://api.example.test:443/backend-api/x", "/backend-api/x", "/backend-api/x"},
        {"https://api.example.test:8443/backend-api/x", nullptr, nullptr},
        {"http://api.example.test/backend-api/x", nullptr, nullptr},
        {"https://api.example.test/public-api", "/public-api", "/public-api"},
        {"https://api.example.test/backend-apix/1", nullptr, nullptr},
        {"https://api.example.test/api/y", nullptr, nullptr},
        {"https://chat.example.test/api/y", "/api/y", "/api/y"},
        {"https://chat.example.test/backend-api/y", nullptr, nullptr},
        {"https://elsewhere.test/backend-api/y", nullptr, nullptr},
        {"https://api.example.test/backend-api/a%0D%0AX-Injected:%201", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        platform::URLRequest request(*URL::fromString(c.url));
        BaseAPI::setTargetHeaders(request);
        // The value is optional, so a header that is set but empty would not pass for an absent
        // one.
        EXPECT_EQ(request.value("X-Veltra-Target-Path"),
                  c.path ? std::optional<std::string>(c.path) : std::nullopt)
            << c.url;
        EXPECT_EQ(request.value("X-Veltra-Target-Route"),
                  c.route ? std::optional<std::string>(c.route) : std::nullopt)
            << c.url;
    }
    // This test of the host is looser than the one for target headers: port 8443 is internal here
    // although it got no headers above. The host must match whole, so example.tests fails, and a
    // relative URL has no host to match.
    EXPECT_TRUE(isInternal(*URL::fromString("https://chat.example.test/x")));
    EXPECT_TRUE(isInternal(*URL::fromString("https://api.example.test:8443/x")));
    EXPECT_FALSE(isInternal(*URL::fromString("https://api.example.tests/x")));
    EXPECT_FALSE(isInternal(*URL::fromString("/relative")));
}

// A 503 is scripted once and repeats for each attempt, so the call can only end by running out of
// retries.
TEST_F(BackendAPITest, AFailingStatusIsRetriedByPolicyAndPublishedAsErrors) {
    server.script("GET", "/backend-api/busy", {{.status = 503, .body = "busy"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-busy"));
    std::vector<long> published;
    auto subscription = api->errors().sink([&](const APIError& error) {
        std::lock_guard lock(mutex);
        published.push_back(error.code());
    });
    try {
        drive([&] { return api->get(url("/backend-api/busy"), BaseAPI::ContentType::json(), std::nullopt); });
        // Without this line a call that returned normally would skip the catch block and let the
        // test pass.
        ADD_FAILURE() << "a 503 succeeded";
    } catch (const APIError& error) {
        EXPECT_EQ(error.code(), 503);
    }
    // One first attempt and three retries make four requests. The waits between them double from
    // 500 ms to 2 s, and are only recorded by the fixture's sleep, so the test does not spend that
    // time. The last failure is published too, which makes four errors for three waits.
    EXPECT_EQ(server.requests("/backend-api/busy").size(), 4u);
    EXPECT_EQ(sleeps, (std::vector<platform::Clock::Duration>{500ms, 1s, 2s}));
    EXPECT_EQ(published, (std::vector<long>{503, 503, 503, 503}));

    // Only the waits are cleared. The server's count runs on, so a single attempt without retries
    // takes it from 4 to 5.
    sleeps.clear();
    EXPECT_THROW(drive([&] {
                     return api->get(url("/backend-api/busy"), BaseAPI::ContentType::json(), std::nullopt,
                                     {.retryPolicy = RetryPolicy::none});
                 }),
                 APIError);
    EXPECT_EQ(server.requests("/backend-api/busy").size(), 5u);
    EXPECT_TRUE(sleeps.empty());
}

// The code in the body picks the repair, not the status alone: this 401 leads to a renewal, while
// the 401 with token_invalidated further down asks for a logout.
constexpr const char* tokenExpired = R"({"detail":{"code":"token_expired"}})";

TEST_F(BackendAPITest, AnExpiredTokenIsRenewedOnceAndTheRequestRepeatedWithTheNewBearer) {
    // Answers are used in order: the first request gets the 401, its repetition gets the payload.
    server.script("GET", "/backend-api/me",
                  {{.status = 401, .body = tokenExpired}, {.body = R"({"name":"me"})"}});
    auto auth = std::make_shared<ScriptedAuth>("user-renewal");
    auto api = makeAPI(auth);
    EXPECT_EQ(drive([&] { return api->get<Payload>(url("/backend-api/me")); }).name, "me");
    const auto seen = server.requests("/backend-api/me");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(header(seen[0], "Authorization"), "Bearer t1");
    EXPECT_EQ(header(seen[1], "Authorization"), "Bearer renewed");
    // The fixture gives each header composition a time one second later than the last. Different
    // values show that the repetition composed its headers anew instead of just exchanging the
    // bearer.
    EXPECT_NE(header(seen[0], "X-Request-Client-Start"), header(seen[1], "X-Request-Client-Start"));
    EXPECT_EQ(auth->renewals, 1);
    EXPECT_EQ(auth->lastTrigger, 1); // the schema's unauthorized-request trigger

    // A renewal that fails leaves the 401 standing, with one record.
    server.script("GET", "/backend-api/stale", {{.status = 401, .body = tokenExpired}});
    auto failing = std::make_shared<ScriptedAuth>("user-renewal", true);
    auto refused = makeAPI(failing);
    // The renewal throws a runtime_error, but the caller gets the APIError of the original 401;
    // the renewal's own error is found only in the record.
    EXPECT_THROW(drive([&] { return refused->get<Payload>(url("/backend-api/stale")); }), APIError);
    // Without a new token there is nothing to repeat the request with, so the server sees it once.
    EXPECT_EQ(server.requests("/backend-api/stale").size(), 1u);
    EXPECT_EQ(failing->renewals, 1);
    const auto records = testhooks::programRecorder()->entriesOn("api", "Failed to renew credentials");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error, "renewal refused");
}

// Two calls of one user fail in the same way at about the same time. Each failure must leave its
// own log record, but the logout callback may run only once for both.
TEST_F(BackendAPITest, ConcurrentTokenInvalidationsAreLoggedEachAndCallBackOnce) {
    server.script("GET", "/backend-api/gone",
                  {{.status = 401,
                    .body = R"({"detail":{"error":{"message":"m","code":"token_invalidated"}}})",
                    .headers = {{"x-vtr-request-id", "req-7"}}}});
    std::atomic<int> callbacks{0};
    std::optional<UserID> calledFor;
    // The handler is static and holds references to this test's locals. It checks that it runs on
    // the main queue, which the test thread drives further down.
    BaseAPI::onLogoutRequired().store([&](APIError, std::optional<UserID> user) -> platform::Awaitable<void> {
        EXPECT_TRUE(platform::MainQueue::shared().isCurrent());
        ++callbacks;
        calledFor = user;
        co_return;
    });
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-invalidated"));
    auto call = [&] {
        return platform::Task<platform::Data>::spawn([&] {
            return api->get(url("/backend-api/gone?secret=1"), BaseAPI::ContentType::json(), std::nullopt);
        });
    };
    // Both tasks are started before either is waited for, so neither call depends on the other
    // being finished.
    auto first = call();
    auto second = call();
    // The callback needs the main queue, so this thread drives it until both tasks are done.
    // Blocking on the first task here instead would leave the queue without a driver.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return first.isFinished() && second.isFinished(); }, 60s));
    EXPECT_THROW(first.blockingValue(), APIError);
    EXPECT_THROW(second.blockingValue(), APIError);
    // Removed before the counters it refers to go out of scope.
    BaseAPI::onLogoutRequired().store(nullptr);

    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(calledFor, UserID("user-invalidated"));
    const auto records =
        testhooks::programRecorder()->entriesOn("api", "Received token invalidation error from ");
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        // The text and the URL attribute both end at the path: the query secret=1 must not get
        // into the log.
        EXPECT_EQ(record.text,
                  "Received token invalidation error from GET " + server.url("/backend-api/gone"));
        ASSERT_TRUE(record.attributes);
        const auto& attributes = *record.attributes;
        EXPECT_EQ(attributes.at("ios.api.url").description(), server.url("/backend-api/gone"));
        EXPECT_EQ(attributes.at("ios.api.path").description(), "/backend-api/gone");
        EXPECT_EQ(attributes.at("ios.api.status_code").description(), "401");
        EXPECT_EQ(attributes.at("ios.api.logout_error_type").description(), "tokenInvalidated");
        EXPECT_EQ(attributes.at("ios.api.x-vtr-request-id").description(), "req-7");
        // These were first attempts, and the attribute is left out altogether rather than set to
        // false.
        EXPECT_EQ(attributes.count("ios.api.is_retry"), 0u);
    }
}

// Follows the published value from its empty start through a success to a classified failure. The
// order and the exact number of entries both matter, so other requests must not publish in
// between.
TEST_F(BackendAPITest, AMainQueueSubscriberSeesEachResponseClassified) {
    server.script("GET", "/backend-api/sentinel/heartbeat", {{.body = "{}"}});
    server.script(
        "GET", "/backend-api/geo",
        {{.status = 403,
          .body = R"({"error":{"code":"unsupported_country_region_territory","message":"Not here"}})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-published"));
    haveDeviceCheckCookie(); // no refresh answer among the published ones
    std::vector<std::optional<APIResponse>> seen;
    auto subscription = api->lastAPIResponsePublisher().sink([&](const std::optional<APIResponse>& response) {
        // Subscribing delivers the current value at once, while seen is still empty, and that
        // delivery may come on the subscribing thread. Later ones must come on the main queue.
        EXPECT_TRUE(platform::MainQueue::shared().isCurrent() || seen.empty());
        seen.push_back(response);
    });
    drive([&] {
        return api->get(url("/backend-api/sentinel/heartbeat"), BaseAPI::ContentType::json(), std::nullopt);
    });
    EXPECT_THROW(
        drive([&] { return api->get(url("/backend-api/geo"), BaseAPI::ContentType::json(), std::nullopt); }),
        APIError);
    // Delivery can lag behind the call's return, hence the wait. It stops at three or more so that
    // a surplus entry cannot hang it, and the exact count on the next line then catches the
    // surplus.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return seen.size() >= 3; }, 60s));
    ASSERT_EQ(seen.size(), 3u);
    // No response had been received when the subscription began.
    EXPECT_FALSE(seen[0]);
    ASSERT_TRUE(seen[1]);
    // The heartbeat path decides this type. std::get throws when another alternative is held,
    // which fails the test as well.
    EXPECT_EQ(std::get<APIResponse::RequestType::PublicAPI>(seen[1]->requestType.value),
              APIResponse::RequestType::PublicAPI::failWhale);
    EXPECT_EQ(seen[1]->statusCode, 200);
    EXPECT_FALSE(seen[1]->errorType);
    ASSERT_TRUE(seen[2]);
    EXPECT_EQ(seen[2]->statusCode, 403);
    // The code in the body selects the kind of error, and the server's message is carried along
    // unchanged.
    EXPECT_EQ(seen[2]->errorType,
              APIResponse::ErrorType::cloudFlareGeoIp({"Not here", CloudFlareErrorType::unsupportedCountry}));
}

// Follows one cookie storage through a login, a request, a reset and another request, reading what
// the client holds from the Cookie header that arrives.
TEST_F(BackendAPITest, ResetForgetsTheSessionAndDeviceCheckCookiesOnly) {
    server.script("GET", "/backend-api/login",
                  {{.body = "{}",
                    .headers = {{"Set-Cookie", "_puid=p1; Path=/; Secure"},
                                {"Set-Cookie", "_devicecheck=d1; Path=/; HttpOnly"},
                                {"Set-Cookie", "keep=1; Path=/; Expires=Wed, 01 Jan 2070 00:00:00 GMT"}}}});
    server.script("GET", "/backend-api/next", {{.body = "{}"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-cookies"));
    auto get = [&](const char* path) {
        drive([&] { return api->get(url(path), BaseAPI::ContentType::json(), std::nullopt); });
    };
    get("/backend-api/login");
    get("/backend-api/next");
    // The login's device-check cookie replaced the one the first request fetched, keeping its
    // place; after the reset the next request fetches a new one.
    EXPECT_EQ(header(server.requests("/backend-api/next").back(), "Cookie"),
              "_devicecheck=d1; _puid=p1; keep=1");
    api->reset();
    get("/backend-api/next");
    // keep now comes first: it survived the reset, while the device-check cookie was stored anew
    // behind it. Its value dc-1 is the one the fixture's device-check answer issues, not the
    // login's d1.
    EXPECT_EQ(header(server.requests("/backend-api/next").back(), "Cookie"), "keep=1; _devicecheck=dc-1");
    // One fetch came before the login and one after the reset. The request between them needed
    // none, because d1 was in the storage.
    EXPECT_EQ(server.requests("/backend-api/devicecheck").size(), 2u);
}

TEST_F(BackendAPITest, BuildersSendTheirBodiesAndDownloadsLandWhereAsked) {
    // The bytes step by 138 modulo 251, giving 0, 138, 25 and so on. The pattern repeats every 251
    // bytes, which divides no power of two, so a block lost, doubled or swapped at a usual buffer
    // size changes the content.
    const std::string mebibyte = [] {
        std::string bytes(1 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7919) % 251);
        return bytes;
    }();
    server.script("GET", "/files/blob", {{.body = mebibyte, .contentType = "application/octet-stream"}});
    // The error body arrives in ten chunks of 100,000 bytes and one of 48,576, so the client has
    // to gather it across several reads before the size limit applies.
    server.script("GET", "/files/broken",
                  {{.status = 500, .body = mebibyte, .contentType = "text/plain", .chunkSize = 100'000}});
    server.script("POST", "/backend-api/empty", {{.body = R"({"name":"posted"})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-builders"));

    // Nothing here creates the directories a and b; the download has to make them.
    const auto destination = URL::fileURL((directory.path() / "a" / "b" / "blob.bin").string());
    const auto result =
        drive([&] { return api->download(url("/files/blob"), destination, BaseAPI::ContentType::json()); });
    EXPECT_EQ(result.location, destination);
    // Binary mode and stream-buffer iterators read the bytes unchanged, without skipping those
    // that happen to be white space.
    std::ifstream file(destination.path(), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.size(), mebibyte.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print a mebibyte from each side.
    EXPECT_TRUE(written == mebibyte);

    try {
        // Retries are off, since a 500 could otherwise be tried again before the error comes out.
        drive([&] {
            return api->download(url("/files/broken"), destination, BaseAPI::ContentType::json(),
                                 {.retryPolicy = RetryPolicy::none});
        });
        ADD_FAILURE() << "a 500 download succeeded";
    } catch (const APIError& error) {
        const auto* code = std::get_if<APIError::Code>(&error.value());
        ASSERT_TRUE(code);
        // The kept body is exactly as long as the limit although the server sent more, and the
        // next check shows that it is the beginning of what was sent.
        EXPECT_EQ(code->data.bytes.size(), BaseAPI::maximumDownloadErrorBodySize);
        // char may be signed, so both sides are compared as unsigned bytes: 200 would otherwise
        // meet -56. The shorter kept body sets the length, which the full pattern covers.
        EXPECT_TRUE(std::equal(code->data.bytes.begin(), code->data.bytes.end(), mebibyte.begin(),
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    }

    // A post without a body still sends an empty JSON object, not zero bytes.
    EXPECT_EQ(drive([&] { return api->post<Payload>(url("/backend-api/empty")); }).name, "posted");
    const auto posted = server.requests("/backend-api/empty").back();
    EXPECT_EQ(posted.body, "{}");
    EXPECT_EQ(header(posted, "Content-Type"), "application/json");

    // A form goes with the process's boundary.
    drive([&] {
        return api->post<Payload>(url("/backend-api/empty"), std::nullopt, [] {
            // The boundary written into the body must be the one named in the Content-Type field,
            // or a receiver could not find the parts.
            const std::string& boundary = MultipartForm::defaultBoundary();
            const std::string form = "--" + boundary +
                                     "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--" +
                                     boundary + "--\r\n";
            return platform::Data(form.begin(), form.end());
        });
    });
    EXPECT_EQ(header(server.requests("/backend-api/empty").back(), "Content-Type"),
              "multipart/form-data; boundary=" + MultipartForm::defaultBoundary());

    // The encoder's own exception comes through unchanged, not wrapped in an APIError.
    EXPECT_THROW(drive([&] { return api->post<void>(Unencodable{}, url("/backend-api/empty")); }),
                 std::runtime_error);
    // The JSON post and the form make two; the post that failed to encode added none.
    EXPECT_EQ(server.requests("/backend-api/empty").size(), 2u);

    // Cancelled while it waits to try again: no second request.
    server.script("GET", "/backend-api/later", {{.status = 503}});
    platform::ManualClock clock;
    // Replaces the recording sleep, which returns at once, by one on a clock that this test never
    // advances. The retry wait therefore lasts until it is cancelled.
    api->setSleep([&clock](platform::Clock::Duration duration) { return platform::sleep(duration, clock); });
    auto waiting = platform::Task<platform::Data>::spawn(
        [&] { return api->get(url("/backend-api/later"), BaseAPI::ContentType::json(), std::nullopt); });
    // Once a sleeper is registered the first request has been answered with 503 and the call is in
    // its retry wait. Cancelling earlier could hit the request itself and test something else.
    ASSERT_TRUE(clock.waitForSleepers(1));
    waiting.cancel();
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return waiting.isFinished(); }, 60s));
    // The caller sees the cancellation, not the 503 that led to the wait.
    EXPECT_THROW(waiting.blockingValue(), platform::CancellationError);
    EXPECT_EQ(server.requests("/backend-api/later").size(), 1u);
}

// The answer has status 200 and valid JSON, but name holds a number where Payload wants a string.
// The secret field and the query token are there to show up if the log keeps too much.
TEST_F(BackendAPITest, ADecodingFailureIsLoggedWithoutTheBodyAndThrown) {
    server.script("GET", "/backend-api/odd", {{.body = R"({"name":42,"secret":"s3cr3t"})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-decoding"));
    EXPECT_THROW(drive([&] { return api->get<Payload>(url("/backend-api/odd?token=abc")); }),
                 platform::coding::DecodingError);
    // A body that does not decode is not a reason to ask again.
    EXPECT_EQ(server.requests("/backend-api/odd").size(), 1u);
    const auto records = testhooks::programRecorder()->entriesOn("api", "Cannot decode object of type ");
    ASSERT_EQ(records.size(), 1u);
    // The whole text is compared, so content added after the type name would fail the test.
    EXPECT_EQ(records[0].text, "Cannot decode object of type Payload.");
    // The logged URL stops before ?token=abc.
    EXPECT_EQ(records[0].attributes->at("ios.request_url").description(), server.url("/backend-api/odd"));
    ASSERT_TRUE(records[0].error);

    // What the record keeps of the error: its kind, coding path and expectation, nothing of the data.
    try {
        // Decodes directly, without a request, to get hold of an error of the same sort for the
        // next checks.
        APICoding::decoder().decode<Payload>(R"({"name":42})");
        ADD_FAILURE() << "decoded";
    } catch (const platform::coding::DecodingError& error) {
        const auto kept = detail::withoutData(error);
        EXPECT_EQ(kept.kind(), error.kind());
        EXPECT_EQ(kept.expectedType(), error.expectedType());
        EXPECT_EQ(kept.codingPath().size(), error.codingPath().size());
        // The description is put together from the expected type alone, so a value such as 42
        // cannot appear in it.
        EXPECT_EQ(kept.debugDescription(), "Expected to decode " + error.expectedType() + ".");
    }
}

TEST_F(BackendAPITest, HeaderFieldsWithLineBreaksNeverReachTheServer) {
    server.script("GET", "/backend-api/x", {{.body = "{}"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-injection"));
    // One line break in a value, one zero byte in a value and one line break in a name. The
    // explicit length 3 is needed because a string made from the literal alone would end at the
    // zero byte and hold just "a".
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-Note", "a\r\nX-Injected: 1"}, {"X-Note", std::string("a\0b", 3)}, {"X-No\nte", "a"}}) {
        try {
            drive([&] {
                return api->get(url("/backend-api/x"), BaseAPI::ContentType::json(), std::nullopt,
                                {.additionalHeaders = {{name, value}}, .retryPolicy = RetryPolicy::none});
            });
            ADD_FAILURE() << "sent " << name;
        } catch (const platform::URLError& error) {
            // The refusal comes as a URLError, so a server answer with an error status, which
            // throws an APIError, would not pass here.
            EXPECT_EQ(error.code(), platform::URLError::badURL);
        }
    }
    // Checked after all three attempts: none was sent, not even with the offending field removed.
    EXPECT_TRUE(server.requests("/backend-api/x").empty());
}

TEST(BackendAPIValues, MethodsContentTypesAndInternalErrorTexts) {
    // The enumerator has an underscore because delete is a keyword; the raw value does not.
    EXPECT_EQ(BaseAPI::methodFromRawValue("DELETE"), BaseAPI::Method::delete_);
    // Raw values match by exact case, so "get" names no method.
    EXPECT_EQ(BaseAPI::methodFromRawValue("get"), std::nullopt);
    EXPECT_EQ(BaseAPI::rawValue(BaseAPI::Method::patch), "PATCH");
    EXPECT_EQ(BaseAPI::ContentType::multipartFormData().description(), "multipart/form-data");
    EXPECT_EQ(BaseAPI::ContentType::multipartFormData("b1").description(),
              "multipart/form-data; boundary=b1");
    EXPECT_EQ(BaseAPI::ContentType::audio().description(), "audio/mpeg");

    using Case = BaseAPI::InternalRequestError::Case;
    // This test has no fixture to empty the recorder, and records left by earlier tests would
    // spoil the counts below.
    testhooks::programRecorder()->clear();
    EXPECT_EQ(BaseAPI::InternalRequestError(Case::noURL).errorDescription(),
              "An unknown error occurred (Error code 1)");
    EXPECT_EQ(BaseAPI::InternalRequestError(Case::certificatePinningFailed).errorDescription(),
              "The server certificate could not be verified");
    // Checked between the two groups, because the first two texts may be shown to a user and must
    // not leave a record.
    EXPECT_TRUE(testhooks::programRecorder()->entries().empty());
    EXPECT_EQ(BaseAPI::InternalRequestError(Case::retryNeededAfterCredentialRenewal).errorDescription(),
              std::nullopt);
    EXPECT_EQ(BaseAPI::InternalRequestError(Case::retryNeededAfterDeviceCheckRefresh).errorDescription(),
              std::nullopt);
    // The two retry cases are signals within the client. Asking either for a text gives none and
    // leaves one record, which makes two.
    EXPECT_EQ(
        testhooks::programRecorder()->entriesOn("api", "This error should never be shown to a user").size(),
        2u);
}

// Goes from parsing one field, through expiry, to which stored cookies a URL gets.
TEST(HTTPCookies, SetCookieFieldsFollowTheStorageRules) {
    const auto at = [](const char* text) { return *URL::fromString(text); };
    // A fixed time in November 2023 keeps the results independent of the day the test runs; the
    // 1994 dates lie before it.
    const platform::Date now = platform::Date::fromTimeIntervalSince1970(1'700'000'000);
    struct Case {
        const char* line;
        const char* from;
        std::optional<std::string> domain; // none: refused
        bool hostOnly;
        std::string path;
        bool expires;
    };
    // Without a usable Path the default is the URL's directory: /x/y gives /x, and so does a
    // relative Path, where /d/e gives /d. A Domain loses its leading dot, is put in lower case and
    // lifts the host-only mark, even for an IP address equal to the host. Refused are a foreign
    // domain, Secure over http, an empty name and a line without an equals sign.
    const Case cases[] = {
        {"a=1", "https://www.example.test/x/y", "www.example.test", true, "/x", false},
        {"a=1; Domain=.Example.test; Path=/p", "https://www.example.test/", "example.test", false, "/p",
         false},
        {"a=1; Domain=other.test", "https://www.example.test/", std::nullopt, true, "", false},
        {"a=1; Domain=127.0.0.1", "https://127.0.0.1/", "127.0.0.1", false, "/", false},
        {"a=1; Secure", "http://www.example.test/", std::nullopt, true, "", false},
        {"a=1; Path=relative", "https://www.example.test/d/e", "www.example.test", true, "/d", false},
        {"a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "https://www.example.test/", "www.example.test", true,
         "/", true},
        {"a=1; Max-Age=60; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "https://www.example.test/",
         "www.example.test", true, "/", true},
        {"=1", "https://www.example.test/", std::nullopt, true, "", false},
        {"novalue", "https://www.example.test/", std::nullopt, true, "", false},
    };
    for (const auto& c : cases) {
        const auto cookies = platform::HTTPCookie::cookies({c.line}, at(c.from), now);
        // For refused lines an empty result is all that counts; the row's other columns are
        // fillers.
        if (!c.domain) {
            EXPECT_TRUE(cookies.empty()) << c.line;
            continue;
        }
        // ASSERT, because the checks below index the first cookie.
        ASSERT_EQ(cookies.size(), 1u) << c.line;
        EXPECT_EQ(cookies[0].domain, *c.domain) << c.line;
        EXPECT_EQ(cookies[0].isHostOnly, c.hostOnly) << c.line;
        EXPECT_EQ(cookies[0].path, c.path) << c.line;
        EXPECT_EQ(cookies[0].expiresDate.has_value(), c.expires) << c.line;
    }
    // Max-Age wins over Expires; the 1994 date is in the past.
    EXPECT_FALSE(platform::HTTPCookie::cookies({"a=1; Max-Age=60; Expires=Sun, 06 Nov 1994 08:49:37 GMT"},
                                               at("https://e.test/"), now)[0]
                     .isExpired(now));
    // Same date without Max-Age, as a counter-check: it shows that Max-Age made the difference
    // above.
    EXPECT_TRUE(platform::HTTPCookie::cookies({"a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT"},
                                              at("https://e.test/"), now)[0]
                    .isExpired(now));

    // Matching: subdomains only without host-only, paths on segment boundaries, secure over https.
    platform::HTTPCookieStorage storage;
    // wide names a domain and so reaches subdomains, but only below /docs. narrow names none,
    // which ties it to example.test, and takes the path / from the URL.
    storage.setCookies({"wide=1; Domain=example.test; Path=/docs", "narrow=2; Secure"},
                       at("https://example.test/"));
    // Lists the matching names in the storage's order, each with a comma, so an empty string means
    // no match.
    auto names = [&](const char* url) {
        std::string joined;
        for (const auto& cookie : storage.cookies(at(url)))
            joined += cookie.name + ",";
        return joined;
    };
    EXPECT_EQ(names("https://example.test/docs/a"), "wide,narrow,");
    // narrow is missing because www is another host than the one that set it.
    EXPECT_EQ(names("https://www.example.test/docs"), "wide,");
    // /docsx begins with /docs but is a different segment, so wide stays out.
    EXPECT_EQ(names("https://example.test/docsx"), "narrow,");
    // Secure keeps narrow off plain http.
    EXPECT_EQ(names("http://example.test/docs"), "wide,");
    // The host ends in example.test, but not after a dot, so it is no subdomain.
    EXPECT_EQ(names("https://badexample.test/docs"), "");
    // An expired cookie of the same name, domain and path removes the stored one.
    storage.setCookies({"narrow=3; Max-Age=0"}, at("https://example.test/"));
    // wide is still stored, but its path /docs does not cover /, so the empty result shows that
    // narrow is gone.
    EXPECT_EQ(names("https://example.test/"), "");
}

} // namespace
