/*
 * Runs the URL session against real servers on the loopback interface, mostly an HTTPS server with
 * a certificate chain made for the run. A test builds a session that trusts the test root, starts
 * a load as a task, blocks for its result, and checks the response, the error code or what the
 * server saw. Handlers run on the servers' side and delegates are called by the session, so state
 * they share with the test is guarded by mutexes, condition variables or atomics. The last tests
 * look at the loading thread itself: its scheduling class and how it behaves at process exit.
 */
#include "../Support/LoopbackPort.h"
#include "../Support/Patience.h"
#include "../Support/TemporaryDirectory.h"
#include "../Support/TestTLS.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/URLLoading/URLLoadingThread.h"
#include "Platform/URLLoading/URLSession.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <sched.h>
#include <thread>
#include <zlib.h>

using namespace platform;
using testsupport::TestHTTPSServer;
using testsupport::TestPKI;

namespace {

// Made once, on first use, and shared by the tests: the server's certificate and the root that
// clients trust must come from the same hierarchy, or no handshake would succeed.
const TestPKI& pki() {
    static const TestPKI shared = TestPKI::make();
    return shared;
}

// Bridges coroutine code into a plain test: the body is spawned as a task and the calling thread
// blocks until it ends. A failure of the body is thrown again here, which `failureCode` relies on.
// The caller's captures may be references, since the call does not return before the body is done.
template <typename F>
auto run(F body) {
    using T = typename platform::detail::AwaitableResult<std::invoke_result_t<F&>>::type;
    return Task<T>::spawn(std::move(body)).blockingValue();
}

// An exception pointer can be inspected only by rethrowing it. Anything that is not a `URLError`
// becomes 0, so it cannot pass for an expected error code.
long urlErrorCode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const URLError& e) {
        return e.code();
    } catch (...) {
        return 0;
    }
}

// Returns 0 both when the body succeeds and when it fails with another kind of exception. A test
// comparing with a specific code therefore fails in either case, without the exception leaving the
// helper.
template <typename F>
long failureCode(F body) {
    try {
        run(std::move(body));
    } catch (...) {
        return urlErrorCode(std::current_exception());
    }
    return 0;
}

std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

class URLSessionTest : public ::testing::Test {
protected:
    // The server presents the leaf together with the intermediate but not the root. The root goes
    // to a file instead, and a session trusts the server only if its configuration names that
    // file.
    URLSessionTest() : server(pki().leaf, {pki().intermediate.certificate}) {
        pki().writeRoot(directory / "root.pem");
        server.server().Get("/hello", [](const httplib::Request& request, httplib::Response& response) {
            // Echoes the request's token under a differently cased name, so that one round trip
            // tests case-insensitive lookup in both directions.
            response.set_header("X-Echo-Token", request.get_header_value("x-token"));
            // The mixed case and the charset parameter are deliberate: the session has to report
            // the MIME type as plain `text/plain`.
            response.set_content("hello " + request.method, "Text/Plain; charset=utf-8");
        });
        server.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.status = 201;
            response.set_content(request.body, "application/octet-stream");
        });
        server.server().Put("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.method + ":" + request.body, "text/plain");
        });
        server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("none", "text/plain");
        });
        // Announces its arrival through `held` and then blocks until `released`, which gives tests
        // a load that is certainly under way. The wait gives up the mutex, so `waitUntilHeld` and
        // `release` can take it meanwhile.
        server.server().Get("/hold", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(holdMutex);
            ++held;
            holdCondition.notify_all();
            holdCondition.wait(lock, [this] { return released; });
            response.set_content("late", "text/plain");
        });
        server.start();
    }
    // A test may end without releasing, as the cancellation test does; its handler would then stay
    // blocked in `/hold`.
    ~URLSessionTest() override { release(); }

    // The flag is set under the mutex so that a waiter cannot check it, miss the change and then
    // sleep through the notification. It is not reset, so later requests to `/hold` pass straight
    // through.
    void release() {
        {
            std::lock_guard lock(holdMutex);
            released = true;
        }
        holdCondition.notify_all();
    }
    // For handlers that a test adds itself, such as a streaming body that must stop halfway until
    // the test has seen the first part.
    void waitUntilReleased() {
        std::unique_lock lock(holdMutex);
        holdCondition.wait(lock, [this] { return released; });
    }

    // Differs from the default configuration only by the added test root. Tests adjust the
    // returned copy further before making their session.
    URLSessionConfiguration trustingConfiguration() {
        auto configuration = URLSessionConfiguration::defaultConfiguration();
        configuration.additionalTrustedCertificatesFile = (directory / "root.pem").string();
        return configuration;
    }
    URLRequest request(const std::string& path) { return URLRequest(*URL::fromString(server.url(path))); }
    // Returning from here proves that the request reached the handler, so a cancel or an
    // invalidation that follows hits a running load and not one still connecting.
    void waitUntilHeld() {
        std::unique_lock lock(holdMutex);
        holdCondition.wait(lock, [this] { return held > 0; });
    }

    testsupport::TemporaryDirectory directory;
    TestHTTPSServer server;
    std::mutex holdMutex;
    std::condition_variable holdCondition;
    // Counts arrivals at `/hold` and is not lowered again, so it says that a request has been
    // held, not that one is held now. Guarded by `holdMutex`, like `released`.
    int held = 0;
    bool released = false;
};

TEST_F(URLSessionTest, DataTaskSendsHeadersAndReadsHeadersWithoutRegardToCase) {
    auto session = URLSession::make(trustingConfiguration());
    auto get = request("/hello");
    // The value comes first and the field name second. The name's case differs from the one the
    // handler asks for.
    get.setValue("secret-1", "X-Token");
    auto [body, response] = run([&]() { return session->data(get); });
    EXPECT_EQ(text(body), "hello GET");
    const auto* http = asHTTPResponse(response);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->statusCode(), 200);
    EXPECT_EQ(http->value("x-echo-token"), "secret-1");
    EXPECT_EQ(response->mimeType(), "text/plain");
    // "hello GET" is nine bytes long.
    EXPECT_EQ(response->expectedContentLength(), 9);

    // An HTTP error status is a response, not a failure.
    auto [missing, notFound] = run([&]() { return session->data(request("/missing")); });
    EXPECT_EQ(asHTTPResponse(notFound)->statusCode(), 404);
    EXPECT_EQ(text(missing), "none");
}

// Reports the body bytes a task sent, as the session tells them.
class BodyProgress final : public platform::URLSessionTaskDelegate {
public:
    // Answering true for this one message asks the session for body progress and leaves the rest
    // of the delegate's messages unclaimed.
    bool respondsTo(platform::TaskDelegateMessage message) const override {
        return message == platform::TaskDelegateMessage::didSendBodyData;
    }
    void didSendBodyData(URLSession&, platform::URLSessionTask&, std::int64_t, std::int64_t total,
                         std::int64_t expected) override {
        // Each report carries running totals, so keeping the latest is enough: after a three-byte
        // upload both values must be 3. The test reads them once the load has returned.
        lastTotal = total;
        lastExpected = expected;
    }
    std::int64_t lastTotal = 0;
    std::int64_t lastExpected = 0;
};

// One session reuses its curl handles: nothing of a request (method, body, header fields) may
// reach the next one that goes out on the same handle.
TEST_F(URLSessionTest, EachRequestGoesOutAsItsOwnWhateverCameBefore) {
    // The reply spells out method, body and token between colons, so anything left over from an
    // earlier request appears in the text: a GET that inherited a body would read "GET:posted:"
    // instead of "GET::".
    const auto echo = [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.method + ":" + request.body + ":" + request.get_header_value("X-Token"),
                             "text/plain");
    };
    server.server().Get("/any", echo).Post("/any", echo).Put("/any", echo).Delete("/any", echo);
    auto session = URLSession::make(trustingConfiguration());
    std::ofstream(directory / "body.txt") << "file";
    struct Case {
        std::string method;
        std::optional<std::string> body;
        bool bodyFromFile;
        std::optional<std::string> token;
        std::string expected;
    };
    // The order is the test. Plain GETs follow the cases that set a token, a body, HEAD or a file
    // upload, since those are the settings a reused handle could carry over. HEAD expects empty
    // text because its response has no body, and the GET after it must receive one again.
    const Case cases[] = {
        {"GET", std::nullopt, false, "t1", "GET::t1"},
        {"POST", "posted", false, std::nullopt, "POST:posted:"},
        {"GET", std::nullopt, false, std::nullopt, "GET::"},
        {"HEAD", std::nullopt, false, std::nullopt, ""},
        {"GET", std::nullopt, false, std::nullopt, "GET::"},
        {"PUT", std::nullopt, true, "t2", "PUT:file:t2"},
        {"GET", std::nullopt, false, std::nullopt, "GET::"},
        {"DELETE", std::nullopt, false, std::nullopt, "DELETE::"},
        {"POST", std::nullopt, false, std::nullopt, "POST::"},
        {"GET", std::nullopt, false, "t3", "GET::t3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " expecting " + c.expected);
        auto r = request("/any");
        r.httpMethod = c.method;
        if (c.body) {
            r.httpBody = Data(c.body->begin(), c.body->end());
        }
        // An absent token is passed on as an empty optional, and the server then has to see no
        // value for the field.
        r.setValue(c.token, "X-Token");
        auto [body, response] = run([&]() {
            return c.bodyFromFile ? session->upload(r, URL::fileURL((directory / "body.txt").string()))
                                  : session->data(r);
        });
        EXPECT_EQ(asHTTPResponse(response)->statusCode(), 200);
        EXPECT_EQ(text(body), c.expected);
    }
}

// A body larger than curl reads in one go leaves the socket readable between rounds; the
// session must come back to it without a new arrival.
TEST_F(URLSessionTest, ABodyOfManyRoundsArrivesWhole) {
    // 24 MiB with a pattern that repeats every 23 bytes. As 23 shares no factor with a power of
    // two, losing or repeating a block of such a size shifts the letters that follow and the
    // comparison fails.
    std::string large(24 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>('a' + i % 23);
    }
    server.server().Get("/large", [&large](const httplib::Request&, httplib::Response& response) {
        response.set_content(large, "application/octet-stream");
    });
    auto session = URLSession::make(trustingConfiguration());
    auto get = request("/large");
    // Sets the request's own bound above the 24 MiB body, so the size limit cannot be what ends
    // this load.
    get.maximumBodySize = 32u << 20;
    auto [body, response] = run([&]() { return session->data(get); });
    // Compares inside `EXPECT_TRUE` so that a mismatch prints the received size and not two texts
    // of 24 MiB.
    EXPECT_TRUE(text(body) == large) << body.size() << " bytes";
}

TEST_F(URLSessionTest, UploadsFromDataAndFileAndDownloadsToAFile) {
    auto session = URLSession::make(trustingConfiguration());
    auto post = request("/echo");
    post.httpMethod = "POST";
    auto progress = std::make_shared<BodyProgress>();
    auto [echoed, created] = run([&]() { return session->upload(post, Data{'a', 'b', 'c'}, progress); });
    EXPECT_EQ(text(echoed), "abc");
    EXPECT_EQ(asHTTPResponse(created)->statusCode(), 201);
    // The final report must cover the whole body: three bytes sent of three expected.
    EXPECT_EQ(progress->lastTotal, 3);
    EXPECT_EQ(progress->lastExpected, 3);

    std::ofstream(directory / "body.txt") << "from a file";
    auto put = request("/echo");
    put.httpMethod = "PUT";
    auto [putBody, putResponse] =
        run([&]() { return session->upload(put, URL::fileURL((directory / "body.txt").string())); });
    EXPECT_EQ(text(putBody), "PUT:from a file");

    // The missing file has to surface as a file error from the upload, not as a request with an
    // empty body.
    EXPECT_EQ(
        failureCode([&]() { return session->upload(put, URL::fileURL((directory / "absent").string())); }),
        URLError::fileDoesNotExist);

    // The download hands over a file that outlives the call, so the test removes it after reading.
    auto [location, downloaded] = run([&]() { return session->download(request("/hello")); });
    EXPECT_EQ(testsupport::readFile(location.path()), "hello GET");
    std::filesystem::remove(location.path());
}

TEST_F(URLSessionTest, TransportFailuresMapToURLErrors) {
    // The server's chain is not trusted without the test root.
    auto untrusting = URLSession::make(URLSessionConfiguration::defaultConfiguration());
    EXPECT_EQ(failureCode([&]() { return untrusting->data(request("/hello")); }),
              URLError::serverCertificateUntrusted);

    // The same server reached under a name its certificate does not carry.
    auto session = URLSession::make(trustingConfiguration());
    // The address leads to the same server and the same trusted chain, but the certificate is
    // issued for `localhost`. Only the name check can fail here.
    URLRequest byAddress(*URL::fromString("https://127.0.0.1:" + std::to_string(server.port()) + "/hello"));
    EXPECT_EQ(failureCode([&]() { return session->data(byAddress); }), URLError::serverCertificateUntrusted);
    // Covers both refusals above: the loads ended at the handshake, before any request was handed
    // to the server.
    EXPECT_EQ(server.requestCount(), 0);

    testsupport::LoopbackPort closed; // refuses connections
    URLRequest refused(*URL::fromString("https://127.0.0.1:" + std::to_string(closed.port) + "/"));
    EXPECT_EQ(failureCode([&]() { return session->data(refused); }), URLError::cannotConnectToHost);
    // A request without a URL and a URL with an unknown scheme fail differently: the first has
    // nothing to load, the second is well formed but no protocol takes it.
    EXPECT_EQ(failureCode([&]() { return session->data(URLRequest()); }), URLError::badURL);
    EXPECT_EQ(
        failureCode([&]() { return session->data(URLRequest(*URL::fromString("gopher://localhost/"))); }),
        URLError::unsupportedURL);
}

TEST_F(URLSessionTest, CancellingTheCallerCancelsTheLoad) {
    auto session = URLSession::make(trustingConfiguration());
    // Spawned directly instead of through `run`, because the test needs the task's handle to
    // cancel it while the load is blocked in the handler.
    auto call = Task<URLSession::DataResult>::spawn([&]() { return session->data(request("/hold")); });
    waitUntilHeld();
    call.cancel();
    try {
        call.blockingValue();
        FAIL() << "a cancelled load returned";
    } catch (...) {
        EXPECT_EQ(urlErrorCode(std::current_exception()), URLError::cancelled);
    }
    // By the time the caller has its error, the session must have dropped the task, although the
    // server's handler is still waiting.
    EXPECT_EQ(session->runningTaskCount(), 0u);
}

// Records the challenge and answers it as told; records the other messages in order.
class RecordingDelegate : public URLSessionTaskDelegate {
public:
    explicit RecordingDelegate(AuthChallengeDisposition answer) : answer(answer) {}

    // Claims all messages and protocols, so the recorded order shows everything the session sends
    // to the callbacks overridden here.
    bool respondsTo(TaskDelegateMessage) const override { return true; }
    bool conformsTo(TaskDelegateProtocol) const override { return true; }
    // Stores the trust and the host for later checks and returns the configured disposition with a
    // credential made from that same trust. It appends the event directly, since `record` would
    // lock the mutex a second time and would also merge two challenges in a row into one.
    std::pair<AuthChallengeDisposition, std::optional<URLCredential>>
    didReceiveChallenge(URLSession&, URLSessionTask&, const URLAuthenticationChallenge& challenge) override {
        std::lock_guard lock(mutex);
        events.push_back("challenge");
        trust = challenge.protectionSpace.serverTrust;
        host = challenge.protectionSpace.host;
        return {answer, URLCredential{trust}};
    }
    // Allowing the response lets the body follow; the load depends on this answer to go on.
    ResponseDisposition didReceiveResponse(URLSession&, URLSessionTask&, const URLResponsePtr&) override {
        record("response");
        return ResponseDisposition::allow;
    }
    void didReceiveData(URLSession&, URLSessionTask&, const Data&) override { record("data"); }
    void didFinishCollectingMetrics(URLSession&, URLSessionTask&, const URLSessionTaskMetrics& m) override {
        // `record` takes the mutex itself and `std::mutex` is not recursive, so this call has to
        // come before the lock below.
        record("metrics");
        std::lock_guard lock(mutex);
        metrics = m;
    }
    void didCompleteWithError(URLSession&, URLSessionTask&, std::exception_ptr error) override {
        record(error ? "failed" : "completed");
    }
    // Drops an event equal to the one before it. A body may arrive in one piece or several, and
    // merging the repeats gives "data" once either way, which keeps the expected sequences stable.
    void record(std::string event) {
        std::lock_guard lock(mutex);
        if (events.empty() || events.back() != event) {
            events.push_back(std::move(event));
        }
    }

    const AuthChallengeDisposition answer;
    // Guards the recorded values while callbacks write them. The tests read them without the lock,
    // after the load has ended.
    std::mutex mutex;
    std::vector<std::string> events;
    std::shared_ptr<const ServerTrust> trust;
    std::string host;
    std::optional<URLSessionTaskMetrics> metrics;
};

TEST_F(URLSessionTest, TheDelegateAnswersEachHandshakeOverTheVerifiedChain) {
    auto session = URLSession::make(trustingConfiguration());
    auto accepting = std::make_shared<RecordingDelegate>(AuthChallengeDisposition::useCredential);
    run([&]() { return session->data(request("/hello"), accepting); });
    EXPECT_EQ(accepting->events,
              (std::vector<std::string>{"challenge", "response", "data", "metrics", "completed"}));
    EXPECT_EQ(accepting->host, "localhost");
    ASSERT_TRUE(accepting->trust);
    EXPECT_TRUE(accepting->trust->evaluate("localhost"));
    EXPECT_FALSE(accepting->trust->evaluate("example.com"));
    const auto& chain = accepting->trust->certificateChain();
    // Leaf, intermediate and root. The server sent only the first two, so the third shows that
    // this is the verified chain, completed from the trusted file.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].subjectSummary(), "localhost");
    EXPECT_EQ(chain[2].subjectSummary(), "Ferne Test Root CA");
    ASSERT_TRUE(accepting->metrics);
    const auto& transaction = accepting->metrics->transactionMetrics.at(0);
    EXPECT_FALSE(transaction.isReusedConnection);
    EXPECT_TRUE(transaction.secureConnectionEndDate);
    EXPECT_TRUE(transaction.responseStartDate);
    EXPECT_EQ(transaction.networkProtocolName, "http/1.1");

    // A second request on the session reuses the connection without a new handshake; its own
    // delegate is asked over the trust that admitted the connection.
    auto reusing = std::make_shared<RecordingDelegate>(AuthChallengeDisposition::useCredential);
    run([&]() { return session->data(request("/hello"), reusing); });
    EXPECT_EQ(reusing->events,
              (std::vector<std::string>{"challenge", "response", "data", "metrics", "completed"}));
    ASSERT_TRUE(reusing->trust);
    EXPECT_EQ(reusing->trust->certificateChain().size(), 3u);
    // Proves that the challenge seen above came without a new connection, so the delegate was
    // asked about the stored trust.
    EXPECT_TRUE(reusing->metrics->transactionMetrics.at(0).isReusedConnection);
    // A request whose delegate refuses that trust never goes out on the pooled connection.
    const int pooled = server.requestCount();
    auto refusingPooled =
        std::make_shared<RecordingDelegate>(AuthChallengeDisposition::cancelAuthenticationChallenge);
    EXPECT_EQ(failureCode([&]() { return session->data(request("/hello"), refusingPooled); }),
              URLError::cancelled);
    // An unchanged count means the refusal came before the request was written, even though an
    // open connection was at hand.
    EXPECT_EQ(server.requestCount(), pooled);
    // Nor does a task without a delegate lose the connection for the next one.
    run([&]() { return session->data(request("/hello")); });

    // A cancelled challenge fails the task as cancelled before any request is sent.
    const int before = server.requestCount();
    // A new session has no pooled connections, so this refusal takes place during a real
    // handshake, unlike the one before.
    auto fresh = URLSession::make(trustingConfiguration());
    auto refusing =
        std::make_shared<RecordingDelegate>(AuthChallengeDisposition::cancelAuthenticationChallenge);
    EXPECT_EQ(failureCode([&]() { return fresh->data(request("/hello"), refusing); }), URLError::cancelled);
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_EQ(refusing->events.back(), "failed");
}

TEST_F(URLSessionTest, EveryHandshakeIsAskedEvenWhereATLSSessionCouldResume) {
    // The server closes each connection, so every request needs a new one.
    server.server().set_keep_alive_max_count(1);
    auto session = URLSession::make(trustingConfiguration());
    // The first round gives the client a chance to store a TLS session, and the second could
    // resume it. A resumed handshake may skip the certificates, yet the challenge must still be
    // the first event.
    for (int i = 0; i < 2; ++i) {
        auto delegate = std::make_shared<RecordingDelegate>(AuthChallengeDisposition::useCredential);
        run([&]() { return session->data(request("/hello"), delegate); });
        EXPECT_EQ(delegate->events.front(), "challenge") << "request " << i;
    }
    auto refusing =
        std::make_shared<RecordingDelegate>(AuthChallengeDisposition::cancelAuthenticationChallenge);
    // After two accepted handshakes a refusal still has to count: earlier approvals by other
    // delegates do not carry over.
    EXPECT_EQ(failureCode([&]() { return session->data(request("/hello"), refusing); }), URLError::cancelled);
}

TEST_F(URLSessionTest, ByteStreamReturnsAtTheHeadAndDroppingItCancelsTheLoad) {
    server.server().Get("/stream", [this](const httplib::Request&, httplib::Response& response) {
        // Sends two bytes, then blocks until the test releases it. The response therefore cannot
        // be complete while the client reads, and a client that waited for the whole body would
        // hang here.
        response.set_chunked_content_provider("application/octet-stream",
                                              [this](size_t, httplib::DataSink& sink) {
                                                  sink.write("ab", 2);
                                                  waitUntilReleased();
                                                  sink.write("cd", 2);
                                                  sink.done();
                                                  return true;
                                              });
    });
    auto session = URLSession::make(trustingConfiguration());
    // The sequence and its iterator are locals of this coroutine. Reading exactly two bytes and
    // returning destroys both with the body unfinished, and that destruction is what must cancel
    // the load.
    auto bytes = run([&]() -> Awaitable<std::string> {
        auto [sequence, response] = co_await session->bytes(request("/stream"));
        EXPECT_EQ(asHTTPResponse(response)->statusCode(), 200);
        auto iterator = sequence.makeAsyncIterator();
        std::string first;
        first += static_cast<char>(*co_await iterator.next());
        first += static_cast<char>(*co_await iterator.next());
        co_return first;
    });
    EXPECT_EQ(bytes, "ab");
    // The sequence is gone while the server still holds the rest back.
    EXPECT_TRUE(testsupport::pollUntil([&] { return session->runningTaskCount() == 0; }));
    // Lets the provider leave its wait and finish, after the check that needed it blocked.
    release();
}

// A plain-HTTP server on 127.0.0.1 that counts the requests reaching it.
class PlainHTTPServer {
public:
    PlainHTTPServer() {
        // Counts before answering, so a request is noticed even if the client gives up on the
        // response.
        const auto count = [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content("in clear", "text/plain");
        };
        server_.Get(".*", count).Post(".*", count);
        runner_.start();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(runner_.port()) + path;
    }
    int requests() const { return requests_.load(); }

private:
    httplib::Server server_;
    testsupport::HTTPServerThread runner_{server_};
    // Atomic because handlers raise it on the server's side while the test reads it.
    std::atomic<int> requests_{0};
};

TEST_F(URLSessionTest, ARedirectNeverTakesAnHTTPSRequestToHTTP) {
    PlainHTTPServer plain;
    // Registers one route per status code and method. The status is captured by value, as the loop
    // variable is gone when the handler runs; `plain` is captured by reference and lives until the
    // test ends.
    for (const int status : {301, 302, 303, 307, 308}) {
        server.server().Get("/to-plain-" + std::to_string(status),
                            [&plain, status](const httplib::Request&, httplib::Response& response) {
                                response.set_redirect(plain.url("/landing"), status);
                            });
        server.server().Post("/to-plain-" + std::to_string(status),
                             [&plain, status](const httplib::Request&, httplib::Response& response) {
                                 response.set_redirect(plain.url("/landing"), status);
                             });
    }
    auto session = URLSession::make(trustingConfiguration());
    for (const int status : {301, 302, 303, 307, 308}) {
        // Five codes with two methods make ten loads. They cover both ways a redirect can treat a
        // POST: turning it into a GET without the body, or repeating it with the body, which would
        // send the text in clear.
        for (const char* method : {"GET", "POST"}) {
            SCOPED_TRACE(testing::Message() << method << " answered " << status);
            auto r = request("/to-plain-" + std::to_string(status));
            r.httpMethod = method;
            if (r.httpMethod == "POST") {
                r.httpBody = Data{'s', 'e', 'c', 'r', 'e', 't'};
            }
            r.setValue("token-1", "X-Ferne-Client-Token");
            // The redirect must end the load with this error, not hand the 3xx response back as a
            // result.
            EXPECT_EQ(failureCode([&]() { return session->data(r); }),
                      URLError::appTransportSecurityRequiresSecureConnection);
        }
    }
    // The error code alone would not show whether the request had already gone out; the count at
    // the plain server does.
    EXPECT_EQ(plain.requests(), 0);
}

TEST_F(URLSessionTest, ARedirectToAnotherOriginCarriesNoCredentialsAndKeepsItsFullCheck) {
    const auto echoHeaders = [](const httplib::Request& request, httplib::Response& response) {
        std::string seen = request.method + " " + request.body;
        // Writes each field even when it is absent, as in "Cookie=", so one comparison shows both
        // what was kept and what was removed.
        for (const char* field :
             {"Authorization", "Cookie", "X-Ferne-Client-Token", "Accept", "Content-Type"}) {
            seen += std::string("|") + field + "=" + request.get_header_value(field);
        }
        response.set_content(seen, "text/plain");
    };
    // Uses the same certificates on another port. That makes it another origin which the session
    // still trusts, so a difference in the echoed fields comes from the redirect rule and not from
    // a failed handshake.
    TestHTTPSServer other(pki().leaf, {pki().intermediate.certificate});
    other.server().Get("/landing", echoHeaders).Post("/landing", echoHeaders);
    other.start();
    // A separate hierarchy whose root is not in the session's trusted file, for the redirect that
    // must fail at the second host.
    const auto strangers = TestPKI::make();
    TestHTTPSServer stranger(strangers.leaf, {strangers.intermediate.certificate});
    stranger.start();
    server.server().Get("/landing", echoHeaders).Post("/landing", echoHeaders);
    // Builds a handler for a target and a status. Both are captured by value because the handler
    // outlives this call.
    const auto redirecting = [](std::string target, int status) {
        return [target, status](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(target, status);
        };
    };
    // The `/away` targets are full URLs of the other server, while `/landing` is relative and
    // stays within the origin. `/loop` points at itself and has no natural end.
    server.server()
        .Get("/away", redirecting(other.url("/landing"), 302))
        .Post("/away-303", redirecting(other.url("/landing"), 303))
        .Post("/away-307", redirecting(other.url("/landing"), 307))
        .Post("/here-302", redirecting("/landing", 302))
        .Post("/here-308", redirecting("/landing", 308))
        .Get("/stranger", redirecting(stranger.url("/landing"), 302))
        .Get("/loop", redirecting("/loop", 302));

    const std::string credentials = "|Authorization=Bearer t|Cookie=c=1|X-Ferne-Client-Token=k";
    struct Case {
        const char* method;
        const char* path;
        std::string seen;
    };
    // Across origins the three credential fields arrive empty while Accept survives. 302 and 303
    // turn the POST into a GET, so the body and Content-Type go; 307 and 308 repeat it, so both
    // stay. The two rows within the origin differ by the credentials they keep.
    const Case cases[] = {
        {"GET", "/away",
         "GET |Authorization=|Cookie=|X-Ferne-Client-Token=|Accept=application/json|Content-Type="},
        // A redirect that asks for a GET drops the body and the fields that describe it.
        {"POST", "/away-303",
         "GET |Authorization=|Cookie=|X-Ferne-Client-Token=|Accept=application/json|Content-Type="},
        {"POST", "/away-307",
         "POST "
         "body|Authorization=|Cookie=|X-Ferne-Client-Token=|Accept=application/json|Content-Type=text/plain"},
        // Within the origin the request keeps its fields.
        {"POST", "/here-302", "GET " + credentials + "|Accept=application/json|Content-Type="},
        {"POST", "/here-308", "POST body" + credentials + "|Accept=application/json|Content-Type=text/plain"},
    };
    auto session = URLSession::make(trustingConfiguration());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto r = request(c.path);
        r.httpMethod = c.method;
        // Only a POST gets a body and a Content-Type, which is why the GET row expects that field
        // empty for a different reason than the 303 row.
        if (r.httpMethod == "POST") {
            r.httpBody = Data{'b', 'o', 'd', 'y'};
            r.setValue("text/plain", "Content-Type");
        }
        r.setValue("Bearer t", "Authorization");
        r.setValue("c=1", "Cookie");
        r.setValue("k", "X-Ferne-Client-Token");
        r.setValue("application/json", "Accept");
        auto [body, response] = run([&]() { return session->data(r); });
        EXPECT_EQ(text(body), c.seen);
        EXPECT_EQ(asHTTPResponse(response)->statusCode(), 200);
    }

    // The next host's certificate is checked as fully as the first one's, and the delegate is asked
    // about it.
    EXPECT_EQ(failureCode([&]() { return session->data(request("/stranger")); }),
              URLError::serverCertificateUntrusted);
    // The stranger's handshake failed before a request was sent, so its address learned nothing of
    // the path or the fields.
    EXPECT_EQ(stranger.requestCount(), 0);
    auto refusing =
        std::make_shared<RecordingDelegate>(AuthChallengeDisposition::cancelAuthenticationChallenge);
    const int before = other.requestCount();
    auto fresh = URLSession::make(trustingConfiguration());
    EXPECT_EQ(failureCode([&]() { return fresh->data(request("/away"), refusing); }), URLError::cancelled);
    EXPECT_EQ(other.requestCount(), before);

    // The load has to stop by itself after a bounded number of hops and say why, as the server
    // would redirect for ever.
    EXPECT_EQ(failureCode([&]() { return session->data(request("/loop")); }), URLError::httpTooManyRedirects);
}

// `size` zero bytes, gzip-compressed.
std::string gzipOfZeros(std::size_t size) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own, which matches the `Content-Encoding` the test sends.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(size, '\0');
    // `deflateBound` gives the largest size the output can reach, so a single `deflate` call with
    // `Z_FINISH` completes the stream. The string is cut to the bytes really written afterwards.
    std::string out(deflateBound(&stream, size), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST_F(URLSessionTest, AResponseBodyPastItsBoundFailsTheLoadCountedAfterDecoding) {
    const std::string compressed = gzipOfZeros(8 << 20);
    // Guards the premise of the test: 8 MiB of zeros must shrink below 64 KiB. On the wire the
    // body is then far under the 1 MiB bound, and only counting the decoded bytes can exceed it.
    ASSERT_LT(compressed.size(), 64u << 10);
    server.server().Get("/compressed", [&compressed](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(compressed, "application/octet-stream");
    });
    server.server().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(2 << 20, 'x'), "application/octet-stream");
    });
    auto configuration = trustingConfiguration();
    // The session-wide bound of 1 MiB, which applies to a data task when its request sets none.
    configuration.maximumBodySize = 1 << 20;
    auto session = URLSession::make(configuration);
    struct Case {
        const char* path;
        std::optional<std::uint64_t> requestBound;
        bool download;
        std::size_t expectedSize; // 0: fails
    };
    // Without a request bound both bodies, 8 MiB decoded and 2 MiB plain, exceed 1 MiB and fail. A
    // request's own bound replaces the session's: 16 MiB admits the 8 MiB body, and one byte less
    // than 2 MiB refuses the plain one. The downloads show the session's bound left out, but a
    // request bound of 1 MiB still enforced.
    const Case cases[] = {
        {"/compressed", std::nullopt, false, 0},
        {"/plain", std::nullopt, false, 0},
        {"/compressed", 16u << 20, false, 8u << 20},
        {"/plain", URLRequest::unlimitedBodySize, false, 2u << 20},
        {"/plain", (2u << 20) - 1, false, 0},
        // A download goes to a file: only its own request bounds it.
        {"/compressed", std::nullopt, true, 8u << 20},
        {"/plain", 1u << 20, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << (c.download ? " downloaded" : "") << " bound "
                                        << c.requestBound.value_or(0));
        auto r = request(c.path);
        r.maximumBodySize = c.requestBound;
        if (c.expectedSize == 0) {
            // The return type is spelled out because the two branches await results of different
            // types, and the test wants neither.
            EXPECT_EQ(failureCode([&]() -> Awaitable<void> {
                          if (c.download) {
                              co_await session->download(r);
                          } else {
                              co_await session->data(r);
                          }
                      }),
                      URLError::dataLengthExceedsMaximum);
        } else if (c.download) {
            auto [location, response] = run([&]() { return session->download(r); });
            EXPECT_EQ(std::filesystem::file_size(location.path()), c.expectedSize);
            std::filesystem::remove(location.path());
        } else {
            auto [body, response] = run([&]() { return session->data(r); });
            EXPECT_EQ(body.size(), c.expectedSize);
        }
    }
    // Loads that were broken off at the bound must leave the session's list of running tasks just
    // like the completed ones.
    EXPECT_EQ(session->runningTaskCount(), 0u);
}

class EchoProtocol final : public URLProtocol {
public:
    using URLProtocol::URLProtocol;
    // Reports the whole load from inside the call: response, then data or failure, then the
    // finish. The finish follows a failure too, and the test for `/fail` expects the earlier error
    // to be the outcome.
    void startLoading() override {
        auto client = this->client();
        const auto path = request().url->path();
        client->didReceive(*this, std::make_shared<HTTPURLResponse>(*request().url, 200, HTTPHeaderFields{}),
                           URLCacheStoragePolicy::allowed);
        if (path == "/fail") {
            client->didFail(*this, std::make_exception_ptr(URLError(URLError::timedOut)));
        } else {
            client->didLoad(*this, Data{'o', 'k'});
        }
        client->didFinishLoading(*this);
    }
    // There is nothing to stop, as `startLoading` has made its reports before it returns.
    void stopLoading() override {}
};

URLProtocolClassRef echoProtocolClass() {
    return std::make_shared<URLProtocolClass>(URLProtocolClass{
        .name = "EchoProtocol",
        .canInit = [](const URLRequest& r) { return r.url && r.url->host() == "echo.invalid"; },
        .canonicalRequest = nullptr,
        .make =
            [](URLRequest r, std::weak_ptr<URLProtocolClient> c) {
                return std::make_shared<EchoProtocol>(std::move(r), std::move(c));
            }});
}

TEST_F(URLSessionTest, AConfiguredURLProtocolLoadsTheRequestsItTakes) {
    auto configuration = trustingConfiguration();
    // Placed at the front so that it is asked before the built-in protocol, which would otherwise
    // take an https request first.
    configuration.protocolClasses->insert(configuration.protocolClasses->begin(), echoProtocolClass());
    auto session = URLSession::make(configuration);
    auto [body, response] =
        run([&]() { return session->data(URLRequest(*URL::fromString("https://echo.invalid/x"))); });
    EXPECT_EQ(text(body), "ok");
    EXPECT_EQ(failureCode(
                  [&]() { return session->data(URLRequest(*URL::fromString("https://echo.invalid/fail"))); }),
              URLError::timedOut);
    // Requests the protocol does not take go on to the built-in one.
    auto [hello, _] = run([&]() { return session->data(request("/hello")); });
    EXPECT_EQ(text(hello), "hello GET");
}

// Cancels its task as the session creates it, before the protocol starts: the protocol's reports
// then arrive behind the cancel.
class CancellingAtCreation final : public RecordingDelegate {
public:
    CancellingAtCreation() : RecordingDelegate(AuthChallengeDisposition::performDefaultHandling) {}
    // Cancels from inside the creation message, which puts the cancel ahead of anything the
    // protocol reports.
    void didCreateTask(URLSession&, URLSessionTask& task) override { task.cancel(); }
};

// Reports of a protocol still on their way when its task is cancelled reach neither the task nor
// its delegate: the delegate's last message is the completion.
TEST_F(URLSessionTest, ReportsOfAProtocolThatArriveAfterItsTaskWasCancelledAreDropped) {
    auto configuration = trustingConfiguration();
    configuration.protocolClasses->insert(configuration.protocolClasses->begin(), echoProtocolClass());
    auto session = URLSession::make(configuration);
    // Made by hand and not through `data`, because the delegate has to be attached before `resume`
    // for the creation message to reach it.
    auto task = session->dataTask(URLRequest(*URL::fromString("https://echo.invalid/x")));
    auto delegate = std::make_shared<CancellingAtCreation>();
    task->setDelegate(delegate);
    task->resume();
    // Queued behind the start, then again behind what the start queued: the cancel and the reports.
    std::promise<void> handled;
    // One post runs behind the work that `resume` queued; the post made inside it runs behind what
    // that work queued in turn. When the promise is set, the cancel and the protocol's reports
    // have both been handled. The reference to `handled` stays valid because the test waits for it
    // below.
    boost::asio::post(platform::detail::urlLoadingContext(), [&handled] {
        boost::asio::post(platform::detail::urlLoadingContext(), [&handled] { handled.set_value(); });
    });
    handled.get_future().wait();
    // The full list is compared: a late "response" or "data" would appear in it, before or after
    // the failure.
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_EQ(task->state(), URLSessionTask::State::completed);
    // The protocol did report a 200 response; it must not be stored in a task that was already
    // cancelled.
    EXPECT_EQ(task->response(), nullptr);
}

TEST_F(URLSessionTest, AnInvalidatedSessionLetsRunningTasksEndAndRefusesNewOnes) {
    auto session = URLSession::make(trustingConfiguration());
    auto call = Task<URLSession::DataResult>::spawn([&]() { return session->data(request("/hold")); });
    waitUntilHeld();
    // Called while the load is held in the handler, so the task is running at that moment. The
    // release comes afterwards, which makes the load finish under an invalidated session.
    session->finishTasksAndInvalidate();
    release();
    EXPECT_EQ(text(call.blockingValue().first), "late");
    // A new load on the invalidated session ends as cancelled, although the same server would
    // answer it.
    EXPECT_EQ(failureCode([&]() { return session->data(request("/hello")); }), URLError::cancelled);
}

// Waking the loading thread does not take the core from the thread that wakes it.
TEST(URLLoadingThreadTest, RunsInTheBatchClass) {
    // The query has to run on the loading thread, because `sched_getscheduler(0)` reports on the
    // thread that calls it. The future carries the answer back.
    auto policy = boost::asio::post(platform::detail::urlLoadingContext(),
                                    boost::asio::use_future([] { return sched_getscheduler(0); }));
    EXPECT_EQ(policy.get(), SCHED_BATCH);
}

// A process that exits while the loading thread is busy lets the thread finish what it is doing
// before the libraries under it are cleaned up.
TEST(URLLoadingThreadTest, ExitWaitsForTheRunningWorkBeforeTheLibrariesCleanUp) {
    // In this style the death test runs its statement in a newly executed process. A plain fork
    // would copy only the calling thread, so a loading thread that already existed would be
    // missing in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::promise<void> started;
            boost::asio::post(platform::detail::urlLoadingContext(), [&started] {
                // Signals before the sleep, so that the main thread calls `exit` while this
                // handler is still at work.
                started.set_value();
                // Holds the thread long enough for the exit to get under way. If the exit did not
                // wait, the libraries could be cleaned up before the next line runs.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                SSL_CTX* context = SSL_CTX_new(TLS_client_method());
                // The message goes to stderr because that is what the death test matches. Creating
                // a context serves as the probe for whether OpenSSL is still usable; a null result
                // prints the other text and fails the match.
                std::fprintf(stderr, context ? "TLS still available\n" : "TLS gone\n");
                SSL_CTX_free(context);
            });
            started.get_future().wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "TLS still available");
}

} // namespace
