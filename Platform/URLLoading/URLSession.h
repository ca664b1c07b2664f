#pragma once

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Mutex.h"
#include "Platform/Foundation/ThreadSafety.h"
#include "Platform/URLLoading/HTTPCookieStorage.h"
#include "Platform/URLLoading/URLProtocol.h"
#include "Platform/URLLoading/URLRequest.h"
#include "Platform/URLLoading/URLSessionDelegate.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

/// The response cache of URL sessions: its capacities. Sessions share a cache through their
/// configurations; no response is stored in it.
class URLCache {
public:
    URLCache(std::size_t memoryCapacity, std::size_t diskCapacity)
        : memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity) {}

    /// The process-wide cache, made on first use with 512 KiB in memory and 10 MiB on disk.
    static const std::shared_ptr<URLCache>& shared();

    std::size_t memoryCapacity() const;
    std::size_t diskCapacity() const;
    void setMemoryCapacity(std::size_t bytes);
    void setDiskCapacity(std::size_t bytes);

private:
    mutable Mutex mutex_;
    std::size_t memoryCapacity_ FERNE_GUARDED_BY(mutex_);
    std::size_t diskCapacity_ FERNE_GUARDED_BY(mutex_);
};

/// What a session is made with.
struct URLSessionConfiguration {
    /// A new configuration with the built-in protocols and the shared cache.
    static URLSessionConfiguration defaultConfiguration();

    /// The URL protocols asked, in order, which one loads a request; the built-in HTTP protocol
    /// loads through the session's own transfer engine. Without a list only that one is asked.
    std::optional<std::vector<URLProtocolClassRef>> protocolClasses;
    std::shared_ptr<URLCache> urlCache;
    /// Where the session's cookies live; without one the session sends and keeps none. The default
    /// configuration has the process-wide storage.
    std::shared_ptr<HTTPCookieStorage> httpCookieStorage;
    /// Seconds a task may take in all before it fails with `timedOut`.
    double timeoutIntervalForResource = 7 * 24 * 3600;
    /// Seconds without progress before a request fails with `timedOut`; the request's own
    /// `timeoutInterval` applies when it is shorter.
    double timeoutIntervalForRequest = 60;
    /// Without connectivity, tasks wait instead of failing at once. This transport has no
    /// reachability monitor: a task that cannot connect fails as it would without the setting.
    bool waitsForConnectivity = false;
    /// The most bytes of response body (after content decoding) a task takes when its request
    /// names no bound of its own; downloads, which go to a file, take no bound from here.
    std::uint64_t maximumBodySize = 16u << 20;
    /// PEM file of further trust anchors added to the system's; server certificates are always
    /// verified (chain, validity and host name).
    std::optional<std::string> additionalTrustedCertificatesFile;
};

class URLSessionTask;
class URLSessionWebSocketTask;
namespace detail {
class URLSessionEngine;
struct URLTaskState;
} // namespace detail

/// One load: a data, upload or download task of a session. Made suspended; `resume()` starts it.
/// Every delegate message of the task arrives on the session's loading thread.
class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    enum class Kind { data, upload, download };
    enum class State { suspended, running, canceling, completed };

    URLSessionTask(const URLSessionTask&) = delete;
    URLSessionTask& operator=(const URLSessionTask&) = delete;
    ~URLSessionTask();

    Kind kind() const;
    const URLRequest& originalRequest() const;
    std::uint64_t taskIdentifier() const;
    State state() const;
    /// The response head, once it arrived.
    URLResponsePtr response() const;

    /// The task's own delegate; set it before `resume()`.
    void setDelegate(std::shared_ptr<URLSessionTaskDelegate> delegate);
    std::shared_ptr<URLSessionTaskDelegate> delegate() const;

    /// Starts the task; later calls do nothing.
    void resume();
    /// Ends the task with `URLError::cancelled` unless it has completed; callable from any thread.
    void cancel();

private:
    friend class URLSession;
    friend class detail::URLSessionEngine;
    explicit URLSessionTask(std::shared_ptr<detail::URLTaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::URLTaskState> state_;
};

/// The bytes of a response body as an asynchronous sequence of single bytes. Dropping it, or
/// cancelling the task that reads it, cancels the load.
class URLSessionAsyncBytes {
public:
    class Iterator {
    public:
        Awaitable<std::optional<std::uint8_t>> next();

    private:
        friend class URLSessionAsyncBytes;
        explicit Iterator(AsyncStream<Data>::Iterator chunks) : chunks_(std::move(chunks)) {}
        AsyncStream<Data>::Iterator chunks_;
        Data current_;
        std::size_t position_ = 0;
    };

    explicit URLSessionAsyncBytes(AsyncStream<Data> chunks) : chunks_(std::move(chunks)) {}
    Iterator makeAsyncIterator() const { return Iterator(chunks_.makeAsyncIterator()); }

private:
    AsyncStream<Data> chunks_;
};

/// A URL session: a configuration, a pool of connections of its own and the tasks loading on it.
/// HTTP(S) goes through one libcurl multi handle per session, driven by its socket interface from
/// the process's URL-loading thread (an Asio event loop of its own); no thread per request, no
/// polling. TLS always verifies the peer and its host name; a task delegate is asked on every
/// handshake (a server-trust challenge) before a request is sent, and again over the trust that
/// admitted a pooled connection before its request rides it. Redirects are followed by the session
/// (never from https to anything else; another origin gets no credentials) and response bodies are
/// bounded: docs/transport.md. A header field whose name or value holds CR, LF or NUL fails its
/// task with `badURL` before anything is sent.
class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration);
    ~URLSession();

    const URLSessionConfiguration& configuration() const { return configuration_; }
    bool hasDelegate() const { return false; }

    std::shared_ptr<URLSessionTask> dataTask(URLRequest request);
    std::shared_ptr<URLSessionTask> uploadTask(URLRequest request, Data body);
    std::shared_ptr<URLSessionTask> uploadTask(URLRequest request, URL fileURL);
    std::shared_ptr<URLSessionTask> downloadTask(URLRequest request);
    /// A WebSocket task for `request`, suspended: the session's configuration gives its trust
    /// anchors and handshake time-out. It keeps the session while it runs; the session's other
    /// calls do not reach it (URLSessionWebSocketTask.h).
    std::shared_ptr<URLSessionWebSocketTask> webSocketTask(URLRequest request);

    // The asynchronous calls: each starts a task with `delegate` as its delegate and ends with the
    // task. Cancelling the calling task cancels the load, which then fails with `URLError::cancelled`.
    using DataResult = std::pair<Data, URLResponsePtr>;
    Awaitable<DataResult> data(URLRequest request,
                               std::shared_ptr<URLSessionTaskDelegate> delegate = nullptr);
    Awaitable<DataResult> upload(URLRequest request, Data body,
                                 std::shared_ptr<URLSessionTaskDelegate> delegate = nullptr);
    Awaitable<DataResult> upload(URLRequest request, URL fileURL,
                                 std::shared_ptr<URLSessionTaskDelegate> delegate = nullptr);
    /// The body in a new temporary file of the caller's, and the response.
    Awaitable<std::pair<URL, URLResponsePtr>>
    download(URLRequest request, std::shared_ptr<URLSessionTaskDelegate> delegate = nullptr);
    /// Returns at the response head; the body follows on the byte sequence.
    Awaitable<std::pair<URLSessionAsyncBytes, URLResponsePtr>>
    bytes(URLRequest request, std::shared_ptr<URLSessionTaskDelegate> delegate = nullptr);

    /// Lets the running tasks end, then closes the session's connections; new tasks fail with
    /// `URLError::cancelled`.
    void finishTasksAndInvalidate();
    /// Cancels the running tasks and closes the connections.
    void invalidateAndCancel();
    /// Tasks started and not yet completed.
    std::size_t runningTaskCount() const;

private:
    explicit URLSession(URLSessionConfiguration configuration);
    struct Outcome;
    std::shared_ptr<URLSessionTask> makeTask(URLSessionTask::Kind kind, URLRequest request);
    /// Runs `task` to its end, gathering its body; the awaiting task's cancellation cancels it.
    static Awaitable<std::shared_ptr<Outcome>>
    runToCompletion(std::shared_ptr<URLSessionTask> task, std::shared_ptr<URLSessionTaskDelegate> delegate);

    URLSessionConfiguration configuration_;
    std::shared_ptr<detail::URLSessionEngine> engine_;
};

} // namespace platform
