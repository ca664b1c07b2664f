// One transfer's callbacks on the loading thread: the head, the body, the upload, progress,
// redirects and metrics, and the TLS and connection checks that ask the task's delegate about a
// server's trust (URLSessionEngine.h says what guards what).

#include "Platform/URLLoading/URLSessionEngine.h"

namespace platform {
namespace detail {

// Names a connection by its two ends, such as "A:50000>B:443" for local address A and peer B. The
// trust in `admitted_` is stored under this key: prerequestCallback builds it from the addresses
// curl reports, closeSocketCallback from the socket itself. Both have to give the same text, or
// closing a connection would leave its trust behind.
std::string connectionKey(std::string_view localIP, long localPort, std::string_view peerIP, long peerPort) {
    return std::string(localIP) + ":" + std::to_string(localPort) + ">" + std::string(peerIP) + ":" +
           std::to_string(peerPort);
}

namespace {

// The result is a view into the caller's bytes and lives no longer than they do. The "\r\n" that
// ends a head comes back empty, which is how headerCallback recognises it.
std::string_view trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    auto end = text.find_last_not_of(" \t\r\n");
    // For " a b\r\n" the first kept index is 1 and the last is 3, so the length is 3 - 1 + 1 = 3.
    return text.substr(begin, end - begin + 1);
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
    // Scheme and host compare without regard to case, so both are lowered before the texts are
    // compared.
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
    // Two names are equal when neither sorts before the other, which makes "user-agent" match
    // "User-Agent".
    return std::any_of(kept.begin(), kept.end(), [name](std::string_view k) {
        return !CaseInsensitiveLess()(k, name) && !CaseInsensitiveLess()(name, k);
    });
}

// The header fields that describe a request body, dropped with the body.
constexpr std::array<const char*, 5> bodyHeaderFields = {
    "Content-Encoding", "Content-Language", "Content-Location", "Content-Length", "Content-Type"};

} // namespace

// Prepares the next hop of a redirect and posts its start. A null result means the hop is on its
// way; otherwise the result is the error to end the task with, returned before releaseTransfer so
// that the finished hop's handle is still in place.
std::exception_ptr URLSessionEngine::followRedirect(URLTaskState& state) {
    auto failure = [](URLError::Code code, std::string description = {}) {
        return std::make_exception_ptr(URLError(code, std::move(description)));
    };
    char* location = nullptr;
    // curl gives the target as an absolute URL, with a relative Location already resolved. The
    // string belongs to the easy handle, so it is read before the handle is released.
    curl_easy_getinfo(state.easy, CURLINFO_REDIRECT_URL, &location);
    const auto target = location ? URL::fromString(location) : std::nullopt;
    if (!target) {
        return failure(URLError::badServerResponse, "The redirect names no usable location.");
    }
    // The count goes up before the test: the 16th redirect gives 16 > 16 and is followed, the 17th
    // gives 17 > 16 and fails.
    if (++state.redirects > maximumRedirects) {
        return failure(URLError::httpTooManyRedirects);
    }
    // `from` may refer to the request of an earlier redirect held in the state, so its last use
    // has to come before `state.redirected` is replaced.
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
        // A PUT or DELETE answered by 303 also becomes a GET, while a PUT answered by 301 or 302
        // keeps its method and body. HEAD stays HEAD for all of these statuses.
        next.httpMethod = "GET";
        next.httpBody.reset();
        next.httpBodyStream.reset();
        // Nothing below resets this flag, so it still holds when a further redirect follows.
        state.bodyDropped = true;
        state.uploadBody.clear();
        for (const char* field : bodyHeaderFields) {
            next.allHTTPHeaderFields.erase(field);
        }
    }
    // A stream's bytes went out with the first hop and cannot be read again.
    if (next.httpBodyStream && !next.httpBody && !state.bodyDropped) {
        return failure(URLError::requestBodyStreamExhausted);
    }
    // The comparison is with the previous hop, not the first request. Since `next` is copied from
    // that hop, fields dropped here do not come back when a later redirect returns to the first
    // origin.
    if (originOf(*from.url) != originOf(*target)) {
        std::erase_if(next.allHTTPHeaderFields,
                      [](const auto& field) { return !keptAcrossOrigins(field.first); });
    }
    state.redirected = std::move(next);
    releaseTransfer(state);
    // What belonged to the finished hop is cleared before the next one starts.
    // `connectionAccepted` matters most: left set, prerequestCallback would take a pooled
    // connection for one whose handshake had already been answered. `lastUploadReported` returns
    // to zero because the next transfer counts its upload from zero, and progressCallback ignores
    // counts that are not above the last one.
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
        // The task may have ended, or been given a handle, between the post and this call, so both
        // are checked again here.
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

// Reads curl's figures from the easy handle, so it has to run before the handle is released. A
// timing of zero means the stage was not reached, and its date stays empty.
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
    // curl's timings are microseconds from the start of the transfer, not lengths of single
    // stages, so each is added to the start alone: a connect time of 30000 gives a date 0.03
    // seconds after it.
    auto at = [&start](curl_off_t microseconds) {
        return start.addingTimeInterval(static_cast<double>(microseconds) / 1e6);
    };
    URLSessionTaskTransactionMetrics transaction;
    transaction.fetchStartDate = start;
    // Zero new connections is not enough to mean reuse, since a transfer that failed before
    // connecting also has none. A pretransfer time shows that it had a connection to send on.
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
            // The request's end gets the same moment as its start: none of the timings read here
            // marks when the last byte went out.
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
    // Any other value, such as the zero curl gives when no version is known, leaves the protocol
    // name empty.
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

// curl passes one header line per call, without a terminating null. A status line starts a head,
// the lines after it collect fields, and a blank line settles what the head means. One transfer
// can bring several heads, such as a 100 before a 200. Returning anything but `length` makes curl
// abort the transfer.
size_t URLSessionEngine::headerCallback(char* buffer, size_t size, size_t count, void* opaque) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    const size_t length = size * count;
    std::string_view line(buffer, length);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        int status = 0;
        if (space != std::string_view::npos) {
            // In "HTTP/1.1 404 Not Found" the space is at index 8 and the three characters after
            // it are "404". When there is no number to read, the status stays 0.
            const auto digits = line.substr(space + 1, 3);
            std::from_chars(digits.data(), digits.data() + digits.size(), status);
        }
        state.headStatus = status;
        // The fields of an earlier head, such as an informational one, must not mix with those of
        // the new one.
        state.headFields.clear();
        state.setCookieLines.clear();
        state.redirectPending = false;
        return length;
    }
    const auto text = trimmed(line);
    if (text.empty()) {
        const int status = state.headStatus;
        const bool informational = status >= 100 && status < 200;
        // This comes before the redirect is considered, so cookies set by a redirecting response
        // are stored too, under the URL of the hop that sent them. Those of an informational head
        // are dropped.
        if (!informational && !state.setCookieLines.empty() &&
            state.engine->configuration().httpCookieStorage) {
            state.engine->configuration().httpCookieStorage->setCookies(state.setCookieLines,
                                                                        *state.currentRequest().url);
        }
        state.setCookieLines.clear();
        // A redirect needs both the status and a Location: a 302 without one is delivered as an
        // ordinary response.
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
    // Cookie lines are also kept apart, because a cookie's Expires date contains a comma and the
    // joined value below could not be split reliably.
    if (!CaseInsensitiveLess()(name, "Set-Cookie") && !CaseInsensitiveLess()("Set-Cookie", name)) {
        state.setCookieLines.emplace_back(value);
    }
    auto [field, inserted] = state.headFields.try_emplace(std::string(name), value);
    if (!inserted) {
        // A repeated field is joined to the earlier value: "a" and then "b" gives "a, b".
        field->second.append(", ").append(value);
    }
    return length;
}

// Takes body bytes from curl. A return of 0 for a nonempty piece makes curl stop the transfer,
// which is how a pending redirect, a refused response and a failed file all end it.
size_t URLSessionEngine::writeCallback(char* buffer, size_t size, size_t count, void* opaque) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    const size_t length = size * count;
    auto& engine = *state.engine;
    if (state.redirectPending) {
        // The redirect's own body is nobody's: the transfer stops here and the next hop starts.
        return 0;
    }
    // The head's blank line normally delivers the response first. This check keeps body bytes from
    // reaching the task ahead of it.
    if (!state.responseDelivered && !engine.deliverResponse(state, engine.headResponse(state))) {
        return 0;
    }
    // The file is made when the first body bytes arrive, so a response without a body creates none
    // here. After a failure the flag prevents a second attempt.
    if (state.kind == URLSessionTask::Kind::download && !state.downloadFile && !state.downloadWriteFailed) {
        const char* directory = std::getenv("TMPDIR");
        std::string path = std::string(directory && *directory ? directory : "/tmp") + "/URLDownload-XXXXXX";
        // mkstemp replaces the trailing X characters in place, so `path` holds the real name only
        // after this call and is copied to the state later.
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

// Fills curl's buffer with the next part of the upload, from the stream if there is one, otherwise
// from the file. Zero tells curl that the body has ended, so a failure needs the abort value
// instead; a negative count cast to size_t would become a huge length.
size_t URLSessionEngine::readCallback(char* buffer, size_t size, size_t count, void* opaque) {
    auto& state = *static_cast<URLTaskState*>(opaque);
    if (state.uploadStream) {
        const auto read = state.uploadStream->read(
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer), size * count));
        return read < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(read);
    }
    const size_t read = std::fread(buffer, 1, size * count, state.uploadFile);
    // fread returns 0 both at the end of the file and on an error, and ferror tells them apart. If
    // an error follows some bytes, those bytes are handed over first and the next call reports the
    // error.
    if (read == 0 && std::ferror(state.uploadFile)) {
        return CURL_READFUNC_ABORT;
    }
    return read;
}

// curl calls this repeatedly, often with nothing new sent. Counts of 4096, 4096 and 10000 report
// 4096, nothing, and then 5904. Returning 0 lets the transfer go on.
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

// curl calls this with the TLS context before the handshake. It installs verifyCallback, which
// replaces OpenSSL's own chain verification, and passes the task's state along, so the state has
// to outlive the handshake. An error return stops the connection before any handshake takes place.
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

// OpenSSL calls this during the handshake for the server's certificate chain. A resumed use of a
// pooled connection has no handshake and does not come here; prerequestCallback puts the question
// then.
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

// Asks the delegate about a server's trust, both for a new handshake and for a pooled connection.
// Without a delegate that responds, or once the task or session is gone, default handling applies.
// The delegate's answer is an input to serverTrustVerdict, which makes the decision.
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
        // Recorded so that the failure that follows can be told apart from one the delegate did
        // not ask for.
        state.challengeCancelled = true;
    }
    return serverTrustVerdict(*trust, host, disposition, credential);
}

// curl calls this once a connection is ready and before the request is sent on it, for new and
// reused connections alike, so an abort here keeps the request from going out.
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
            // An older entry under the same key is replaced, since a closed connection's ports can
            // be used again. The trust is moved out, which leaves `handshakeTrust` empty.
            admitted.insert_or_assign(std::move(key), std::move(state.handshakeTrust));
        }
        return CURL_PREREQFUNC_OK;
    }
    // A pooled connection: the request's delegate judges the trust that admitted it.
    const auto found = admitted.find(key);
    if (found == admitted.end()) {
        // With no recorded trust there is nothing for the delegate to judge, so the request is not
        // sent.
        return CURL_PREREQFUNC_ABORT;
    }
    // This copy of the pointer keeps the trust alive while the delegate answers, even if the map's
    // entry goes away meanwhile.
    const auto trust = found->second;
    if (answerChallenge(state, serverTrustHost(url), trust) != ServerTrustVerdict::accepted) {
        return CURL_PREREQFUNC_ABORT;
    }
    state.connectionAccepted = true;
    return CURL_PREREQFUNC_OK;
}

} // namespace detail
} // namespace platform
