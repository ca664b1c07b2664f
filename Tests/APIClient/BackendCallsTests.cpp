// The backend's event streams, forms, uploads, device check and feedback against the backend
// stand-in, through the real pinned session.
#include "APIClient/Multipart/MultipartFormBuilder.h"
#include "BackendAPIFixture.h"
#include "MetricRecording.h"

#include "Platform/Foundation/URLError.h"

#include <fstream>
#include <set>
#include <sstream>

using namespace backendtest;

namespace {

// Scripts HTTP replies on `server`, drives real API calls against them, and checks both what the
// caller gets back and what requests arrived. Most calls run through `drive`; the streams they
// return are then drained by `readAll`, which keeps the messages and the final error side by side.
// A reply has to be scripted before the call that consumes it, while recorded requests add up over
// a test, so later counts include earlier calls. The device-check tests also watch metrics, log
// entries and the token source. State reached through static calls, such as the tracing switch and
// the additional domains, is put back by the test that changes it.
struct Named {
    std::string name;
    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("name", &Named::name));
    }
};

// Payload of the streamed messages. Each message carries the whole text so far, not just the
// newest piece, which is why the tests compare growing strings.
struct Document {
    std::string text;
    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("text", &Document::text));
    }
};

// Reads in binary mode so that line endings reach the stream parser exactly as stored. A file that
// can't be opened gives an empty string, not an error, so a wrong name shows up later as missing
// messages.
std::string fixture(const std::string& name) {
    std::ifstream file(std::string(API_CLIENT_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Outcome of draining one stream. Both members can be filled at once: messages that arrived before
// a failure stay in `messages`, and `error` is null only when the stream ended normally.
template <typename T>
struct Reading {
    std::vector<EventSourceMessage<T>> messages;
    std::exception_ptr error;
};

// Drains the stream to its end on a spawned task and blocks the calling thread for the result. A
// stream failure is returned in the result and not thrown, so a test can check how many messages
// came before it.
template <typename T>
Reading<T> readAll(platform::AsyncStream<EventSourceMessage<T>> stream) {
    // The coroutine reads `stream` from this closure's captures, so the closure must outlive it.
    // Keeping it in a named local and blocking below before returning ensures that.
    auto body = [stream]() -> platform::Awaitable<Reading<T>> {
        Reading<T> reading;
        auto iterator = stream.makeAsyncIterator();
        try {
            // An empty optional marks the normal end and leaves the loop. A broken stream throws
            // from `next()` instead.
            while (auto message = co_await iterator.next())
                reading.messages.push_back(std::move(*message));
        } catch (...) {
            reading.error = std::current_exception();
        }
        co_return reading;
    };
    return platform::Task<Reading<T>>::spawn(body).blockingValue();
}

std::vector<std::string> textsOf(const Reading<Document>& reading) {
    std::vector<std::string> texts;
    for (const auto& message : reading.messages)
        texts.push_back(message.data.text);
    return texts;
}

// Top-level JSON keys of the request body, or an empty set if the body is no object. Comparing the
// whole set also proves that no unexpected field was sent.
std::set<std::string> keysOf(const testsupport::RecordedRequest& request) {
    std::set<std::string> keys;
    if (request.json.isObject())
        for (const auto& [key, value] : request.json.asObject())
            keys.insert(key);
    return keys;
}

std::size_t countOf(const std::vector<testhooks::RecordedMetric>& metrics, const std::string& name) {
    return std::count_if(metrics.begin(), metrics.end(), [&](const auto& m) { return m.metric == name; });
}

// Takes the bytes by value because a coroutine keeps its parameters in its own frame. With a
// reference, the data could be gone by the time the body runs. An empty `length` means unknown,
// which is different from 0.
platform::Awaitable<BaseAPI::BodyStream> bodyOf(platform::Data bytes, std::optional<std::int64_t> length) {
    co_return BaseAPI::BodyStream{platform::InputStream::withData(std::move(bytes)), length};
}

// ---- Event streams ------------------------------------------------------------------------------

TEST_F(BackendAPITest, AChunkedEventStreamYieldsTheGrowingDocumentAndResumes) {
    // With a cookie in place the call goes straight out. Without one, a device-check POST would
    // come first, as the device-check tests below show.
    haveDeviceCheckCookie();
    // Chunks of 7 bytes cut through event lines, so the parser has to join pieces across reads
    // before it can yield a message.
    server.script("POST", "/backend-api/conversation",
                  {{.body = fixture("delta.sse"), .contentType = "text/event-stream", .chunkSize = 7}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-stream"));
    auto result = drive([&] {
        return api->stream<Document>(
            std::optional<Named>(Named{"q"}), url("/backend-api/conversation"),
            {.additionalHeaders = {{"Accept", "application/json"}, {"Cache-Control", "max-age=9"}},
             .method = BaseAPI::Method::post});
    });
    EXPECT_EQ(result.response->statusCode(), 200);
    const auto reading = readAll(std::move(result.messages));
    EXPECT_FALSE(reading.error);
    EXPECT_EQ(textsOf(reading), (std::vector<std::string>{"Hel", "Hello", "Hello!"}));
    const auto seen = server.requests("/backend-api/conversation").at(0);
    // The caller asked for `application/json` and `max-age=9` above. A stream sets both headers
    // itself, and its values win over the additional ones.
    EXPECT_EQ(header(seen, "Accept"), "text/event-stream");
    EXPECT_EQ(header(seen, "Cache-Control"), "no-cache");
    EXPECT_EQ(header(seen, "Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"name":"q"})");

    // Resumed from the second message: same final document, indexes continuing; the context is
    // never sent. Tracing adds its query item only while switched on.
    server.script("GET", "/backend-api/resume",
                  {{.body = "event: delta\ndata: {\"v\":\"!\"}\n\ndata: [DONE]\n",
                    .contentType = "text/event-stream"}});
    // Tracing needs both this shared switch and `traceRequest` in the options; both are on for
    // this one call.
    BaseAPI::requestTracingEnabled().store(true);
    auto resumed = drive([&] {
        // The empty optional still names a type, from which the body's template type is deduced,
        // and results in a request without a body.
        return api->stream<Document>(
            std::optional<platform::Data>(), url("/backend-api/resume?a=1"),
            {.resumingFrom = reading.messages[1].parsingContext, .traceRequest = true});
    });
    // Switched off before the checks, because a failing `ASSERT` leaves the test at once and would
    // leave tracing on for the tests after it.
    BaseAPI::requestTracingEnabled().store(false);
    const auto continued = readAll(std::move(resumed.messages));
    EXPECT_FALSE(continued.error);
    ASSERT_EQ(continued.messages.size(), 1u);
    // The resumed reply holds only the delta "!". The text comes out as "Hello!" because the
    // parsing context of the second message already holds "Hello".
    EXPECT_EQ(continued.messages[0].data.text, "Hello!");
    // The context carries the event count as well: the first message after resuming gets the index
    // that the third message had in the uninterrupted stream.
    EXPECT_EQ(continued.messages[0].parsingContext.eventIndex, reading.messages[2].parsingContext.eventIndex);
    const auto resumedRequest = server.requests("/backend-api/resume").at(0);
    EXPECT_EQ(resumedRequest.query, (std::map<std::string, std::string>{{"a", "1"}, {"debug", "true"}}));
    EXPECT_TRUE(resumedRequest.body.empty());
}

TEST_F(BackendAPITest, AStreamEndsByItsLastLines) {
    haveDeviceCheckCookie();
    auto metrics = apiclienttests::MetricRecording::install();
    // The three ways a stream can finish here: without error, with a lost connection, or with a
    // line that asks to continue over a WebSocket.
    enum class End { normal, lost, upgrade };
    struct Case {
        std::string body;
        std::size_t messages;
        End end;
    };
    // The expected counts are messages delivered before the end. In the last case the first line
    // is delivered, the second ends the stream with an error, and the third is never turned into a
    // message, which gives 1.
    const Case cases[] = {
        {fixture("delta-without-done.sse"), 2, End::lost},
        {fixture("json-lines.sse"), 3, End::normal},
        {"{\"text\":\"a\"}\n{\"wss_url\":\"wss://example.test/ws\"}\n{\"text\":\"never read\"}\n", 1,
         End::upgrade},
    };
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-ends"));
    for (const auto& c : cases) {
        server.script("GET", "/backend-api/ends",
                      {{.body = c.body, .contentType = "text/event-stream", .chunkSize = 5}});
        auto result = drive([&] { return api->stream<Document>(url("/backend-api/ends")); });
        const auto reading = readAll(std::move(result.messages));
        EXPECT_EQ(reading.messages.size(), c.messages) << c.body;
        switch (c.end) {
        case End::normal:
            EXPECT_FALSE(reading.error) << c.body;
            break;
        case End::lost:
            // This has to be an `ASSERT`: rethrowing a null `exception_ptr` is undefined
            // behaviour, so the test must stop here if the stream ended without error.
            ASSERT_TRUE(reading.error) << c.body;
            try {
                std::rethrow_exception(reading.error);
            } catch (const platform::URLError& error) {
                EXPECT_EQ(error.errorCode(), platform::URLError::networkConnectionLost);
            } catch (...) {
                ADD_FAILURE() << "another end";
            }
            break;
        case End::upgrade:
            ASSERT_TRUE(reading.error) << c.body;
            try {
                std::rethrow_exception(reading.error);
            } catch (const EventSourceLineError& error) {
                // The error hands over the complete original line, so the receiver can read the
                // socket address from it.
                EXPECT_EQ(error.webSocketUpgradeLine(), R"({"wss_url":"wss://example.test/ws"})");
            } catch (...) {
                ADD_FAILURE() << "another end";
            }
            break;
        }
    }
    // Counted over all three cases together: only the stream that broke off without its done line
    // reports the metric. The upgrade ends early too but adds nothing.
    EXPECT_EQ(countOf(metrics->counts(), "missing_done_message"), 1u);
    // An error status is thrown before any stream exists.
    server.script("GET", "/backend-api/ends", {{.status = 404, .body = "{}"}});
    EXPECT_THROW(drive([&] { return api->stream<Document>(url("/backend-api/ends")); }), APIError);
}

// ---- Forms and uploads --------------------------------------------------------------------------

TEST_F(BackendAPITest, AFormArrivesFieldByFieldUnderTheProcessBoundary) {
    haveDeviceCheckCookie();
    server.script("POST", "/backend-api/files", {{.body = R"({"name":"ok"})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-forms"));
    const std::string content = "line one\r\nline two";
    const auto fields = std::vector<Field>{
        Field::parameter("prompt", "hi \"there\""),
        Field::data("file", platform::Data(content.begin(), content.end()), "a\"b\r\n.txt", "text/plain")};
    // Two rounds with the same `fields` show that building a form doesn't use them up and that the
    // boundary stays the same from one form to the next.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(drive([&] {
                      return api->post<Named>(url("/backend-api/files"), std::nullopt,
                                              MultipartFormBuilder::form(fields));
                  }).name,
                  "ok");
    }
    const auto seen = server.requests("/backend-api/files");
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
        EXPECT_EQ(header(request, "Content-Type"),
                  "multipart/form-data; boundary=" + MultipartForm::defaultBoundary());
        ASSERT_EQ(request.form.size(), 2u);
        // The order of the parts is not part of the contract, so they are picked by name.
        const auto& file = request.form[0].name == "file" ? request.form[0] : request.form[1];
        const auto& prompt = request.form[0].name == "file" ? request.form[1] : request.form[0];
        EXPECT_EQ(prompt.content, "hi \"there\"");
        // A quote would close the quoted file name and a line break would end the header line, so
        // `"`, CR and LF become %22, %0D and %0A. The prompt above keeps its quotes because it is
        // part content, not a header value.
        EXPECT_EQ(file.filename, "a%22b%0D%0A.txt");
        EXPECT_EQ(file.contentType, "text/plain");
        EXPECT_EQ(file.content, content);
    }

    // A value holding the delimiter line fails the form before any request.
    const std::string delimiter = "x\r\n--" + MultipartForm::defaultBoundary() + "\r\n";
    EXPECT_THROW(drive([&] {
                     return api->post<Named>(url("/backend-api/files"), std::nullopt,
                                             MultipartFormBuilder::form({Field::parameter("p", delimiter)}));
                 }),
                 MultipartFormBoundaryError);
    // Still the two requests from the rounds above, so the failed form never reached the server.
    EXPECT_EQ(server.requests("/backend-api/files").size(), 2u);
}

TEST_F(BackendAPITest, AStreamUploadSendsAFreshCompleteBodyEveryAttempt) {
    haveDeviceCheckCookie();
    server.script("PUT", "/backend-api/upload", {{.status = 503}, {.body = "{}"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-upload"));
    platform::Data bytes(1024);
    // The product is cut to one byte: 36 gives 252 and 37 gives 259, stored as 3. As 7 is odd, the
    // pattern repeats only after 256 bytes, so lost or shifted data shows in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::atomic<int> made{0};
    // A body stream can be read only once, so the upload takes a factory and not a stream. Every
    // call starts again from the full bytes, and `made` counts the calls.
    BaseAPI::MakeBodyStream make = [&] {
        ++made;
        return bodyOf(bytes, 1024);
    };
    drive([&] {
        return api->upload(make, url("/backend-api/upload"),
                           {.method = BaseAPI::Method::put,
                            .additionalHeaders = {{"Content-Length", "5"}},
                            .contentType = BaseAPI::ContentType::audio()});
    });
    // One call for the attempt answered with 503 and one for the repeat.
    EXPECT_EQ(made, 2);
    auto seen = server.requests("/backend-api/upload");
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
        // The length stated with the stream replaces the caller's "5". If the wrong length went
        // out, the server would read only part of the body.
        EXPECT_EQ(header(request, "Content-Length"), "1024");
        EXPECT_EQ(header(request, "Content-Type"), "audio/mpeg");
        EXPECT_EQ(request.body, std::string(bytes.begin(), bytes.end()));
    }

    // Without a length the body goes in chunks; a length of 0 is stated.
    server.script("PUT", "/backend-api/upload", {{.body = "{}"}});
    BaseAPI::MakeBodyStream unknownLength = [&] { return bodyOf(bytes, std::nullopt); };
    drive([&] {
        return api->upload(unknownLength, url("/backend-api/upload"), {.method = BaseAPI::Method::put});
    });
    // The list still holds the two earlier uploads, so the newest request is the last one.
    seen = server.requests("/backend-api/upload");
    // `header` gives "<absent>" when a request lacks the header, so this line proves that no
    // length was sent at all.
    EXPECT_EQ(header(seen.back(), "Content-Length"), "<absent>");
    EXPECT_EQ(header(seen.back(), "Transfer-Encoding"), "chunked");
    EXPECT_EQ(seen.back().body, std::string(bytes.begin(), bytes.end()));
    BaseAPI::MakeBodyStream empty = [&] { return bodyOf({}, 0); };
    drive([&] { return api->upload(empty, url("/backend-api/upload"), {.method = BaseAPI::Method::put}); });
    EXPECT_EQ(header(server.requests("/backend-api/upload").back(), "Content-Length"), "0");
}

// ---- Device check -------------------------------------------------------------------------------

TEST_F(BackendAPITest, ASignedRequestWithoutCookieFetchesOneFirst) {
    auto metrics = apiclienttests::MetricRecording::install();
    server.script("GET", "/backend-api/me", {{.body = R"({"name":"me"})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-dc"));
    EXPECT_EQ(drive([&] { return api->get<Named>(url("/backend-api/me")); }).name, "me");
    const auto all = server.allRequests();
    // Checked before indexing. The order matters too: the cookie has to be fetched before the
    // signed request can carry it.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].method, "POST");
    EXPECT_EQ(all[0].path, "/backend-api/devicecheck");
    EXPECT_EQ(all[0].field("device_token"), "dG9rZW4tMQ=="); // base64 of "token-1"
    // The test process is no known application: no bundle id; the device id is never sent.
    EXPECT_EQ(keysOf(all[0]), (std::set<std::string>{"device_token"}));
    EXPECT_EQ(all[1].path, "/backend-api/me");
    EXPECT_EQ(header(all[1], "Cookie"), "_devicecheck=dc-1");
    const auto counts = metrics->counts();
    ASSERT_EQ(countOf(counts, "devicecheck.result"), 1u);
    // `back()` relies on the device-check result being the last count recorded, and the assertion
    // above makes sure the list isn't empty.
    EXPECT_EQ(counts.back().tags.at("ios.api.success"), Statsc::TagValue(true));
    // The application's bundle identifier as the backend knows it.
    EXPECT_EQ(deviceCheckBundleID(BuildInfo::Application::convora), "com.veltra.chat");
    EXPECT_EQ(deviceCheckBundleID(BuildInfo::Application::ferne), "com.veltra.ferne");
    EXPECT_EQ(deviceCheckBundleID(BuildInfo::Application::unknown), std::nullopt);
}

TEST_F(BackendAPITest, ADeviceCheckRefusalRefreshesOnceAndRepeatsTheRequest) {
    // The recorder is shared by the whole process, so entries from earlier tests would spoil the
    // count of warnings below.
    testhooks::programRecorder()->clear();
    haveDeviceCheckCookie("stale-secret");
    // This refusal has all three marks of a device-check refusal: status 403, a `cf_details` key
    // and type "dc". The second reply answers the repeated request.
    server.script(
        "GET", "/backend-api/guarded",
        {{.status = 403, .body = R"({"cf_details":"x","type":"dc"})"}, {.body = R"({"name":"ok"})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-refused"));
    EXPECT_EQ(drive([&] { return api->get<Named>(url("/backend-api/guarded")); }).name, "ok");
    const auto seen = server.requests("/backend-api/guarded");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(header(seen[0], "Cookie"), "_devicecheck=stale-secret");
    // The repeat carries the refreshed cookie, not the one that was refused. Repeating with the
    // old value would only be refused again.
    EXPECT_EQ(header(seen[1], "Cookie"), "_devicecheck=dc-1");
    EXPECT_EQ(server.requests("/backend-api/devicecheck").size(), 1u);
    const auto warnings = testhooks::programRecorder()->entriesOn("device-check", "Got DeviceCheck error");
    ASSERT_EQ(warnings.size(), 1u);
    ASSERT_TRUE(warnings[0].attributes);
    EXPECT_EQ(warnings[0].attributes->at("ios.device_check.cookie_present").description(), "true");
    // The log may say that a cookie was present but must not contain its value, so every attribute
    // is searched for it.
    for (const auto& [key, value] : *warnings[0].attributes)
        EXPECT_EQ(value.description().find("stale-secret"), std::string::npos) << key;

    // Any other refusal stands as it is.
    struct Case {
        int status;
        const char* body;
    };
    // Each case misses one mark of the refusal above: another type, no type, no `cf_details`, or
    // status 401 in place of 403.
    const Case others[] = {{403, R"({"cf_details":"x","type":"other"})"},
                           {403, R"({"cf_details":"x"})"},
                           {403, R"({"type":"dc"})"},
                           {401, R"({"cf_details":"x","type":"dc"})"}};
    for (const auto& c : others) {
        server.script("GET", "/backend-api/refused", {{.status = c.status, .body = c.body}});
        EXPECT_THROW(drive([&] { return api->get<Named>(url("/backend-api/refused")); }), APIError) << c.body;
    }
    // Four cases, four requests: none was repeated. The device-check count below is still 1, from
    // the first half of the test.
    EXPECT_EQ(server.requests("/backend-api/refused").size(), 4u);
    EXPECT_EQ(server.requests("/backend-api/devicecheck").size(), 1u);
}

TEST_F(BackendAPITest, RefreshesAreSharedRetriedWithBackoffAndCountedOnce) {
    auto metrics = apiclienttests::MetricRecording::install();
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-refresh"));
    // A second API object for the same user. The refresh has to be shared across objects, not just
    // within one.
    auto other = makeAPI(std::make_shared<ScriptedAuth>("user-refresh"));
    // Two at once: one token, one POST, the same outcome.
    auto first = platform::Task<void>::spawn([api] { return api->refreshDeviceCheck(); });
    auto second = platform::Task<void>::spawn([other] { return other->refreshDeviceCheck(); });
    // The main queue must keep running while both tasks work. Once both have finished,
    // `blockingValue` below returns at once with the value or the error.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return first.isFinished() && second.isFinished(); }, 60s));
    EXPECT_NO_THROW(first.blockingValue());
    EXPECT_NO_THROW(second.blockingValue());
    EXPECT_EQ(server.requests("/backend-api/devicecheck").size(), 1u);
    EXPECT_EQ(tokenSource->generated, 1);

    // 503 three times, then accepted: waits of 1, 2 and 4 seconds and one metric.
    server.script("POST", "/backend-api/devicecheck",
                  {{.status = 503}, {.status = 503}, {.status = 503}, deviceCheckAccepted("dc-2")});
    // Forgets waits recorded so far, so that the comparison covers just this refresh.
    sleeps.clear();
    drive([&] { return api->refreshDeviceCheck(); });
    EXPECT_EQ(sleeps, (std::vector<platform::Clock::Duration>{1s, 2s, 4s}));
    // One POST from the shared refresh plus four attempts here. The metric count below is 2, not
    // 5, because a refresh reports its final outcome and not each attempt.
    EXPECT_EQ(server.requests("/backend-api/devicecheck").size(), 5u);
    auto counts = metrics->counts();
    ASSERT_EQ(countOf(counts, "devicecheck.result"), 2u);
    EXPECT_EQ(counts.back().tags.at("ios.api.success"), Statsc::TagValue(true));

    // Refused by the backend: no retry, the backend's status and message in the error.
    server.script("POST", "/backend-api/devicecheck", {{.body = R"({"is_ok":false})"}});
    try {
        drive([&] { return api->refreshDeviceCheck(); });
        ADD_FAILURE() << "refused refresh succeeded";
    } catch (const DeviceCheckError& error) {
        EXPECT_EQ(error.errorCase(), DeviceCheckError::Case::validationFailed);
        // The reply holds neither a status nor a message, so the error text falls back to -1 and
        // nil.
        EXPECT_EQ(error.description(), "Failed with error -1, message: nil");
        EXPECT_EQ(error.code(), 2);
    }
    // The five earlier POSTs and a single new one. The refusal is an answer, not an outage, so
    // trying again is ruled out, yet it still counts as one failed result.
    EXPECT_EQ(server.requests("/backend-api/devicecheck").size(), 6u);
    counts = metrics->counts();
    ASSERT_EQ(countOf(counts, "devicecheck.result"), 3u);
    EXPECT_EQ(counts.back().tags.at("ios.api.success"), Statsc::TagValue(false));
}

TEST_F(BackendAPITest, AnUnsupportedDeviceFailsEveryWaiterWithoutAPost) {
    testhooks::programRecorder()->clear();
    tokenSource->supported = false;
    std::vector<platform::Task<std::string>> waiters;
    // All three are started before the first is awaited, so they can be waiting at the same time.
    // Each must get the error itself.
    for (int i = 0; i < 3; ++i)
        waiters.push_back(platform::Task<std::string>::spawn(
            [] { return IsolatedDCDevice::shared().generateDeviceToken(); }));
    for (auto& waiter : waiters) {
        try {
            waiter.blockingValue();
            ADD_FAILURE() << "a token without a device";
        } catch (const DeviceCheckError& error) {
            EXPECT_EQ(error.errorCase(), DeviceCheckError::Case::deviceUnsupported);
            EXPECT_EQ(error.code(), 0);
        }
    }
    // With this reply the GET would succeed if it were sent, so the error expected below can only
    // come from the token step before it.
    server.script("GET", "/backend-api/me", {{.body = R"({"name":"me"})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-unsupported"));
    EXPECT_THROW(
        drive([&] { return api->get<Named>(url("/backend-api/me"), {.retryPolicy = RetryPolicy::none}); }),
        DeviceCheckError);
    // Neither the device-check POST nor the GET went out: a signed request stops when no cookie
    // can be obtained.
    EXPECT_TRUE(server.allRequests().empty());
    EXPECT_EQ(tokenSource->generated, 0);
    // Three entries from the waiters and one from the GET.
    EXPECT_EQ(testhooks::programRecorder()->entriesOn("device-check", "DeviceCheck not supported").size(),
              4u);

    // A source that reports its feature unsupported counts alike; any other failure is a failed
    // generation.
    tokenSource->supported = true;
    tokenSource->failure = std::make_exception_ptr(platform::GenericError("DCErrorDomain", 1, "unsupported"));
    auto unsupported =
        platform::Task<std::string>::spawn([] { return IsolatedDCDevice::shared().generateDeviceToken(); });
    EXPECT_THROW(unsupported.blockingValue(), DeviceCheckError);
    // The same domain with another code must be told apart from the unsupported case, so the check
    // below looks at the error case and not just the type.
    tokenSource->failure = std::make_exception_ptr(platform::GenericError("DCErrorDomain", 2, "busy"));
    auto failed =
        platform::Task<std::string>::spawn([] { return IsolatedDCDevice::shared().generateDeviceToken(); });
    try {
        failed.blockingValue();
        ADD_FAILURE() << "a token from a failing source";
    } catch (const DeviceCheckError& error) {
        EXPECT_EQ(error.errorCase(), DeviceCheckError::Case::tokenGenerationFailed);
    }
}

TEST_F(BackendAPITest, TheCookieIsCopiedToTheAdditionalDomainsLowerCasedAndSecure) {
    // Only the host of the URL is used, in lower case. The path "/x" is dropped, and the copy
    // applies to "/".
    AccountAgnosticAPI::insertAdditionalDeviceCheckDomain(*URL::fromString("https://Extra.Example.TEST/x"));
    AccountAgnosticAPI::insertAdditionalDeviceCheckDomain(*URL::fromString("https://localhost/y"));
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-domains"));
    drive([&] { return api->refreshDeviceCheck(); });
    // The list is shared by the whole process. It is emptied before the checks, since a failing
    // `ASSERT` would skip any later reset.
    AccountAgnosticAPI::additionalDeviceCheckDomains().store({});
    const auto copies = cookieStorage()->cookies(*URL::fromString("https://extra.example.test/"));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].name, "_devicecheck");
    EXPECT_EQ(copies[0].value, "dc-1");
    EXPECT_EQ(copies[0].domain, "extra.example.test");
    EXPECT_EQ(copies[0].path, "/");
    EXPECT_TRUE(copies[0].isSecure);
    // The cookie's own domain gets no second copy.
    EXPECT_EQ(cookieStorage()->cookies(*URL::fromString("https://localhost/")).size(), 1u);
}

TEST(PreauthDeviceCheck, TheFlagFollowsTheFlagStatusThenItsVerdict) {
    struct Case {
        std::optional<std::int64_t> status;
        std::optional<bool> ok, flag;
        PreauthDeviceCheckFlag expected;
    };
    using F = PreauthDeviceCheckFlag;
    // The rows follow the order of decision. A status other than 200, or none, gives unknown even
    // with the flag set. After that a verdict that is not true gives notFlagged, again whatever
    // the flag says. Only with 200 and true does the flag decide, and a missing flag is unknown.
    const Case cases[] = {
        {std::nullopt, true, true, F::unknown}, {500, true, true, F::unknown},
        {200, false, true, F::notFlagged},      {200, std::nullopt, true, F::notFlagged},
        {200, true, std::nullopt, F::unknown},  {200, true, true, F::flagged},
        {200, true, false, F::notFlagged},
    };
    for (const auto& c : cases) {
        RefreshPreauthDeviceCheckResponse response;
        // Fixed for all rows, so the result depends on the three flag fields alone.
        response.isOk = true;
        response.flagStatusCode = c.status;
        response.flagIsOk = c.ok;
        response.flag = c.flag;
        EXPECT_EQ(preauthDeviceCheckFlag(response), c.expected);
    }
}

// ---- Feedback -----------------------------------------------------------------------------------

UserFeedbackSubmitRequest minimalFeedback() {
    UserFeedbackSubmitRequest request;
    request.userFeedbackDescription = "great";
    request.userAgent = "Ferne/1.0";
    request.language = "en";
    request.timestampClient = 1714566645123;
    return request;
}

TEST_F(BackendAPITest, FeedbackPostsItsFieldsAndRetriesOnlyWhatCannotHaveRun) {
    haveDeviceCheckCookie();
    const std::string path = "/backend-api/user_feedback/submit_feedback";
    // A 502 is repeated even though this is a POST. The unknown key `extra` in the second reply
    // must not disturb decoding.
    server.script("POST", path, {{.status = 502}, {.body = R"({"feedback_id":"f1","extra":1})"}});
    auto api = makeAPI(std::make_shared<ScriptedAuth>("user-feedback"));
    EXPECT_EQ(drive([&] { return api->submitUserFeedback(minimalFeedback()); }).feedbackId, "f1");
    auto seen = server.requests(path);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(keysOf(seen[1]), (std::set<std::string>{"user_feedback_description", "user_agent", "language",
                                                      "timestamp_client"}));
    // The timestamp is too large for 32 bits. It has to arrive as a JSON integer, not as a string
    // or a fraction.
    EXPECT_EQ(seen[1].json.asObject().find("timestamp_client")->getIf<std::int64_t>() != nullptr, true);

    // After a 500 the backend may already have stored the feedback, and a repeat could store it
    // twice. The call fails at once and the second reply stays unused: 2 requests before, 3 after.
    server.script("POST", path, {{.status = 500}, {.body = R"({"feedback_id":"f2"})"}});
    EXPECT_THROW(drive([&] { return api->submitUserFeedback(minimalFeedback()); }), APIError);
    EXPECT_EQ(server.requests(path).size(), 3u);

    // A number where a string is expected is a decoding error. It is not converted to "7".
    server.script("POST", path, {{.body = R"({"feedback_id":7})"}});
    EXPECT_THROW(drive([&] { return api->submitUserFeedback(minimalFeedback()); }),
                 platform::coding::DecodingError);

    auto full = minimalFeedback();
    full.viewportSize = UserFeedbackSubmitRequest::ViewportSize{640, 480};
    full.screenshot = Base64EncodedImageURL::png({1, 2, 3});
    full.conversationId = RemoteConversationId("c-1");
    // Encoded directly, without a request, because only the JSON text matters here.
    const auto text = APICoding::encoder().encode(full);
    EXPECT_NE(text.find(R"("viewport_size":{"width":640,"height":480})"), std::string::npos) << text;
    // The bytes 1, 2, 3 are "AQID" in base64. The encoder writes the slash of the media type as
    // `\/`, which is valid JSON, so the expected text has to contain the backslash.
    EXPECT_NE(text.find(R"("screenshot":"data:image\/png;base64,AQID")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("conversation_id":"c-1")"), std::string::npos) << text;
}

} // namespace
