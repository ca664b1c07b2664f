// The WebSocket task of URL sessions, on Boost.Beast over Asio and OpenSSL. Every Beast call of the
// tree is in this file.

#include "Platform/URLLoading/URLSessionWebSocketTask.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/URLLoading/GatheringStream.h"
#include "Platform/URLLoading/URLLoadingThread.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The close handshake the task starts waits this long for the peer's answer before it drops the
// connection.
constexpr std::chrono::seconds closeHandshakeTimeout{5};

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The URL as error texts show it: without its query, which may carry credentials.
std::string displayURL(const URL& url) {
    auto parsed = boost::urls::parse_uri_reference(url.absoluteString());
    if (!parsed) {
        return url.absoluteString();
    }
    boost::urls::url copy(*parsed);
    copy.remove_query();
    return std::string(copy.buffer());
}

// Fields of the opening handshake that Beast writes itself; the request's own values would
// contradict them.
bool isHandshakeField(const std::string& name) {
    const auto lower = lowercased(name);
    return lower == "host" || lower == "upgrade" || lower == "connection" ||
           lower.rfind("sec-websocket-", 0) == 0;
}

std::chrono::milliseconds handshakeTimeout(const URLRequest& request,
                                           const URLSessionConfiguration& configuration) {
    double seconds = std::min(request.timeoutInterval, configuration.timeoutIntervalForRequest);
    if (!(seconds > 0)) {
        seconds = 60;
    }
    seconds = std::min(seconds, 24.0 * 3600);
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(seconds * 1000)));
}

using Stream = websocket::stream<beast::ssl_stream<detail::GatheringStream<beast::tcp_stream>>>;

class BeastWebSocketTask final : public URLSessionWebSocketTask {
public:
    BeastWebSocketTask(std::shared_ptr<URLSession> session, URLRequest request)
        : session_(std::move(session)), configuration_(session_->configuration()),
          request_(std::move(request)), resolver_(detail::urlLoadingContext()),
          sslContext_(asio::ssl::context::tls_client) {}

    const URLRequest& originalRequest() const override { return request_; }
    State state() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }
    URLResponsePtr response() const override {
        std::lock_guard lock(mutex_);
        return response_;
    }
    CloseCode closeCode() const override {
        std::lock_guard lock(mutex_);
        return closeCode_;
    }
    void setDelegate(std::shared_ptr<URLSessionWebSocketDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    void setMaximumMessageSize(std::int64_t bytes) override {
        if (bytes < 1) {
            return;
        }
        std::lock_guard lock(mutex_);
        maximumMessageSize_ = bytes;
    }
    std::int64_t maximumMessageSize() const override {
        std::lock_guard lock(mutex_);
        return maximumMessageSize_;
    }

    void resume() override {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::suspended) {
                return;
            }
            state_ = State::running;
        }
        onLoadingThread([](BeastWebSocketTask& task) { task.connect(); });
    }

    void receive(ReceiveCompletion completion) override {
        onLoadingThread([completion = std::move(completion)](BeastWebSocketTask& task) mutable {
            task.startReceive(std::move(completion));
        });
    }

    void send(Message message, Completion completion) override {
        submit(Outgoing{false, std::move(message), std::move(completion)});
    }

    void sendPing(Completion pongReceiveHandler) override {
        submit(Outgoing{true, {}, std::move(pongReceiveHandler)});
    }

    void cancel(CloseCode code, std::optional<Data> reason) override {
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::completed) {
                return;
            }
            state_ = State::canceling;
        }
        onLoadingThread([code, reason = std::move(reason)](BeastWebSocketTask& task) mutable {
            task.startCancel(code, std::move(reason));
        });
    }

private:
    // A message to send or a ping; `completion` is the send's completion or the pong handler.
    struct Outgoing {
        bool isPing;
        Message message;
        Completion completion;
    };

    template <typename F>
    void onLoadingThread(F work) {
        asio::post(detail::urlLoadingContext(),
                   [self = std::static_pointer_cast<BeastWebSocketTask>(shared_from_this()),
                    work = std::move(work)]() mutable { work(*self); });
    }

    std::shared_ptr<BeastWebSocketTask> self() {
        return std::static_pointer_cast<BeastWebSocketTask>(shared_from_this());
    }

    detail::GatheringStream<beast::tcp_stream>& gathering() { return stream_->next_layer().next_layer(); }

    std::shared_ptr<URLSessionWebSocketDelegate> currentDelegate() const {
        std::lock_guard lock(mutex_);
        return delegate_;
    }

    // MARK: Errors

    std::exception_ptr urlError(URLError::Code code, const std::string& what,
                                const beast::error_code& cause = {}) const {
        std::string text = what + ": " + shownURL_;
        if (cause) {
            text += " (" + cause.message() + ")";
        }
        return std::make_exception_ptr(URLError(code, text + "."));
    }
    std::exception_ptr cancelledError() const {
        return urlError(URLError::cancelled, "The WebSocket task was cancelled");
    }
    std::exception_ptr notConnectedError() const {
        return std::make_exception_ptr(PosixError(ENOTCONN, "WebSocket " + shownURL_));
    }
    // A read or write error of an open connection: a reset, broken pipe, end of stream or
    // truncated TLS stream (and whatever else ends it) is a lost connection.
    std::exception_ptr connectionError(const beast::error_code& error) const {
        if (error == beast::error::timeout) {
            return urlError(URLError::timedOut, "The WebSocket connection timed out", error);
        }
        return urlError(URLError::networkConnectionLost, "The network connection was lost", error);
    }

    // MARK: Connecting

    void connect() {
        if (finished_) {
            return;
        }
        if (!request_.url) {
            shownURL_ = "(no URL)";
            return complete(urlError(URLError::badURL, "The WebSocket request has no URL"));
        }
        shownURL_ = displayURL(*request_.url);
        const auto parsed = boost::urls::parse_uri(request_.url->absoluteString());
        if (!parsed || lowercased(std::string(parsed->scheme())) != "wss" || !parsed->has_authority() ||
            parsed->encoded_host().empty()) {
            return complete(urlError(URLError::unsupportedURL, "Only wss URLs are opened"));
        }
        host_ = serverTrustHost(*request_.url);
        hostField_ = std::string(parsed->encoded_host_and_port());
        target_ = std::string(parsed->encoded_path());
        if (target_.empty()) {
            target_ = "/";
        }
        if (parsed->has_query()) {
            target_ += "?" + std::string(parsed->encoded_query());
        }
        const std::string port = parsed->has_port() ? std::string(parsed->port()) : "443";

        SSL_CTX* context = sslContext_.native_handle();
        if (!prepareServerTrustEvaluation(context, configuration_.additionalTrustedCertificatesFile)) {
            return complete(
                urlError(URLError::secureConnectionFailed, "The session's trust anchors cannot be read"));
        }
        SSL_CTX_set_default_verify_paths(context);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(context, &BeastWebSocketTask::verifyCallback, this);

        stream_.emplace(detail::urlLoadingContext(), sslContext_);
        gathering().setOwner(weak_from_this(), [this](const beast::error_code& error, std::uint64_t written) {
            onFlushed(error, written);
        });
        beast::error_code notAnAddress;
        asio::ip::make_address(host_, notAnAddress);
        if (notAnAddress) {
            // Server name indication names hosts only, never an address.
            SSL_set_tlsext_host_name(stream_->next_layer().native_handle(), host_.c_str());
        }
        readLimit_ = static_cast<std::size_t>(maximumMessageSize());
        // The limit is this task's own (startRead).
        stream_->read_message_max(0);
        stream_->auto_fragment(false);
        const auto timeout = handshakeTimeout(request_, configuration_);
        beast::get_lowest_layer(*stream_).expires_after(timeout);

        resolver_.async_resolve(
            host_, port,
            [self = self(), timeout](beast::error_code error, tcp::resolver::results_type results) {
                self->onResolved(error, std::move(results), timeout);
            });
    }

    void onResolved(const beast::error_code& error, tcp::resolver::results_type results,
                    std::chrono::milliseconds timeout) {
        if (finished_) {
            return;
        }
        if (error) {
            return complete(urlError(URLError::cannotFindHost,
                                     "A server with the specified hostname could not be found", error));
        }
        beast::get_lowest_layer(*stream_).async_connect(
            results, [self = self(), timeout](beast::error_code error, const tcp::endpoint&) {
                self->onConnected(error, timeout);
            });
    }

    void onConnected(const beast::error_code& error, std::chrono::milliseconds timeout) {
        if (finished_) {
            return;
        }
        if (error) {
            return complete(
                error == beast::error::timeout
                    ? urlError(URLError::timedOut, "The request timed out")
                    : urlError(URLError::cannotConnectToHost, "Could not connect to the server", error));
        }
        stream_->next_layer().async_handshake(
            asio::ssl::stream_base::client,
            [self = self(), timeout](beast::error_code error) { self->onSecured(error, timeout); });
    }

    void onSecured(const beast::error_code& error, std::chrono::milliseconds timeout) {
        if (finished_) {
            return;
        }
        if (error) {
            if (challengeRefused_) {
                return complete(urlError(URLError::cancelled, "The server's certificate was refused"));
            }
            if (error == beast::error::timeout) {
                return complete(urlError(URLError::timedOut, "The request timed out"));
            }
            if (SSL_get_verify_result(stream_->next_layer().native_handle()) != X509_V_OK) {
                return complete(urlError(URLError::serverCertificateUntrusted,
                                         "The certificate for this server is invalid", error));
            }
            return complete(urlError(URLError::secureConnectionFailed,
                                     "A TLS error caused the secure connection to fail", error));
        }
        stream_->set_option(websocket::stream_base::timeout{timeout, websocket::stream_base::none(), false});
        const bool callerNamesAgent = request_.value("User-Agent").has_value();
        stream_->set_option(websocket::stream_base::decorator(
            [fields = request_.allHTTPHeaderFields, callerNamesAgent](websocket::request_type& request) {
                if (!callerNamesAgent) {
                    request.erase(beast::http::field::user_agent);
                }
                for (const auto& [name, value] : fields) {
                    if (!isHandshakeField(name)) {
                        request.set(name, value);
                    }
                }
            }));
        stream_->async_handshake(handshakeResponse_, hostField_, target_,
                                 [self = self()](beast::error_code error) { self->onUpgraded(error); });
    }

    void onUpgraded(const beast::error_code& error) {
        if (finished_) {
            return;
        }
        if (handshakeResponse_.result_int() != 0) {
            HTTPHeaderFields fields;
            for (const auto& field : handshakeResponse_) {
                fields.insert_or_assign(std::string(field.name_string()), std::string(field.value()));
            }
            auto response = std::make_shared<const HTTPURLResponse>(
                *request_.url, handshakeResponse_.result_int(), std::move(fields));
            std::lock_guard lock(mutex_);
            response_ = std::move(response);
        }
        if (error) {
            if (error == websocket::error::upgrade_declined) {
                return complete(urlError(URLError::badServerResponse,
                                         "The server refused the WebSocket upgrade with HTTP status " +
                                             std::to_string(handshakeResponse_.result_int())));
            }
            return complete(connectionError(error));
        }
        opened_ = true;
        // The WebSocket layer keeps its own time from here on. Not before: the TCP stream keeps the
        // bound of an operation that is still on its way, and the gathering layer completes the TLS
        // handshake's last write once gathered, before the socket write ends; that write would
        // keep the handshake's deadline for every later write. The server's answer to the upgrade
        // request means the request's write has ended.
        beast::get_lowest_layer(*stream_).expires_never();
        // The opening handshake's bound becomes the bound of the closing one.
        stream_->set_option(
            websocket::stream_base::timeout{closeHandshakeTimeout, websocket::stream_base::none(), false});
        stream_->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong && !awaitingPongs_.empty()) {
                auto handler = std::move(awaitingPongs_.front());
                awaitingPongs_.pop_front();
                handler(nullptr);
            }
        });
        std::optional<std::string> protocol;
        if (auto found = handshakeResponse_.find(beast::http::field::sec_websocket_protocol);
            found != handshakeResponse_.end()) {
            protocol = std::string(found->value());
        }
        if (auto delegate = currentDelegate()) {
            delegate->didOpenWithProtocol(*this, protocol);
        }
        if (finished_) {
            return;
        }
        if (receiving_) {
            startRead();
        }
        pump();
    }

    static int verifyCallback(X509_STORE_CTX* context, void* opaque) {
        auto& task = *static_cast<BeastWebSocketTask*>(opaque);
        auto trust = evaluateServerTrust(context, task.host_);
        auto disposition = AuthChallengeDisposition::performDefaultHandling;
        std::optional<URLCredential> credential;
        if (auto delegate = task.currentDelegate()) {
            std::tie(disposition, credential) =
                delegate->didReceiveChallenge(task, URLAuthenticationChallenge{{task.host_, trust}});
        }
        if (disposition == AuthChallengeDisposition::cancelAuthenticationChallenge ||
            disposition == AuthChallengeDisposition::rejectProtectionSpace) {
            task.challengeRefused_ = true;
        }
        return verifyCallbackResult(context, serverTrustVerdict(*trust, task.host_, disposition, credential));
    }

    // MARK: Receiving

    void startReceive(ReceiveCompletion completion) {
        if (finished_) {
            return completion(std::nullopt, laterError());
        }
        if (receiving_) {
            return completion(std::nullopt, urlError(URLError::unknown,
                                                     "A receive is already outstanding on the WebSocket"));
        }
        receiving_ = std::move(completion);
        if (opened_ && !closing_) {
            startRead();
        }
    }

    // Reads the next piece of the current message, never more than one byte past the limit: the
    // limit is enforced here rather than by Beast, whose own failure would report the close it
    // starts instead of the message's size.
    void startRead() {
        const auto room = readLimit_ + 1 - readBuffer_.size();
        stream_->async_read_some(readBuffer_, room, [self = self()](beast::error_code error, std::size_t) {
            self->onRead(error);
        });
    }

    void onRead(const beast::error_code& error) {
        if (finished_) {
            return;
        }
        if (!error) {
            if (readBuffer_.size() > readLimit_) {
                readBuffer_.consume(readBuffer_.size());
                return startClosing(CloseCode::messageTooBig, {},
                                    std::make_exception_ptr(PosixError(
                                        EMSGSIZE, "a WebSocket message over " + std::to_string(readLimit_) +
                                                      " bytes from " + shownURL_)));
            }
            if (!stream_->is_message_done()) {
                return startRead();
            }
            const auto* bytes = static_cast<const std::uint8_t*>(readBuffer_.data().data());
            Message message{stream_->got_text() ? Message::Kind::string : Message::Kind::data,
                            Data(bytes, bytes + readBuffer_.size())};
            readBuffer_.consume(readBuffer_.size());
            std::exchange(receiving_, nullptr)(std::move(message), nullptr);
            return;
        }
        if (closing_) {
            // The close this task started ends it.
            return;
        }
        if (error == websocket::error::closed) {
            {
                std::lock_guard lock(mutex_);
                closeCode_ = static_cast<CloseCode>(stream_->reason().code);
            }
            return complete(nullptr, notConnectedError());
        }
        complete(connectionError(error));
    }

    // MARK: Sending

    // Hands a send or ping to the loading thread. Those made while a hand-over is on its way join
    // it, so that a burst of sends costs one post and one wake-up of the loading thread; they keep
    // the order they were made in.
    void submit(Outgoing outgoing) {
        {
            std::lock_guard lock(inboxMutex_);
            inbox_.push_back(std::move(outgoing));
            if (inbox_.size() > 1) {
                return;
            }
        }
        onLoadingThread([](BeastWebSocketTask& task) { task.takeInbox(); });
    }

    void takeInbox() {
        {
            std::lock_guard lock(inboxMutex_);
            std::swap(inbox_, arrived_);
        }
        for (auto& outgoing : arrived_) {
            enqueue(std::move(outgoing));
        }
        // Kept with its room for the next swap.
        arrived_.clear();
        pump();
    }

    void enqueue(Outgoing outgoing) {
        if (finished_) {
            return outgoing.completion(laterError());
        }
        if (closing_) {
            return outgoing.completion(cancelledError());
        }
        outgoing_.push_back(std::move(outgoing));
    }

    // Writes the queued sends and pings into the gathering layer, in order, and lets it write them
    // to the socket as one. The synchronous writes of Beast and of the TLS stream only frame,
    // encrypt (a TLS record per message) and copy into the layer: nothing waits for the socket, and
    // no handler runs per message. Stops while the layer holds a full gather of unwritten bytes,
    // until it has written some (onFlushed), so that a peer that stops reading stops the writer.
    // While Beast answers or makes a close (the stream is no longer open), nothing more is written
    // after it: the read that ends with that close completes the task and fails what is queued.
    void pump() {
        if (!opened_ || finished_ || outgoing_.empty() || !stream_->is_open()) {
            return;
        }
        auto& layer = gathering();
        layer.setCorked(true);
        while (!outgoing_.empty() && !layer.full()) {
            auto next = std::move(outgoing_.front());
            outgoing_.pop_front();
            beast::error_code error;
            if (next.isPing) {
                stream_->ping({}, error);
            } else {
                stream_->text(next.message.kind == Message::Kind::string);
                stream_->write(asio::buffer(next.message.bytes), error);
            }
            if (error) {
                // The sends written before this one complete once their bytes are (onFlushed).
                const auto failure = connectionError(error);
                next.completion(failure);
                return complete(failure);
            }
            if (next.isPing) {
                awaitingPongs_.push_back(std::move(next.completion));
            } else {
                unflushed_.emplace_back(layer.gathered(), std::move(next.completion));
            }
        }
        layer.setCorked(false);
    }

    // The gathering layer wrote to the socket: the sends whose bytes are all written complete,
    // together, and the writes stopped by a full gather go on.
    void onFlushed(const beast::error_code& error, std::uint64_t written) {
        flushed_ = written;
        if (finished_) {
            return;
        }
        takeFlushed();
        reportSent();
        if (error) {
            if (!closing_) {
                complete(connectionError(error));
            }
            return;
        }
        pump();
    }

    void takeFlushed() {
        while (!unflushed_.empty() && unflushed_.front().first <= flushed_) {
            sent_.push_back(std::move(unflushed_.front().second));
            unflushed_.pop_front();
        }
    }

    // Completes the sends whose writes are done, in order.
    void reportSent() {
        for (auto& completion : sent_) {
            completion(nullptr);
        }
        sent_.clear();
    }

    // MARK: Closing

    void startCancel(CloseCode code, std::optional<Data> reason) {
        if (finished_ || closing_) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            closeCode_ = code;
        }
        if (!opened_) {
            closing_ = true;
            return complete(cancelledError());
        }
        startClosing(code, reason ? std::string(reason->begin(), reason->end()) : std::string(),
                     cancelledError());
    }

    // Sends a close with `code` after what the gathering layer holds, then completes the task with
    // `completion`. What has not gone into the layer yet never will.
    void startClosing(CloseCode code, std::string reason, std::exception_ptr completion) {
        reportSent();
        closing_ = true;
        closeCompletion_ = std::move(completion);
        auto unsent = std::move(outgoing_);
        outgoing_.clear();
        for (auto& outgoing : unsent) {
            outgoing.completion(cancelledError());
        }
        stream_->async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                             [self = self()](beast::error_code) { self->complete(self->closeCompletion_); });
    }

    // MARK: Completion

    std::exception_ptr laterError() const {
        return completionError_ ? completionError_ : notConnectedError();
    }

    // Ends the task once: `error` null for a clean close. A waiting receive gets `receiveError`
    // when given, every other waiter the completion's error.
    void complete(std::exception_ptr error, std::exception_ptr receiveError = nullptr) {
        if (finished_) {
            return;
        }
        finished_ = true;
        completionError_ = error;
        std::shared_ptr<URLSessionWebSocketDelegate> delegate;
        {
            std::lock_guard lock(mutex_);
            state_ = State::completed;
            delegate = std::move(delegate_);
        }
        resolver_.cancel();
        if (stream_) {
            beast::error_code ignored;
            beast::get_lowest_layer(*stream_).socket().close(ignored);
        }
        reportSent();
        const auto failure = laterError();
        if (receiving_) {
            std::exchange(receiving_, nullptr)(std::nullopt, receiveError ? receiveError : failure);
        }
        auto unflushed = std::move(unflushed_);
        unflushed_.clear();
        for (auto& waiting : unflushed) {
            waiting.second(failure);
        }
        auto outgoing = std::move(outgoing_);
        outgoing_.clear();
        for (auto& waiting : outgoing) {
            waiting.completion(failure);
        }
        auto pongs = std::move(awaitingPongs_);
        awaitingPongs_.clear();
        for (auto& handler : pongs) {
            handler(failure);
        }
        if (delegate) {
            delegate->didCompleteWithError(*this, error);
        }
        session_.reset();
    }

    // Dropped at completion.
    std::shared_ptr<URLSession> session_;
    const URLSessionConfiguration configuration_;
    const URLRequest request_;

    // Loading thread.
    std::string shownURL_;
    std::string host_;
    std::string hostField_;
    std::string target_;
    tcp::resolver resolver_;
    asio::ssl::context sslContext_;
    std::optional<Stream> stream_;
    beast::flat_buffer readBuffer_;
    websocket::response_type handshakeResponse_;
    bool opened_ = false;
    bool finished_ = false;
    // A cancel started: sends are refused and the close (or the end of a connection attempt)
    // completes the task.
    bool closing_ = false;
    // The delegate cancelled or rejected the TLS challenge: the handshake's failure is a
    // cancellation, as for the session's transfers.
    bool challengeRefused_ = false;
    ReceiveCompletion receiving_;
    // Sends and pings not yet written into the gathering layer (pump).
    std::deque<Outgoing> outgoing_;
    // Sends written into the gathering layer, by the layer's gathered count at their end.
    std::deque<std::pair<std::uint64_t, Completion>> unflushed_;
    // The bytes the gathering layer has written to the socket.
    std::uint64_t flushed_ = 0;
    // Completions of sends written and not yet reported (reportSent).
    std::vector<Completion> sent_;
    // The last hand-over taken from the inbox, empty between hand-overs.
    std::vector<Outgoing> arrived_;
    // Pong handlers of the pings sent, in order: a pong answers the oldest.
    std::deque<Completion> awaitingPongs_;
    // What the task completes with once its close is done.
    std::exception_ptr closeCompletion_;
    std::exception_ptr completionError_;
    std::size_t readLimit_ = defaultMaximumMessageSize;

    // Sends and pings on their way to the loading thread (submit).
    std::mutex inboxMutex_;
    std::vector<Outgoing> inbox_;

    // What other threads read.
    mutable std::mutex mutex_;
    State state_ = State::suspended;
    URLResponsePtr response_;
    CloseCode closeCode_ = CloseCode::invalid;
    std::shared_ptr<URLSessionWebSocketDelegate> delegate_;
    std::int64_t maximumMessageSize_ = defaultMaximumMessageSize;
};

} // namespace

std::shared_ptr<URLSessionWebSocketTask> URLSession::webSocketTask(URLRequest request) {
    return std::make_shared<BeastWebSocketTask>(shared_from_this(), std::move(request));
}

} // namespace platform
