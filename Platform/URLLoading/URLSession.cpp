#include "Platform/URLLoading/URLSession.h"

#include "Platform/Concurrency/ProcessLoop.h"
#include "Platform/Concurrency/Suspension.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/URLLoading/URLLoadingThread.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/url/parse.hpp>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <span>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace platform {
namespace detail {

namespace {

std::atomic<std::uint64_t> nextTaskIdentifier{1};

std::string_view trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

URLError::Code urlErrorCode(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLError::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return URLError::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLError::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLError::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLError::timedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLError::httpTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLError::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
        return URLError::secureConnectionFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLError::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return URLError::badServerResponse;
    case CURLE_ABORTED_BY_CALLBACK:
        return URLError::cancelled;
    case CURLE_READ_ERROR:
        return URLError::fileDoesNotExist;
    default:
        return URLError::unknown;
    }
}

// Redirects a task follows before it fails with `httpTooManyRedirects`.
constexpr int maximumRedirects = 16;

// "scheme://host:port" with the scheme's default port written out; empty for a URL without a
// host.
std::string originOf(const URL& url) {
    const auto parsed = boost::urls::parse_uri(url.absoluteString());
    if (!parsed || !parsed->has_authority()) {
        return {};
    }
    std::string scheme(parsed->scheme());
    std::string host(parsed->encoded_host());
    for (auto* part : {&scheme, &host}) {
        std::transform(part->begin(), part->end(), part->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    std::uint16_t port = parsed->port_number();
    if (!parsed->has_port()) {
        port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    }
    return scheme + "://" + host + ":" + std::to_string(port);
}

// The header fields a request keeps when a redirect takes it to another origin: those that
// describe what it asks for. Everything else a caller sets (credentials, cookies, keys, tokens of
// its own) is meant for the origin it named.
bool keptAcrossOrigins(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kept = {"Accept", "Accept-Language", "Content-Language",
                                                             "Content-Type", "User-Agent"};
    return std::any_of(kept.begin(), kept.end(), [name](std::string_view k) {
        return !CaseInsensitiveLess()(k, name) && !CaseInsensitiveLess()(name, k);
    });
}

// The header fields that describe a request body, dropped with the body.
constexpr std::array<const char*, 5> bodyHeaderFields = {
    "Content-Encoding", "Content-Language", "Content-Location", "Content-Length", "Content-Type"};

// One connection: "local address:port>peer address:port", as curl names it to the pre-request
// callback.
std::string connectionKey(std::string_view localIP, long localPort, std::string_view peerIP, long peerPort) {
    return std::string(localIP) + ":" + std::to_string(localPort) + ">" + std::string(peerIP) + ":" +
           std::to_string(peerPort);
}

// The `connectionKey` of a connected socket, with the addresses written as curl writes them
// (inet_ntop); empty when the socket has no addresses.
std::string socketConnectionKey(int fd) {
    auto text = [](const sockaddr_storage& address, std::string& ip, long& port) {
        char buffer[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto& in = reinterpret_cast<const sockaddr_in&>(address);
            inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer);
            port = ntohs(in.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
            inet_ntop(AF_INET6, &in6.sin6_addr, buffer, sizeof buffer);
            port = ntohs(in6.sin6_port);
        } else {
            return false;
        }
        ip = buffer;
        return true;
    };
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    std::string localIP, peerIP;
    long localPort = 0, peerPort = 0;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        !text(local, localIP, localPort) || !text(peer, peerIP, peerPort)) {
        return {};
    }
    return connectionKey(localIP, localPort, peerIP, peerPort);
}

} // namespace

class URLSessionEngine;

// One task's state. The fields under "loading thread" are touched only there; `mutex` guards
// what callers read from other threads.
struct URLTaskState {
    URLTaskState(URLSessionTask::Kind k, URLRequest r, std::shared_ptr<URLSessionEngine> e)
        : kind(k), request(std::move(r)), identifier(nextTaskIdentifier++), engine(std::move(e)) {}

    const URLSessionTask::Kind kind;
    const URLRequest request;
    const std::uint64_t identifier;
    const std::shared_ptr<URLSessionEngine> engine;

    mutable std::mutex mutex;
    URLSessionTask::State state = URLSessionTask::State::suspended;
    URLResponsePtr response;
    std::shared_ptr<URLSessionTaskDelegate> delegate;

    // What the session's asynchronous calls observe, after the delegate; set before resume().
    std::function<void(const URLResponsePtr&)> onResponse;
    // The bytes are curl's own buffer (or a protocol's data) for the call's duration only.
    std::function<void(std::span<const std::uint8_t>)> onData;
    std::function<void(std::exception_ptr, const std::optional<URL>&)> onComplete;

    std::weak_ptr<URLSession> owner;
    std::optional<std::string> uploadFilePath;
    // The response body's bound: the request's own, else the session's (none for a download).
    std::uint64_t maximumBodySize = URLRequest::unlimitedBodySize;

    // Loading thread.
    // The request of the current hop once a redirect was followed: the original request's URL,
    // method, body and header fields as the redirect changed them.
    std::optional<URLRequest> redirected;
    int redirects = 0;
    // The head just read is a redirect the task follows: its body is not the task's.
    bool redirectPending = false;
    // A redirect turned the request into a GET: no body goes out any more.
    bool bodyDropped = false;
    std::uint64_t bodyBytes = 0;
    bool bodyTooLarge = false;
    // This hop's delegate accepted the trust of the connection the hop rides: at the connection's
    // handshake, or over the trust that admitted a pooled one.
    bool connectionAccepted = false;
    // The trust this hop's own handshake accepted, until the pool records it for its connection.
    std::shared_ptr<const ServerTrust> handshakeTrust;
    std::chrono::steady_clock::time_point startedAt;
    std::weak_ptr<URLSessionTask> task;
    std::shared_ptr<URLSession> session; // kept while the task runs
    CURL* easy = nullptr;
    // The transfer set method or body options on `easy`.
    bool easyCustomized = false;
    curl_slist* headerList = nullptr;
    int headStatus = 0;
    HTTPHeaderFields headFields;
    bool responseDelivered = false;
    bool challengeCancelled = false;
    bool cancelledByDelegate = false;
    Data uploadBody;
    std::FILE* uploadFile = nullptr;
    std::FILE* downloadFile = nullptr;
    std::string downloadPath;
    bool downloadWriteFailed = false;
    std::int64_t bytesWritten = 0;
    std::int64_t lastUploadReported = 0;
    Date fetchStart;
    std::shared_ptr<URLProtocol> protocol;
    std::shared_ptr<URLProtocolClient> protocolClient;

    std::shared_ptr<URLSessionTaskDelegate> currentDelegate() const {
        std::lock_guard lock(mutex);
        return delegate;
    }
    // Loading thread.
    const URLRequest& currentRequest() const { return redirected ? *redirected : request; }
    std::exception_ptr bodyTooLargeError() const {
        return std::make_exception_ptr(URLError(URLError::dataLengthExceedsMaximum,
                                                "The response body is larger than the request's maximum of " +
                                                    std::to_string(maximumBodySize) + " bytes."));
    }
};

// A session's transfers: its multi handle, the sockets and the timer curl asks for, and the
// running tasks. Lives on the loading thread: every member is touched only there, and the last
// reference, wherever it is dropped, deletes it there.
class URLSessionEngine : public std::enable_shared_from_this<URLSessionEngine> {
public:
    explicit URLSessionEngine(URLSessionConfiguration configuration)
        : configuration_(std::move(configuration)), timer_(urlLoadingContext()) {
        epollFd_ = epoll_create1(EPOLL_CLOEXEC);
        epollWatch_ = std::make_unique<boost::asio::posix::stream_descriptor>(urlLoadingContext(), epollFd_);
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &URLSessionEngine::socketCallback);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &URLSessionEngine::timerCallback);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }

    ~URLSessionEngine() {
        closeConnections();
        for (CURL* easy : idleHandles_) {
            curl_easy_cleanup(easy);
        }
    }

    const URLSessionConfiguration& configuration() const { return configuration_; }
    std::size_t runningCount() const { return runningCount_.load(); }
    bool isRunning(URLTaskState& state) const { return running_.count(&state) != 0; }

    void start(std::shared_ptr<URLSessionTask> task);
    void cancel(URLTaskState& state);
    void finishTasksAndInvalidate() {
        invalidated_ = true;
        if (running_.empty()) {
            closeConnections();
        }
    }
    void invalidateAndCancel() {
        invalidated_ = true;
        auto running = running_;
        for (auto& [state, task] : running) {
            cancel(*state);
        }
        closeConnections();
    }

    // Reports shared by the curl transfers and the URL protocols.
    bool deliverResponse(URLTaskState& state, URLResponsePtr response);
    bool deliverData(URLTaskState& state, std::span<const std::uint8_t> data);
    void complete(URLTaskState& state, std::exception_ptr error,
                  std::optional<URLSessionTaskMetrics> metrics);

private:
    static int socketCallback(CURL*, curl_socket_t fd, int what, void* engine, void*);
    static int timerCallback(CURLM*, long timeoutMs, void* engine);
    static int closeSocketCallback(void* engine, curl_socket_t fd);
    static size_t headerCallback(char* buffer, size_t size, size_t count, void* state);
    static size_t writeCallback(char* buffer, size_t size, size_t count, void* state);
    static size_t readCallback(char* buffer, size_t size, size_t count, void* state);
    static int progressCallback(void* state, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow);
    static CURLcode sslContextCallback(CURL*, void* sslContext, void* state);
    static int verifyCallback(X509_STORE_CTX* context, void* state);
    static int prerequestCallback(void* state, char* peerIP, char* localIP, int peerPort, int localPort);

    /// Asks the task's delegate about `trust` for `host`; without a delegate that answers, the
    /// standard evaluation decides.
    static ServerTrustVerdict answerChallenge(URLTaskState& state, const std::string& host,
                                              const std::shared_ptr<const ServerTrust>& trust);

    using TimePoint = std::chrono::steady_clock::time_point;

    /// A new handle with the options every transfer of the session shares.
    CURL* makeHandle();
    void setSharedOptions(CURL* easy);
    void startTransfer(URLTaskState& state);
    void startProtocol(URLTaskState& state, const URLProtocolClassRef& protocolClass);
    /// Sets the task up for the redirect its last head asked for and starts the next hop; the
    /// error that ends the task instead.
    std::exception_ptr followRedirect(URLTaskState& state);
    void waitForSockets();
    void socketsReady();
    void armTimer(TimePoint due);
    void timerFired();
    void onTimeout();
    URLResponsePtr headResponse(URLTaskState& state);
    void drainMessages();
    void finishTransfer(URLTaskState& state, CURLcode result);
    URLSessionTaskMetrics metricsOf(URLTaskState& state, CURLcode result) const;
    /// Whether the task's delegate takes its metrics: curl's timings are read only then.
    static bool metricsWanted(const URLTaskState& state);
    void releaseTransfer(URLTaskState& state);
    void closeConnections();

    const URLSessionConfiguration configuration_;
    CURLM* multi_ = nullptr;
    // The sockets curl watches sit in an epoll set of their own, level-triggered, so that a socket
    // curl left readable is reported again; the event loop waits on that set's descriptor.
    int epollFd_ = -1;
    std::unique_ptr<boost::asio::posix::stream_descriptor> epollWatch_;
    bool waitingForSockets_ = false;
    // What each socket in the set waits for, so that a change costs one epoll_ctl and no change
    // none, and whether curl still watches it (a pooled idle connection stays in the set).
    struct WatchedSocket {
        std::uint32_t events;
        bool curlWants;
    };
    std::unordered_map<curl_socket_t, WatchedSocket> watched_;
    // The TLS connections of the pool (by `connectionKey`) and the verified trust a delegate
    // accepted at their handshake. A request that rides a connection it did not open has its own
    // delegate asked over that trust before it is sent, so a connection opened under one task's
    // trust never carries another task's request unasked.
    std::unordered_map<std::string, std::shared_ptr<const ServerTrust>> admitted_;
    // curl's one timeout is `wantedTimeout_`; `timer_` waits for `armedTimeout_`, which is never
    // later. A deadline curl moves later leaves the timer as it is (it re-arms when it fires early),
    // and curl's "at once" is posted: most transfers never touch the timer's descriptor.
    boost::asio::steady_timer timer_;
    std::optional<TimePoint> wantedTimeout_;
    std::optional<TimePoint> armedTimeout_;
    bool timeoutPosted_ = false;
    // Set while curl_multi_add_handle runs: startTransfer() runs curl's timeout right after it.
    bool addingHandle_ = false;
    std::unordered_map<URLTaskState*, std::shared_ptr<URLSessionTask>> running_;
    // Handles of finished transfers, for the next ones, holding the options every transfer shares
    // and the defaults of the others: a transfer then sets only what is its own.
    static constexpr std::size_t maximumIdleHandles = 16;
    std::vector<CURL*> idleHandles_;
    std::atomic<std::size_t> runningCount_{0};
    bool invalidated_ = false;
};

} // namespace detail
} // namespace platform

namespace platform {
namespace detail {

boost::asio::io_context& urlLoadingContext() {
    // curl first: it sets up OpenSSL, whose clean-up at exit then comes after the loop has stopped.
    [[maybe_unused]] static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    static ProcessLoop loop([] {
        // In the batch class a wake-up of this thread does not preempt the thread that caused it: a
        // caller handing over a request finishes its turn (and lets go of the loop's lock) first,
        // and a peer on the same core answers before the loop reads. On a core busy with other work
        // the loop then waits for the running thread's turn to end instead of taking the core at
        // once. Without the class (refused, say) it runs as any thread.
        const sched_param parameters{};
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
    });
    return loop.context();
}

bool isOnURLLoadingThread() {
    return urlLoadingContext().get_executor().running_in_this_thread();
}

namespace {

template <typename F>
void onLoadingThread(F&& work) {
    boost::asio::post(urlLoadingContext(), std::forward<F>(work));
}

std::shared_ptr<URLSessionEngine> makeEngine(URLSessionConfiguration configuration) {
    return std::shared_ptr<URLSessionEngine>(new URLSessionEngine(std::move(configuration)),
                                             [](URLSessionEngine* engine) {
                                                 if (isOnURLLoadingThread()) {
                                                     delete engine;
                                                 } else {
                                                     onLoadingThread([engine] { delete engine; });
                                                 }
                                             });
}

// Reports of a URL protocol, handed to its task on the loading thread.
class ProtocolClient final : public URLProtocolClient {
public:
    ProtocolClient(std::weak_ptr<URLSessionEngine> engine, std::weak_ptr<URLTaskState> state)
        : engine_(std::move(engine)), state_(std::move(state)) {}

    void didReceive(URLProtocol&, URLResponsePtr response, URLCacheStoragePolicy) override {
        post([response](URLSessionEngine& engine, URLTaskState& state) {
            if (!state.responseDelivered && !engine.deliverResponse(state, response)) {
                if (state.protocol) {
                    state.protocol->stopLoading();
                }
                engine.complete(state, std::make_exception_ptr(URLError(URLError::cancelled)), std::nullopt);
            }
        });
    }
    void didLoad(URLProtocol&, const Data& data) override {
        post([data](URLSessionEngine& engine, URLTaskState& state) {
            if (!engine.deliverData(state, data)) {
                if (state.protocol) {
                    state.protocol->stopLoading();
                }
                engine.complete(state,
                                state.bodyTooLarge
                                    ? state.bodyTooLargeError()
                                    : std::make_exception_ptr(URLError(URLError::cannotWriteToFile)),
                                std::nullopt);
            }
        });
    }
    void didFinishLoading(URLProtocol&) override {
        post([](URLSessionEngine& engine, URLTaskState& state) {
            // A load that ends without a response is a broken one.
            engine.complete(state,
                            state.responseDelivered
                                ? nullptr
                                : std::make_exception_ptr(URLError(URLError::badServerResponse)),
                            std::nullopt);
        });
    }
    void didFail(URLProtocol&, std::exception_ptr error) override {
        post([error](URLSessionEngine& engine, URLTaskState& state) {
            engine.complete(state, error, std::nullopt);
        });
    }

private:
    template <typename F>
    void post(F work) {
        onLoadingThread([engine = engine_, state = state_, work = std::move(work)] {
            auto e = engine.lock();
            auto s = state.lock();
            // A report that arrives after its task ended (cancelled while the report was on its
            // way) has nobody to go to.
            if (e && s && e->isRunning(*s)) {
                work(*e, *s);
            }
        });
    }

    std::weak_ptr<URLSessionEngine> engine_;
    std::weak_ptr<URLTaskState> state_;
};

} // namespace

void URLSessionEngine::start(std::shared_ptr<URLSessionTask> task) {
    auto& state = *task->state_;
    state.task = task;
    state.session = state.owner.lock();
    running_[&state] = task;
    ++runningCount_;
    state.fetchStart = Date();
    state.startedAt = std::chrono::steady_clock::now();
    // A download goes to a file: only its request's own bound holds it.
    state.maximumBodySize = state.request.maximumBodySize.value_or(
        state.kind == URLSessionTask::Kind::download ? URLRequest::unlimitedBodySize
                                                     : configuration_.maximumBodySize);
    bool canceling;
    {
        std::lock_guard lock(state.mutex);
        canceling = state.state == URLSessionTask::State::canceling;
    }
    if (canceling || invalidated_ || !state.session) {
        complete(state, std::make_exception_ptr(URLError(URLError::cancelled)), std::nullopt);
        return;
    }
    if (auto delegate = state.currentDelegate();
        delegate && delegate->respondsTo(TaskDelegateMessage::didCreateTask)) {
        delegate->didCreateTask(*state.session, *task);
    }
    if (!state.request.url) {
        complete(state, std::make_exception_ptr(URLError(URLError::badURL)), std::nullopt);
        return;
    }
    static const std::vector<URLProtocolClassRef> httpOnly{URLProtocolClass::http()};
    const auto& classes = configuration_.protocolClasses ? *configuration_.protocolClasses : httpOnly;
    for (const auto& protocolClass : classes) {
        if (protocolClass && protocolClass->canInit && protocolClass->canInit(state.request)) {
            if (protocolClass->make) {
                startProtocol(state, protocolClass);
            } else {
                startTransfer(state);
            }
            return;
        }
    }
    complete(state, std::make_exception_ptr(URLError(URLError::unsupportedURL)), std::nullopt);
}

void URLSessionEngine::startProtocol(URLTaskState& state, const URLProtocolClassRef& protocolClass) {
    auto request =
        protocolClass->canonicalRequest ? protocolClass->canonicalRequest(state.request) : state.request;
    if (!state.uploadBody.empty()) {
        request.httpBody = state.uploadBody;
    }
    auto task = running_.at(&state);
    state.protocolClient = std::make_shared<ProtocolClient>(weak_from_this(), task->state_);
    state.protocol = protocolClass->make(std::move(request), state.protocolClient);
    state.protocol->startLoading();
}

CURL* URLSessionEngine::makeHandle() {
    CURL* easy = curl_easy_init();
    if (easy) {
        setSharedOptions(easy);
    }
    return easy;
}

void URLSessionEngine::setSharedOptions(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A request leaves at once, not after the peer acknowledges what went before it.
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // Redirects are followed by the session itself (followRedirect), which decides per hop what
    // the next request carries; curl reports each 3xx as it is.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // The peer and its host name are always verified; the task delegate is asked on top of that.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's anchors come from its bundle file alone, which curl then parses once per session
    // and keeps (with a directory of anchors as well, it parses the bundle for every connection).
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    // A resumed TLS session sends no certificates, so the delegate could not be asked: every
    // handshake is a full one.
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &URLSessionEngine::sslContextCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &URLSessionEngine::headerCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &URLSessionEngine::writeCallback);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &URLSessionEngine::closeSocketCallback);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &URLSessionEngine::prerequestCallback);
}

void URLSessionEngine::startTransfer(URLTaskState& state) {
    const auto& request = state.currentRequest();
    CURL* easy = nullptr;
    if (idleHandles_.empty()) {
        easy = makeHandle();
    } else {
        easy = idleHandles_.back();
        idleHandles_.pop_back();
    }
    if (!easy) {
        complete(state, std::make_exception_ptr(URLError(URLError::unknown)), std::nullopt);
        return;
    }
    state.easy = easy;
    // The handle holds the options every transfer shares; what is the transfer's own is set here,
    // every value of it, so that nothing of the handle's previous transfer remains.
    curl_easy_setopt(easy, CURLOPT_URL, request.url->absoluteString().c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &state);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);

    const double idle = std::min(request.timeoutInterval, configuration_.timeoutIntervalForRequest);
    const bool idleLimited = idle > 0 && idle < 1e7;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idleLimited ? static_cast<long>(idle * 1000) : 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, idleLimited ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleLimited ? std::max(1L, static_cast<long>(idle)) : 0L);
    // The resource time-out covers every hop of the task.
    const double total = configuration_.timeoutIntervalForResource;
    long totalMs = 0;
    if (total > 0 && total < 1e7) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - state.startedAt);
        totalMs = std::max(1L, static_cast<long>(total * 1000) - static_cast<long>(spent.count()));
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, totalMs);

    // A GET without a body leaves the method and body options at their defaults; any other request
    // changes them, and its handle is reset when it goes back.
    const bool fileBody = state.uploadFilePath && !state.bodyDropped;
    const bool dataBody =
        !fileBody && !state.bodyDropped && (state.kind == URLSessionTask::Kind::upload || request.httpBody);
    state.easyCustomized = fileBody || dataBody || request.httpMethod != "GET";
    bool hasBody = false;
    if (fileBody) {
        state.uploadFile = std::fopen(state.uploadFilePath->c_str(), "rb");
        if (!state.uploadFile) {
            releaseTransfer(state);
            complete(state, std::make_exception_ptr(URLError(URLError::fileDoesNotExist)), std::nullopt);
            return;
        }
        std::fseek(state.uploadFile, 0, SEEK_END);
        const auto size = std::ftell(state.uploadFile);
        std::fseek(state.uploadFile, 0, SEEK_SET);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &URLSessionEngine::readCallback);
        curl_easy_setopt(easy, CURLOPT_READDATA, &state);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        hasBody = true;
    } else if (dataBody) {
        if (state.kind != URLSessionTask::Kind::upload && request.httpBody) {
            state.uploadBody = *request.httpBody;
        }
        {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(state.uploadBody.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, state.uploadBody.data());
            hasBody = true;
        }
    }
    const auto& method = request.httpMethod;
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !hasBody) {
        // The handle's default.
    } else if (method == "POST" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else if (method != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    for (const auto& [name, value] : request.allHTTPHeaderFields) {
        state.headerList = curl_slist_append(state.headerList, (name + ": " + value).c_str());
    }
    if (hasBody) {
        // Progress reports the body sent; a transfer without one has nothing to report.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &URLSessionEngine::progressCallback);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
        // No "Expect: 100-continue" round trip before the body.
        state.headerList = curl_slist_append(state.headerList, "Expect:");
    }
    if (state.headerList) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state.headerList);
    }

    // curl asks for its timer "at once" from inside add_handle. A transfer that runs alone starts
    // right here instead, without a trip through the event loop. Transfers added together start
    // in one posted run of curl's timeout: started one by one, 64 at once ran at half the rate.
    const bool startsAtOnce = running_.size() == 1 && !timeoutPosted_;
    addingHandle_ = startsAtOnce;
    const auto added = curl_multi_add_handle(multi_, easy);
    addingHandle_ = false;
    if (added != CURLM_OK) {
        releaseTransfer(state);
        complete(state, std::make_exception_ptr(URLError(URLError::unknown)), std::nullopt);
        return;
    }
    if (startsAtOnce) {
        onTimeout();
        if (wantedTimeout_ && !armedTimeout_ && !timeoutPosted_) {
            // curl kept the "at once" it asked for during add_handle: the timer runs it.
            armTimer(*wantedTimeout_);
        }
    }
}

void URLSessionEngine::cancel(URLTaskState& state) {
    if (!running_.count(&state)) {
        return;
    }
    std::optional<URLSessionTaskMetrics> metrics;
    if (state.protocol) {
        state.protocol->stopLoading();
    }
    if (state.easy) {
        if (metricsWanted(state)) {
            metrics = metricsOf(state, CURLE_ABORTED_BY_CALLBACK);
        }
        releaseTransfer(state);
    }
    complete(state, std::make_exception_ptr(URLError(URLError::cancelled)), std::move(metrics));
}

URLResponsePtr URLSessionEngine::headResponse(URLTaskState& state) {
    URL url = *state.request.url;
    char* effective = nullptr;
    if (state.easy && curl_easy_getinfo(state.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective && url.absoluteString() != effective) {
        if (auto parsed = URL::fromString(effective)) {
            url = *parsed;
        }
    }
    // The head is complete: its fields move into the response.
    return std::make_shared<HTTPURLResponse>(std::move(url), state.headStatus, std::move(state.headFields));
}

bool URLSessionEngine::deliverResponse(URLTaskState& state, URLResponsePtr response) {
    {
        std::lock_guard lock(state.mutex);
        state.response = response;
    }
    state.responseDelivered = true;
    auto delegate = state.currentDelegate();
    auto task = state.task.lock();
    if (delegate && task && state.kind != URLSessionTask::Kind::download &&
        delegate->respondsTo(TaskDelegateMessage::didReceiveResponse) &&
        delegate->didReceiveResponse(*state.session, *task, response) == ResponseDisposition::cancel) {
        state.cancelledByDelegate = true;
        return false;
    }
    if (state.onResponse) {
        state.onResponse(response);
    }
    return true;
}

bool URLSessionEngine::deliverData(URLTaskState& state, std::span<const std::uint8_t> data) {
    // Checked before anything sees the bytes: the body never grows past the bound.
    if (data.size() > state.maximumBodySize - state.bodyBytes) {
        state.bodyTooLarge = true;
        return false;
    }
    state.bodyBytes += data.size();
    auto delegate = state.currentDelegate();
    auto task = state.task.lock();
    if (state.kind == URLSessionTask::Kind::download) {
        if (!state.downloadFile) {
            return false;
        }
        if (std::fwrite(data.data(), 1, data.size(), state.downloadFile) != data.size()) {
            state.downloadWriteFailed = true;
            return false;
        }
        state.bytesWritten += static_cast<std::int64_t>(data.size());
        if (delegate && task && delegate->respondsTo(TaskDelegateMessage::didWriteData)) {
            const auto response = state.response;
            delegate->didWriteData(*state.session, *task, static_cast<std::int64_t>(data.size()),
                                   state.bytesWritten, response ? response->expectedContentLength() : -1);
        }
        return true;
    }
    if (delegate && task && delegate->respondsTo(TaskDelegateMessage::didReceiveData)) {
        delegate->didReceiveData(*state.session, *task, Data(data.begin(), data.end()));
    }
    if (state.onData) {
        state.onData(data);
    }
    return true;
}

void URLSessionEngine::complete(URLTaskState& state, std::exception_ptr error,
                                std::optional<URLSessionTaskMetrics> metrics) {
    auto found = running_.find(&state);
    if (found == running_.end()) {
        releaseTransfer(state);
        return;
    }
    auto task = found->second;
    auto session = state.session;
    auto delegate = state.currentDelegate();
    std::optional<URL> location;
    if (state.kind == URLSessionTask::Kind::download) {
        if (state.downloadFile) {
            std::fclose(state.downloadFile);
            state.downloadFile = nullptr;
        }
        if (!error) {
            location = URL::fileURL(state.downloadPath);
        } else if (!state.downloadPath.empty()) {
            ::unlink(state.downloadPath.c_str());
        }
    }
    if (session && delegate) {
        if (metrics && delegate->respondsTo(TaskDelegateMessage::didFinishCollectingMetrics)) {
            delegate->didFinishCollectingMetrics(*session, *task, *metrics);
        }
        if (location && delegate->conformsTo(TaskDelegateProtocol::download)) {
            delegate->didFinishDownloading(*session, *task, *location);
        }
        if (delegate->respondsTo(TaskDelegateMessage::didCompleteWithError)) {
            delegate->didCompleteWithError(*session, *task, error);
        }
    }
    {
        std::lock_guard lock(state.mutex);
        state.state = URLSessionTask::State::completed;
    }
    auto onComplete = std::move(state.onComplete);
    state.onComplete = nullptr;
    state.onData = nullptr;
    state.onResponse = nullptr;
    state.protocol.reset();
    state.protocolClient.reset();
    state.session.reset();
    running_.erase(found);
    --runningCount_;
    if (onComplete) {
        onComplete(error, location);
    } else if (location) {
        // Nobody takes the file over once the delegate has seen it.
        ::unlink(state.downloadPath.c_str());
    }
    // The curl handle goes back after the waiter is woken: its clean-up is not the caller's wait.
    releaseTransfer(state);
    if (invalidated_ && running_.empty()) {
        closeConnections();
    }
}

int URLSessionEngine::socketCallback(CURL*, curl_socket_t fd, int what, void* engine, void*) {
    auto& self = *static_cast<URLSessionEngine*>(engine);
    if (what == CURL_POLL_REMOVE) {
        // A connection going back to curl's pool stays in the set: the next transfer on it costs
        // one epoll_ctl, not two. Should it report anything before then, socketsReady() takes it
        // out.
        if (auto watched = self.watched_.find(fd); watched != self.watched_.end()) {
            watched->second.curlWants = false;
        }
        return 0;
    }
    const std::uint32_t events =
        ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    epoll_event event{};
    event.data.fd = fd;
    event.events = events;
    auto [watched, added] = self.watched_.try_emplace(fd, WatchedSocket{events, true});
    if (added) {
        epoll_ctl(self.epollFd_, EPOLL_CTL_ADD, fd, &event);
    } else if (watched->second.events != events || !watched->second.curlWants) {
        // A socket curl stopped watching may have been closed since (curl closes some without
        // the close callback) and its number reused: the set no longer holds it then.
        watched->second = {events, true};
        if (epoll_ctl(self.epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
            epoll_ctl(self.epollFd_, EPOLL_CTL_ADD, fd, &event);
        }
    }
    self.waitForSockets();
    return 0;
}

int URLSessionEngine::closeSocketCallback(void* engine, curl_socket_t fd) {
    auto& self = *static_cast<URLSessionEngine*>(engine);
    if (self.watched_.erase(fd)) {
        epoll_ctl(self.epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    }
    if (!self.admitted_.empty()) {
        self.admitted_.erase(socketConnectionKey(fd));
    }
    return ::close(fd);
}

int URLSessionEngine::timerCallback(CURLM*, long timeoutMs, void* engine) {
    auto& self = *static_cast<URLSessionEngine*>(engine);
    if (timeoutMs < 0) {
        // An armed timer stays: when it fires with nothing due it does nothing.
        self.wantedTimeout_.reset();
        return 0;
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    self.wantedTimeout_ = due;
    if (timeoutMs == 0) {
        // curl must not be called back from inside its own callback: run it next, unless the
        // handle being added is started by its adder.
        if (!self.timeoutPosted_ && !self.addingHandle_) {
            self.timeoutPosted_ = true;
            onLoadingThread([weak = self.weak_from_this()] {
                if (auto alive = weak.lock()) {
                    alive->timeoutPosted_ = false;
                    alive->timerFired();
                }
            });
        }
        return 0;
    }
    if (!self.armedTimeout_ || due < *self.armedTimeout_) {
        self.armTimer(due);
    }
    return 0;
}

void URLSessionEngine::armTimer(TimePoint due) {
    armedTimeout_ = due;
    timer_.expires_at(due);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto alive = weak.lock(); alive && !error) {
            alive->armedTimeout_.reset();
            alive->timerFired();
        }
    });
}

void URLSessionEngine::timerFired() {
    if (!wantedTimeout_ || !multi_) {
        return;
    }
    if (*wantedTimeout_ > std::chrono::steady_clock::now()) {
        if (!armedTimeout_ || *wantedTimeout_ < *armedTimeout_) {
            armTimer(*wantedTimeout_);
        }
        return;
    }
    onTimeout();
}

void URLSessionEngine::onTimeout() {
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    drainMessages();
}

void URLSessionEngine::waitForSockets() {
    if (waitingForSockets_ || !epollWatch_) {
        return;
    }
    waitingForSockets_ = true;
    epollWatch_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [weak = weak_from_this()](const boost::system::error_code& error) {
                                auto alive = weak.lock();
                                if (!alive) {
                                    return;
                                }
                                alive->waitingForSockets_ = false;
                                if (!error) {
                                    alive->socketsReady();
                                }
                            });
}

void URLSessionEngine::socketsReady() {
    epoll_event events[64];
    const int count = epoll_wait(epollFd_, events, 64, 0);
    for (int i = 0; i < count; ++i) {
        const curl_socket_t fd = events[i].data.fd;
        if (auto watched = watched_.find(fd); watched != watched_.end() && !watched->second.curlWants) {
            // An idle pooled connection (closed by the peer, say): curl looks at it when it
            // takes the connection again, so it leaves the set until then.
            watched_.erase(watched);
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
            continue;
        }
        int mask = 0;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) {
            mask |= CURL_CSELECT_IN;
        }
        if (events[i].events & EPOLLOUT) {
            mask |= CURL_CSELECT_OUT;
        }
        if (events[i].events & EPOLLERR) {
            mask |= CURL_CSELECT_ERR;
        }
        int running = 0;
        curl_multi_socket_action(multi_, fd, mask, &running);
    }
    drainMessages();
    // A socket curl left readable stays ready in the set (level-triggered), so the set's descriptor
    // is still readable, and a wait started on a readable descriptor completes at once (Asio
    // re-registers the descriptor for each wait it starts): waiting again is enough.
    waitForSockets();
}

void URLSessionEngine::drainMessages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        URLTaskState* state = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &state);
        const CURLcode result = message->data.result;
        if (state) {
            finishTransfer(*state, result);
        }
    }
}

void URLSessionEngine::finishTransfer(URLTaskState& state, CURLcode result) {
    const bool cancelled = state.challengeCancelled || state.cancelledByDelegate;
    // A redirect's body is never read: the write callback stops the transfer at its first byte.
    if (!cancelled && state.redirectPending && (result == CURLE_OK || result == CURLE_WRITE_ERROR)) {
        auto error = followRedirect(state);
        if (!error) {
            return;
        }
        complete(state, error, metricsWanted(state) ? std::optional(metricsOf(state, result)) : std::nullopt);
        return;
    }
    auto metrics = metricsWanted(state) ? std::optional(metricsOf(state, result)) : std::nullopt;
    std::exception_ptr error;
    if (cancelled) {
        error = std::make_exception_ptr(URLError(URLError::cancelled));
    } else if (state.bodyTooLarge) {
        error = state.bodyTooLargeError();
    } else if (state.downloadWriteFailed) {
        error = std::make_exception_ptr(URLError(URLError::cannotWriteToFile));
    } else if (result != CURLE_OK) {
        error = std::make_exception_ptr(URLError(urlErrorCode(result)));
    } else if (!state.responseDelivered) {
        if (state.headStatus == 0) {
            error = std::make_exception_ptr(URLError(URLError::badServerResponse));
        } else if (!deliverResponse(state, headResponse(state))) {
            error = std::make_exception_ptr(URLError(URLError::cancelled));
        }
    }
    if (!error && state.kind == URLSessionTask::Kind::download && !state.downloadFile &&
        state.downloadPath.empty()) {
        // An empty body still makes a file.
        deliverData(state, {});
    }
    complete(state, error, std::move(metrics));
}

std::exception_ptr URLSessionEngine::followRedirect(URLTaskState& state) {
    auto failure = [](URLError::Code code, std::string description = {}) {
        return std::make_exception_ptr(URLError(code, std::move(description)));
    };
    char* location = nullptr;
    curl_easy_getinfo(state.easy, CURLINFO_REDIRECT_URL, &location);
    const auto target = location ? URL::fromString(location) : std::nullopt;
    if (!target) {
        return failure(URLError::badServerResponse, "The redirect names no usable location.");
    }
    if (++state.redirects > maximumRedirects) {
        return failure(URLError::httpTooManyRedirects);
    }
    const URLRequest& from = state.currentRequest();
    const auto scheme = target->scheme();
    if (scheme != "https" && scheme != "http") {
        return failure(URLError::unsupportedURL);
    }
    // What was asked over TLS is never asked again in clear, nor its body sent in clear.
    if (from.url->scheme() == "https" && scheme != "https") {
        return failure(URLError::appTransportSecurityRequiresSecureConnection,
                       "A redirect from https to " + scheme + " is refused.");
    }
    URLRequest next = from;
    next.url = *target;
    const int status = state.headStatus;
    // 303 asks for a GET; 301 and 302 turn a POST into a GET, as browsers do; 307 and 308 repeat
    // the request as it was.
    if ((status == 303 && from.httpMethod != "HEAD") ||
        ((status == 301 || status == 302) && from.httpMethod == "POST")) {
        next.httpMethod = "GET";
        next.httpBody.reset();
        state.bodyDropped = true;
        state.uploadBody.clear();
        for (const char* field : bodyHeaderFields) {
            next.allHTTPHeaderFields.erase(field);
        }
    }
    if (originOf(*from.url) != originOf(*target)) {
        std::erase_if(next.allHTTPHeaderFields,
                      [](const auto& field) { return !keptAcrossOrigins(field.first); });
    }
    state.redirected = std::move(next);
    releaseTransfer(state);
    state.headStatus = 0;
    state.headFields.clear();
    state.redirectPending = false;
    state.connectionAccepted = false;
    state.handshakeTrust.reset();
    state.lastUploadReported = 0;
    // The next hop starts from the event loop, not from inside this reading of curl's messages.
    onLoadingThread([weak = weak_from_this(), task = running_.at(&state)] {
        auto engine = weak.lock();
        auto& next = *task->state_;
        if (engine && engine->isRunning(next) && !next.easy) {
            engine->startTransfer(next);
        }
    });
    return nullptr;
}

bool URLSessionEngine::metricsWanted(const URLTaskState& state) {
    const auto delegate = state.currentDelegate();
    return delegate && delegate->respondsTo(TaskDelegateMessage::didFinishCollectingMetrics);
}

URLSessionTaskMetrics URLSessionEngine::metricsOf(URLTaskState& state, CURLcode) const {
    CURL* easy = state.easy;
    curl_off_t nameLookup = 0, connect = 0, appConnect = 0, preTransfer = 0, startTransfer = 0, total = 0;
    curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &nameLookup);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &appConnect);
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &preTransfer);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &startTransfer);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    long connects = 0, requestSize = 0, headerSize = 0, httpVersion = 0;
    curl_off_t uploaded = 0, downloaded = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerSize);
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &httpVersion);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);

    const Date start = state.fetchStart;
    auto at = [&start](curl_off_t microseconds) {
        return start.addingTimeInterval(static_cast<double>(microseconds) / 1e6);
    };
    URLSessionTaskTransactionMetrics transaction;
    transaction.fetchStartDate = start;
    transaction.isReusedConnection = connects == 0 && preTransfer > 0;
    if (!transaction.isReusedConnection) {
        transaction.domainLookupStartDate = start;
        if (nameLookup > 0) {
            transaction.domainLookupEndDate = at(nameLookup);
            transaction.connectStartDate = at(nameLookup);
        }
        if (connect > 0) {
            transaction.connectEndDate = at(connect);
            if (state.request.url && state.request.url->scheme() == "https") {
                transaction.secureConnectionStartDate = at(connect);
            }
        }
        if (appConnect > 0) {
            transaction.secureConnectionEndDate = at(appConnect);
        }
    }
    if (preTransfer > 0) {
        transaction.requestStartDate = at(preTransfer);
        if (requestSize > 0) {
            transaction.requestEndDate = at(preTransfer);
        }
    }
    if (startTransfer > 0 && headerSize > 0) {
        transaction.responseStartDate = at(startTransfer);
        transaction.responseEndDate = at(total);
    }
    switch (httpVersion) {
    case CURL_HTTP_VERSION_1_0:
        transaction.networkProtocolName = "http/1.0";
        break;
    case CURL_HTTP_VERSION_1_1:
        transaction.networkProtocolName = "http/1.1";
        break;
    case CURL_HTTP_VERSION_2_0:
        transaction.networkProtocolName = "h2";
        break;
    case CURL_HTTP_VERSION_3:
        transaction.networkProtocolName = "h3";
        break;
    default:
        break;
    }
    transaction.countOfRequestHeaderBytesSent = requestSize;
    transaction.countOfRequestBodyBytesSent = uploaded;
    transaction.countOfResponseHeaderBytesReceived = headerSize;
    transaction.countOfResponseBodyBytesReceived = downloaded;

    URLSessionTaskMetrics metrics;
    metrics.transactionMetrics.push_back(std::move(transaction));
    metrics.redirectCount = state.redirects;
    metrics.taskDuration = static_cast<double>(total) / 1e6;
    return metrics;
}

void URLSessionEngine::releaseTransfer(URLTaskState& state) {
    if (CURL* easy = std::exchange(state.easy, nullptr)) {
        curl_multi_remove_handle(multi_, easy);
        if (idleHandles_.size() >= maximumIdleHandles) {
            curl_easy_cleanup(easy);
        } else {
            if (state.easyCustomized) {
                // Method and body options differ from request to request: back to the defaults,
                // and the shared options set again.
                curl_easy_reset(easy);
                setSharedOptions(easy);
            } else if (state.headerList) {
                // The list is freed below.
                curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
            }
            idleHandles_.push_back(easy);
        }
        state.easyCustomized = false;
    }
    if (state.headerList) {
        curl_slist_free_all(state.headerList);
        state.headerList = nullptr;
    }
    if (state.uploadFile) {
        std::fclose(state.uploadFile);
        state.uploadFile = nullptr;
    }
}

void URLSessionEngine::closeConnections() {
    if (!multi_) {
        return;
    }
    for (auto& [state, task] : running_) {
        if (state->easy) {
            curl_multi_remove_handle(multi_, state->easy);
        }
    }
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    timer_.cancel();
    armedTimeout_.reset();
    wantedTimeout_.reset();
    watched_.clear();
    admitted_.clear();
    epollWatch_.reset();
    epollFd_ = -1;
}

size_t URLSessionEngine::headerCallback(char* buffer, size_t size, size_t count, void* opaque) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    const size_t length = size * count;
    std::string_view line(buffer, length);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        int status = 0;
        if (space != std::string_view::npos) {
            const auto digits = line.substr(space + 1, 3);
            std::from_chars(digits.data(), digits.data() + digits.size(), status);
        }
        state.headStatus = status;
        state.headFields.clear();
        state.redirectPending = false;
        return length;
    }
    const auto text = trimmed(line);
    if (text.empty()) {
        const int status = state.headStatus;
        const bool informational = status >= 100 && status < 200;
        state.redirectPending =
            (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
            state.headFields.count("Location");
        if (!informational && !state.redirectPending && !state.responseDelivered) {
            if (!state.engine->deliverResponse(state, state.engine->headResponse(state))) {
                return 0;
            }
        }
        return length;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    const auto name = trimmed(text.substr(0, colon));
    const auto value = trimmed(text.substr(colon + 1));
    auto [field, inserted] = state.headFields.try_emplace(std::string(name), value);
    if (!inserted) {
        field->second.append(", ").append(value);
    }
    return length;
}

size_t URLSessionEngine::writeCallback(char* buffer, size_t size, size_t count, void* opaque) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    const size_t length = size * count;
    auto& engine = *state.engine;
    if (state.redirectPending) {
        // The redirect's own body is nobody's: the transfer stops here and the next hop starts.
        return 0;
    }
    if (!state.responseDelivered && !engine.deliverResponse(state, engine.headResponse(state))) {
        return 0;
    }
    if (state.kind == URLSessionTask::Kind::download && !state.downloadFile && !state.downloadWriteFailed) {
        const char* directory = std::getenv("TMPDIR");
        std::string path = std::string(directory && *directory ? directory : "/tmp") + "/URLDownload-XXXXXX";
        const int fd = ::mkstemp(path.data());
        state.downloadFile = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!state.downloadFile) {
            state.downloadWriteFailed = true;
            return 0;
        }
        state.downloadPath = path;
    }
    // Handed on from curl's buffer: a copy is made only where a delegate or a stream keeps the bytes.
    return engine.deliverData(state, {reinterpret_cast<const std::uint8_t*>(buffer), length}) ? length : 0;
}

size_t URLSessionEngine::readCallback(char* buffer, size_t size, size_t count, void* opaque) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    const size_t read = std::fread(buffer, 1, size * count, state.uploadFile);
    if (read == 0 && std::ferror(state.uploadFile)) {
        return CURL_READFUNC_ABORT;
    }
    return read;
}

int URLSessionEngine::progressCallback(void* opaque, curl_off_t, curl_off_t, curl_off_t uploadTotal,
                                       curl_off_t uploaded) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    if (uploaded <= state.lastUploadReported) {
        return 0;
    }
    const auto sent = uploaded - state.lastUploadReported;
    state.lastUploadReported = uploaded;
    auto delegate = state.currentDelegate();
    auto task = state.task.lock();
    if (delegate && task && state.session && delegate->respondsTo(TaskDelegateMessage::didSendBodyData)) {
        delegate->didSendBodyData(*state.session, *task, sent, uploaded, uploadTotal);
    }
    return 0;
}

CURLcode URLSessionEngine::sslContextCallback(CURL*, void* sslContext, void* opaque) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    auto& state = *static_cast<URLTaskState*>(opaque);
    if (!prepareServerTrustEvaluation(context,
                                      state.engine->configuration().additionalTrustedCertificatesFile)) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set_cert_verify_callback(context, &URLSessionEngine::verifyCallback, opaque);
    return CURLE_OK;
}

int URLSessionEngine::verifyCallback(X509_STORE_CTX* context, void* opaque) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    // The host of the hop being connected.
    const std::string host = serverTrustHost(*state.currentRequest().url);
    auto trust = evaluateServerTrust(context, host);
    const auto verdict = answerChallenge(state, host, trust);
    if (verdict == ServerTrustVerdict::accepted) {
        // One TLS handshake per transfer: the connection it made is the one the hop rides, and
        // the pool learns its trust once curl names the connection (prerequestCallback).
        state.connectionAccepted = true;
        state.handshakeTrust = std::move(trust);
    }
    return verifyCallbackResult(context, verdict);
}

ServerTrustVerdict URLSessionEngine::answerChallenge(URLTaskState& state, const std::string& host,
                                                     const std::shared_ptr<const ServerTrust>& trust) {
    auto disposition = AuthChallengeDisposition::performDefaultHandling;
    std::optional<URLCredential> credential;
    auto delegate = state.currentDelegate();
    auto task = state.task.lock();
    if (delegate && task && state.session && delegate->respondsTo(TaskDelegateMessage::didReceiveChallenge)) {
        std::tie(disposition, credential) =
            delegate->didReceiveChallenge(*state.session, *task, URLAuthenticationChallenge{{host, trust}});
    }
    if (disposition == AuthChallengeDisposition::cancelAuthenticationChallenge ||
        disposition == AuthChallengeDisposition::rejectProtectionSpace) {
        state.challengeCancelled = true;
    }
    return serverTrustVerdict(*trust, host, disposition, credential);
}

int URLSessionEngine::prerequestCallback(void* opaque, char* peerIP, char* localIP, int peerPort,
                                         int localPort) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    const auto& url = *state.currentRequest().url;
    if (url.scheme() != "https") {
        return CURL_PREREQFUNC_OK;
    }
    auto key = connectionKey(localIP ? localIP : "", localPort, peerIP ? peerIP : "", peerPort);
    auto& admitted = state.engine->admitted_;
    if (state.connectionAccepted) {
        // This hop's own handshake: its delegate was asked then. The connection keeps the trust
        // that admitted it, for the requests that reuse it.
        if (state.handshakeTrust) {
            admitted.insert_or_assign(std::move(key), std::move(state.handshakeTrust));
        }
        return CURL_PREREQFUNC_OK;
    }
    // A pooled connection: the request's delegate judges the trust that admitted it.
    const auto found = admitted.find(key);
    if (found == admitted.end()) {
        return CURL_PREREQFUNC_ABORT;
    }
    const auto trust = found->second;
    if (answerChallenge(state, serverTrustHost(url), trust) != ServerTrustVerdict::accepted) {
        return CURL_PREREQFUNC_ABORT;
    }
    state.connectionAccepted = true;
    return CURL_PREREQFUNC_OK;
}

} // namespace detail

// MARK: - Tasks

URLSessionTask::~URLSessionTask() = default;

URLSessionTask::Kind URLSessionTask::kind() const {
    return state_->kind;
}
const URLRequest& URLSessionTask::originalRequest() const {
    return state_->request;
}
std::uint64_t URLSessionTask::taskIdentifier() const {
    return state_->identifier;
}
URLSessionTask::State URLSessionTask::state() const {
    std::lock_guard lock(state_->mutex);
    return state_->state;
}
URLResponsePtr URLSessionTask::response() const {
    std::lock_guard lock(state_->mutex);
    return state_->response;
}
void URLSessionTask::setDelegate(std::shared_ptr<URLSessionTaskDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}
std::shared_ptr<URLSessionTaskDelegate> URLSessionTask::delegate() const {
    return state_->currentDelegate();
}

void URLSessionTask::resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->state != State::suspended) {
            return;
        }
        state_->state = State::running;
    }
    detail::onLoadingThread([task = shared_from_this()] { task->state_->engine->start(task); });
}

void URLSessionTask::cancel() {
    State previous;
    {
        std::lock_guard lock(state_->mutex);
        previous = state_->state;
        if (previous == State::completed || previous == State::canceling) {
            return;
        }
        state_->state = State::canceling;
    }
    detail::onLoadingThread([task = shared_from_this(), previous] {
        if (previous == State::suspended) {
            task->state_->engine->start(task); // completes at once as cancelled
        } else {
            task->state_->engine->cancel(*task->state_);
        }
    });
}

Awaitable<std::optional<std::uint8_t>> URLSessionAsyncBytes::Iterator::next() {
    while (position_ >= current_.size()) {
        auto chunk = co_await chunks_.next();
        if (!chunk) {
            co_return std::nullopt;
        }
        current_ = std::move(*chunk);
        position_ = 0;
    }
    co_return current_[position_++];
}

// MARK: - Session

URLSessionConfiguration URLSessionConfiguration::defaultConfiguration() {
    URLSessionConfiguration configuration;
    configuration.protocolClasses = std::vector<URLProtocolClassRef>{URLProtocolClass::http()};
    configuration.urlCache = URLCache::shared();
    return configuration;
}

URLSession::URLSession(URLSessionConfiguration configuration)
    : configuration_(configuration), engine_(detail::makeEngine(std::move(configuration))) {}

URLSession::~URLSession() = default;

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration) {
    return std::shared_ptr<URLSession>(new URLSession(std::move(configuration)));
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLSessionTask::Kind kind, URLRequest request) {
    auto state = std::make_shared<detail::URLTaskState>(kind, std::move(request), engine_);
    state->owner = weak_from_this();
    return std::shared_ptr<URLSessionTask>(new URLSessionTask(std::move(state)));
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request) {
    return makeTask(URLSessionTask::Kind::data, std::move(request));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, Data body) {
    auto task = makeTask(URLSessionTask::Kind::upload, std::move(request));
    task->state_->uploadBody = std::move(body);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, URL fileURL) {
    auto task = makeTask(URLSessionTask::Kind::upload, std::move(request));
    task->state_->uploadFilePath = fileURL.path();
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::downloadTask(URLRequest request) {
    return makeTask(URLSessionTask::Kind::download, std::move(request));
}

struct URLSession::Outcome {
    std::mutex mutex;
    Data body;
    std::exception_ptr error;
    std::optional<URL> location;
    URLResponsePtr response;
    // The parked caller, until the task completes.
    std::optional<Resumption> waiter;
};

Awaitable<std::shared_ptr<URLSession::Outcome>>
URLSession::runToCompletion(std::shared_ptr<URLSessionTask> task,
                            std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome = std::make_shared<Outcome>();
    task->setDelegate(std::move(delegate));
    task->state_->onData = [outcome](std::span<const std::uint8_t> data) {
        std::lock_guard lock(outcome->mutex);
        outcome->body.insert(outcome->body.end(), data.begin(), data.end());
    };
    task->state_->onComplete = [outcome](std::exception_ptr error, const std::optional<URL>& location) {
        std::optional<Resumption> parked;
        {
            std::lock_guard lock(outcome->mutex);
            outcome->error = error;
            outcome->location = location;
            parked = std::exchange(outcome->waiter, std::nullopt);
        }
        if (parked) {
            parked->resume();
        }
    };
    auto park = [task, outcome](const Resumption& resumption) {
        {
            std::lock_guard lock(outcome->mutex);
            outcome->waiter = resumption;
        }
        task->resume();
    };
    // The load's own end wakes the caller; cancelling only ends the load early.
    std::function<void(const Resumption&)> onCancel = [task](const Resumption&) { task->cancel(); };
    co_await suspend(std::move(park), std::move(onCancel));
    std::lock_guard lock(outcome->mutex);
    outcome->response = task->response();
    if (!outcome->error && !outcome->response) {
        outcome->error = std::make_exception_ptr(URLError(URLError::badServerResponse));
    }
    co_return outcome;
}

Awaitable<URLSession::DataResult> URLSession::data(URLRequest request,
                                                   std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome = co_await runToCompletion(dataTask(std::move(request)), std::move(delegate));
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return DataResult{std::move(outcome->body), outcome->response};
}

Awaitable<URLSession::DataResult> URLSession::upload(URLRequest request, Data body,
                                                     std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome =
        co_await runToCompletion(uploadTask(std::move(request), std::move(body)), std::move(delegate));
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return DataResult{std::move(outcome->body), outcome->response};
}

Awaitable<URLSession::DataResult> URLSession::upload(URLRequest request, URL fileURL,
                                                     std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome =
        co_await runToCompletion(uploadTask(std::move(request), std::move(fileURL)), std::move(delegate));
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return DataResult{std::move(outcome->body), outcome->response};
}

Awaitable<std::pair<URL, URLResponsePtr>>
URLSession::download(URLRequest request, std::shared_ptr<URLSessionTaskDelegate> delegate) {
    auto outcome = co_await runToCompletion(downloadTask(std::move(request)), std::move(delegate));
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return std::pair{*outcome->location, outcome->response};
}

Awaitable<std::pair<URLSessionAsyncBytes, URLResponsePtr>>
URLSession::bytes(URLRequest request, std::shared_ptr<URLSessionTaskDelegate> delegate) {
    struct Head {
        URLResponsePtr response;
        std::exception_ptr error;
        bool decided = false;
        std::optional<Resumption> waiter;
    };
    auto head = std::make_shared<Locked<Head>>();
    auto decide = [head](URLResponsePtr response, std::exception_ptr error) {
        auto parked = head->withLock([&](Head& h) -> std::optional<Resumption> {
            if (h.decided) {
                return std::nullopt;
            }
            h.decided = true;
            h.response = std::move(response);
            h.error = std::move(error);
            return std::exchange(h.waiter, std::nullopt);
        });
        if (parked) {
            parked->resume();
        }
    };
    auto task = dataTask(std::move(request));
    task->setDelegate(std::move(delegate));
    auto [chunks, continuation] = AsyncStream<Data>::makeStream();
    std::weak_ptr<URLSessionTask> weakTask = task;
    continuation.setOnTermination([weakTask](AsyncStream<Data>::Termination why) {
        if (why == AsyncStream<Data>::Termination::cancelled) {
            if (auto alive = weakTask.lock()) {
                alive->cancel();
            }
        }
    });
    task->state_->onResponse = [decide](const URLResponsePtr& response) { decide(response, nullptr); };
    task->state_->onData = [continuation](std::span<const std::uint8_t> data) {
        continuation.yield(Data(data.begin(), data.end()));
    };
    task->state_->onComplete = [decide, continuation](std::exception_ptr error, const std::optional<URL>&) {
        decide(nullptr, error ? error : std::make_exception_ptr(URLError(URLError::badServerResponse)));
        continuation.finish(error);
    };
    auto park = [task, head](const Resumption& resumption) {
        const bool decided = head->withLock([&](Head& h) {
            if (!h.decided) {
                h.waiter = resumption;
            }
            return h.decided;
        });
        if (decided) {
            resumption.resume();
        } else {
            task->resume();
        }
    };
    std::function<void(const Resumption&)> onCancel = [task](const Resumption&) { task->cancel(); };
    co_await suspend(std::move(park), std::move(onCancel));
    auto [response, error] = head->withLock([](Head& h) { return std::pair{h.response, h.error}; });
    if (error) {
        std::rethrow_exception(error);
    }
    co_return std::pair{URLSessionAsyncBytes(std::move(chunks)), response};
}

void URLSession::finishTasksAndInvalidate() {
    detail::onLoadingThread([engine = engine_] { engine->finishTasksAndInvalidate(); });
}

void URLSession::invalidateAndCancel() {
    detail::onLoadingThread([engine = engine_] { engine->invalidateAndCancel(); });
}

std::size_t URLSession::runningTaskCount() const {
    return engine_->runningCount();
}

} // namespace platform
