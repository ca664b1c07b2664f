#pragma once

// The machinery behind `URLSession`, shared by its sources:
//   URLSession.cpp           the public face: sessions and tasks;
//   URLSessionEngine.cpp     the loading thread, starting, cancelling and completing tasks, curl's
//                            handles and the URL protocols' reports;
//   URLSessionEventLoop.cpp  the sockets and the timer curl asks the loading thread to watch;
//   URLSessionTransfer.cpp   one transfer's callbacks: head, body, upload, progress, redirects,
//                            metrics, and the TLS and connection checks.
//
// Who guards what: a session's `URLSessionEngine` and every field of a task's `URLTaskState`
// under "Loading thread" are touched only on the loading thread (`isOnURLLoadingThread()`); the
// engine's last reference deletes it there. `URLTaskState::mutex` guards the task's state,
// response and delegate, which callers read from any thread. The callbacks, the owner and the
// upload file are set before `resume()` hands the task to the loading thread and are touched only
// there afterwards; the body bound is set there when the task starts. `runningCount_` is an
// atomic that `URLSession::runningTaskCount()` reads from any thread.

#include "Platform/Concurrency/ProcessLoop.h"
#include "Platform/Concurrency/Suspension.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/URLLoading/URLLoadingThread.h"
#include "Platform/URLLoading/URLSession.h"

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

inline std::atomic<std::uint64_t> nextTaskIdentifier{1};

// One connection: "local address:port>peer address:port", as curl names it to the pre-request
// callback.
std::string connectionKey(std::string_view localIP, long localPort, std::string_view peerIP, long peerPort);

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

    mutable Mutex mutex;
    URLSessionTask::State state FERNE_GUARDED_BY(mutex) = URLSessionTask::State::suspended;
    URLResponsePtr response FERNE_GUARDED_BY(mutex);
    std::shared_ptr<URLSessionTaskDelegate> delegate FERNE_GUARDED_BY(mutex);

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
    // The head's "Set-Cookie" fields one by one: joined with ", " they could not be told apart.
    std::vector<std::string> setCookieLines;
    bool responseDelivered = false;
    bool challengeCancelled = false;
    bool cancelledByDelegate = false;
    Data uploadBody;
    std::FILE* uploadFile = nullptr;
    // The request's body stream while its transfer runs.
    std::shared_ptr<InputStream> uploadStream;
    std::FILE* downloadFile = nullptr;
    std::string downloadPath;
    bool downloadWriteFailed = false;
    std::int64_t bytesWritten = 0;
    std::int64_t lastUploadReported = 0;
    Date fetchStart;
    std::shared_ptr<URLProtocol> protocol;
    std::shared_ptr<URLProtocolClient> protocolClient;

    std::shared_ptr<URLSessionTaskDelegate> currentDelegate() const {
        LockGuard lock(mutex);
        return delegate;
    }
    URLResponsePtr currentResponse() const {
        LockGuard lock(mutex);
        return response;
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

template <typename F>
void onLoadingThread(F&& work) {
    boost::asio::post(urlLoadingContext(), std::forward<F>(work));
}

/// A session's engine, deleted on the loading thread wherever its last reference goes.
std::shared_ptr<URLSessionEngine> makeEngine(URLSessionConfiguration configuration);

} // namespace detail
} // namespace platform
