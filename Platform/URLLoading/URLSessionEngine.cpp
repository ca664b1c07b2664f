// The loading thread and a session's engine: starting, cancelling and completing tasks, curl's
// handles, the end of a transfer and the URL protocols' reports. Everything here runs on the
// loading thread (URLSessionEngine.h says what else guards what).

#include "Platform/URLLoading/URLSessionEngine.h"

namespace platform {
namespace detail {

namespace {

// The request's "Content-Length" when it is a plain decimal count.
std::optional<std::int64_t> statedContentLength(const URLRequest& request) {
    const auto text = request.value("Content-Length");
    if (!text || text->empty() || text->size() > 18 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(*text);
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

} // namespace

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

namespace {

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
        LockGuard lock(state.mutex);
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
    // curl sends header fields as they are: a line break would end the field and start another
    // one (or the body) of the caller's text.
    const bool injects = std::any_of(state.request.allHTTPHeaderFields.begin(),
                                     state.request.allHTTPHeaderFields.end(), [](const auto& field) {
                                         const auto unsafe = std::string_view("\r\n\0", 3);
                                         return field.first.find_first_of(unsafe) != std::string::npos ||
                                                field.second.find_first_of(unsafe) != std::string::npos;
                                     });
    if (injects) {
        complete(state,
                 std::make_exception_ptr(
                     URLError(URLError::badURL, "A header field holds a line break or a NUL character.")),
                 std::nullopt);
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
    const bool streamBody = !fileBody && !dataBody && !state.bodyDropped && request.httpBodyStream;
    state.easyCustomized = fileBody || dataBody || streamBody || request.httpMethod != "GET";
    bool hasBody = false;
    if (streamBody) {
        state.uploadStream = request.httpBodyStream;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &URLSessionEngine::readCallback);
        curl_easy_setopt(easy, CURLOPT_READDATA, &state);
        // A length the caller states goes out as it is; without one the body is sent in chunks.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(statedContentLength(request).value_or(-1)));
        hasBody = true;
    } else if (fileBody) {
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
        // "Name:" alone tells curl to leave the field out; "Name;" sends it with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        state.headerList = curl_slist_append(state.headerList, line.c_str());
    }
    if (configuration_.httpCookieStorage && !request.allHTTPHeaderFields.count("Cookie")) {
        const auto cookies = configuration_.httpCookieStorage->cookies(*request.url);
        if (!cookies.empty()) {
            state.headerList =
                curl_slist_append(state.headerList, ("Cookie: " + HTTPCookie::cookieHeader(cookies)).c_str());
        }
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
        LockGuard lock(state.mutex);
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
            const auto response = state.currentResponse();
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
        LockGuard lock(state.mutex);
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
    state.uploadStream.reset();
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

} // namespace detail
} // namespace platform
