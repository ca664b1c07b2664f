#pragma once

// An in-process WebSocket server over TLS on 127.0.0.1, for the WebSocket client's tests and
// benchmarks: a stand-in of the pub/sub service's socket.
//
//     testsupport::TestWebSocketServer server;          // the flag servers' PKI: pinned in tests
//     server.start();
//     request.url = URL::fromString(server.url("/ws"));
//     ... open the connection ...
//     server.pushText("{}");                           // to the newest connection (queued until one opens)
//     server.closeConnection(1001);
//     server.waitForFrames([](auto& frames) { return !frames.empty(); });
//
// It accepts the upgrade, or refuses it with a status; pushes text and binary messages; closes with
// a code; drops the TCP connection without a close; and records every frame a client sends
// (opcode, payload, close code and reason, pings). In silent mode it reads the client's frames
// itself after the handshake and answers nothing, pings and closes included. Echo mode sends every
// message back. Stalled, it reads nothing after the upgrade until `resumeReading()`, so that the
// client's writes fill the socket's buffers. Every wait is bounded; `stop()` may come at any moment
// after `start()`.

#include "Tests/Support/TestCertificates.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TestWebSocketServer {
public:
    /// One frame a client sent. Control frames answered by the WebSocket layer (pings, closes) are
    /// recorded as they arrive too.
    struct Frame {
        enum class Opcode { text = 1, binary = 2, close = 8, ping = 9, pong = 10 };
        Opcode opcode;
        std::string payload;
        /// For a close frame: its code (0 without one) and reason.
        int closeCode = 0;
        std::string closeReason;
    };
    using Frames = std::vector<Frame>;

    /// Presents `leaf` followed by `chain`.
    TestWebSocketServer(Identity leaf, std::vector<CertificatePtr> chain)
        : leaf_(std::move(leaf)), chain_(std::move(chain)) {}
    ~TestWebSocketServer() { stop(); }
    TestWebSocketServer(const TestWebSocketServer&) = delete;
    TestWebSocketServer& operator=(const TestWebSocketServer&) = delete;

    /// Binds 127.0.0.1 on an ephemeral port and starts accepting on a thread of its own.
    void start() {
        SSL_CTX* native = tls_.native_handle();
        SSL_CTX_use_certificate(native, leaf_.certificate.get());
        SSL_CTX_use_PrivateKey(native, leaf_.key.get());
        for (const auto& certificate : chain_) {
            SSL_CTX_add1_chain_cert(native, certificate.get());
        }
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        boost::asio::co_spawn(context_, acceptLoop(), boost::asio::detached);
        // Bound and listening already: connections wait in the backlog until the loop takes them.
        thread_ = std::thread([this] { context_.run(); });
    }

    void stop() {
        if (!thread_.joinable()) {
            return;
        }
        boost::asio::post(context_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& weak : connections_) {
                if (auto connection = weak.lock()) {
                    boost::beast::get_lowest_layer(connection->ws).socket().close(ignored);
                }
            }
        });
        context_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    /// "wss://localhost:<port><path>".
    std::string url(const std::string& path) const {
        return "wss://localhost:" + std::to_string(port_) + path;
    }

    // What later connections meet.

    /// Refuses the upgrades with this HTTP status; 0 accepts them.
    void refuseUpgrades(int status) {
        withLock([&] { refusalStatus_ = status; });
    }
    void setSilent(bool silent) {
        withLock([&] { silent_ = silent; });
    }
    void setEcho(bool echo) {
        withLock([&] { echo_ = echo; });
    }
    /// On: later connections read nothing after the upgrade until `resumeReading()`.
    void setStalled(bool stalled) {
        withLock([&] { stalled_ = stalled; });
    }
    /// Off: messages are counted (`messageCount`), not kept; control frames are still recorded.
    void setRecordsMessages(bool records) {
        withLock([&] { recordsMessages_ = records; });
    }

    // What the newest connection does; queued until one is open.

    void pushText(std::string text, std::size_t times = 1) {
        push({Out::Kind::text, std::move(text), 0, times});
    }
    void pushBinary(std::string bytes) { push({Out::Kind::binary, std::move(bytes)}); }
    void closeConnection(std::uint16_t code, std::string reason = {}) {
        push({Out::Kind::close, std::move(reason), code});
    }
    /// Closes the TCP connection without a close frame or TLS close.
    void dropConnection() { push({Out::Kind::drop, {}}); }
    /// Ends the server's sending side of the TCP connection (no close frame or TLS close) and
    /// goes on reading what the client sends.
    void endSending() { push({Out::Kind::endSending, {}}); }
    /// A stalled connection starts reading.
    void resumeReading() {
        boost::asio::post(context_, [this] {
            if (auto connection = newest_.lock()) {
                connection->stalled = false;
                connection->resumed.cancel();
            }
        });
    }

    // What clients did.

    Frames frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t messageCount() const {
        std::lock_guard lock(mutex_);
        return messageCount_;
    }
    /// Reads of the TLS stream in silent mode: each takes at most one TLS record.
    std::size_t silentReadCount() const {
        std::lock_guard lock(mutex_);
        return silentReads_;
    }
    int upgradeCount() const {
        std::lock_guard lock(mutex_);
        return upgradeCount_;
    }
    /// The header fields of the last upgrade request, names in lower case.
    std::map<std::string, std::string> lastUpgradeRequest() const {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }
    /// Waits until `done(frames)` holds; false after `timeout`.
    bool waitForFrames(const std::function<bool(const Frames&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(frames_); });
    }
    bool waitForMessageCount(std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return messageCount_ >= count; });
    }
    bool waitForUpgrades(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return upgradeCount_ >= count; });
    }
    /// Frames of one opcode.
    static Frames only(const Frames& frames, Frame::Opcode opcode) {
        Frames kept;
        for (const auto& frame : frames) {
            if (frame.opcode == opcode) {
                kept.push_back(frame);
            }
        }
        return kept;
    }

private:
    using tcp = boost::asio::ip::tcp;
    using WebSocketStream =
        boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    struct Out {
        enum class Kind { text, binary, close, drop, endSending };
        Kind kind;
        std::string payload;
        std::uint16_t code = 0;
        /// How many times a message goes out.
        std::size_t times = 1;
    };

    struct Connection {
        Connection(tcp::socket socket, boost::asio::ssl::context& tls)
            : ws(std::move(socket), tls), resumed(ws.get_executor()) {}
        WebSocketStream ws;
        bool open = false;
        bool stalled = false;
        // Cancelled when a stalled connection starts reading.
        boost::asio::steady_timer resumed;
        bool writing = false;
        std::deque<Out> outgoing;
    };

    template <typename F>
    void withLock(F body) {
        {
            std::lock_guard lock(mutex_);
            body();
        }
        changed_.notify_all();
    }

    void record(Frame frame) {
        withLock([&] {
            if (frame.opcode == Frame::Opcode::text || frame.opcode == Frame::Opcode::binary) {
                ++messageCount_;
                if (!recordsMessages_) {
                    return;
                }
            }
            frames_.push_back(std::move(frame));
        });
    }

    void push(Out out) {
        boost::asio::post(context_, [this, out = std::move(out)]() mutable {
            auto connection = newest_.lock();
            if (!connection || !connection->open) {
                pending_.push_back(std::move(out));
                return;
            }
            connection->outgoing.push_back(std::move(out));
            pump(connection);
        });
    }

    // Sends the connection's queued messages one at a time (the stream takes one write at once).
    void pump(const std::shared_ptr<Connection>& connection) {
        if (connection->writing || connection->outgoing.empty()) {
            return;
        }
        auto out = connection->outgoing.front();
        if (--connection->outgoing.front().times == 0) {
            connection->outgoing.pop_front();
        }
        if (out.kind == Out::Kind::drop || out.kind == Out::Kind::endSending) {
            boost::system::error_code ignored;
            auto& socket = boost::beast::get_lowest_layer(connection->ws).socket();
            if (out.kind == Out::Kind::drop) {
                socket.close(ignored);
            } else {
                socket.shutdown(tcp::socket::shutdown_send, ignored);
            }
            return;
        }
        connection->writing = true;
        auto payload = std::make_shared<std::string>(std::move(out.payload));
        auto done = [this, connection, payload](boost::system::error_code, auto...) {
            connection->writing = false;
            pump(connection);
        };
        if (out.kind == Out::Kind::close) {
            connection->ws.async_close(
                boost::beast::websocket::close_reason(
                    static_cast<boost::beast::websocket::close_code>(out.code), *payload),
                done);
            return;
        }
        connection->ws.text(out.kind == Out::Kind::text);
        connection->ws.async_write(boost::asio::buffer(*payload), done);
    }

    boost::asio::awaitable<void> acceptLoop() {
        for (;;) {
            boost::system::error_code error;
            auto socket = co_await acceptor_.async_accept(
                boost::asio::redirect_error(boost::asio::use_awaitable, error));
            if (error) {
                co_return;
            }
            socket.set_option(tcp::no_delay(true));
            auto connection = std::make_shared<Connection>(std::move(socket), tls_);
            connections_.push_back(connection);
            boost::asio::co_spawn(context_, serve(connection), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(std::shared_ptr<Connection> connection) {
        namespace beast = boost::beast;
        namespace http = beast::http;
        namespace websocket = beast::websocket;
        auto& ws = connection->ws;
        boost::system::error_code error;
        auto token = boost::asio::redirect_error(boost::asio::use_awaitable, error);
        co_await ws.next_layer().async_handshake(boost::asio::ssl::stream_base::server, token);
        if (error) {
            co_return;
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(ws.next_layer(), buffer, request, token);
        if (error) {
            co_return;
        }
        int refusal = 0;
        bool silent = false;
        bool echo = false;
        withLock([&] {
            connection->stalled = stalled_;
            lastRequest_.clear();
            for (const auto& field : request) {
                std::string name(field.name_string());
                for (auto& c : name) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                lastRequest_[name] = std::string(field.value());
            }
            refusal = refusalStatus_;
            silent = silent_;
            echo = echo_;
        });
        if (refusal != 0) {
            http::response<http::string_body> response{static_cast<http::status>(refusal), request.version()};
            response.set(http::field::content_type, "text/plain");
            response.body() = "refused";
            response.prepare_payload();
            response.keep_alive(false);
            co_await http::async_write(ws.next_layer(), response, token);
            co_await ws.next_layer().async_shutdown(token);
            co_return;
        }
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(0);
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) {
                record({Frame::Opcode::ping, std::string(payload)});
            } else if (kind == websocket::frame_type::pong) {
                record({Frame::Opcode::pong, std::string(payload)});
            }
        });
        co_await ws.async_accept(request, token);
        if (error) {
            co_return;
        }
        connection->open = true;
        newest_ = connection;
        withLock([&] { ++upgradeCount_; });
        for (auto& out : pending_) {
            connection->outgoing.push_back(std::move(out));
        }
        pending_.clear();
        pump(connection);
        while (connection->stalled) {
            connection->resumed.expires_at(boost::asio::steady_timer::time_point::max());
            co_await connection->resumed.async_wait(token);
        }
        if (silent) {
            co_await readRawFrames(connection);
            co_return;
        }
        for (;;) {
            beast::flat_buffer message;
            co_await ws.async_read(message, token);
            if (error == websocket::error::closed) {
                record({Frame::Opcode::close,
                        {},
                        ws.reason().code,
                        std::string(ws.reason().reason.data(), ws.reason().reason.size())});
                co_return;
            }
            if (error) {
                co_return;
            }
            Frame frame{ws.got_text() ? Frame::Opcode::text : Frame::Opcode::binary,
                        beast::buffers_to_string(message.data())};
            if (echo) {
                connection->outgoing.push_back(
                    {frame.opcode == Frame::Opcode::text ? Out::Kind::text : Out::Kind::binary,
                     frame.payload});
                pump(connection);
            }
            record(std::move(frame));
        }
    }

    // Silent mode: the client's frames read straight off the TLS stream, unmasked and recorded;
    // nothing is answered.
    boost::asio::awaitable<void> readRawFrames(std::shared_ptr<Connection> connection) {
        boost::system::error_code error;
        auto token = boost::asio::redirect_error(boost::asio::use_awaitable, error);
        std::string bytes;
        for (;;) {
            char chunk[4096];
            const auto read =
                co_await connection->ws.next_layer().async_read_some(boost::asio::buffer(chunk), token);
            if (error) {
                co_return;
            }
            withLock([&] { ++silentReads_; });
            bytes.append(chunk, read);
            while (auto frame = takeFrame(bytes)) {
                record(std::move(*frame));
            }
        }
    }

    static std::optional<Frame> takeFrame(std::string& bytes) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        if (bytes.size() < 2) {
            return std::nullopt;
        }
        std::size_t header = 2;
        std::uint64_t length = byte(1) & 0x7f;
        if (length == 126) {
            header = 4;
            if (bytes.size() < header) {
                return std::nullopt;
            }
            length = (std::uint64_t(byte(2)) << 8) | byte(3);
        } else if (length == 127) {
            header = 10;
            if (bytes.size() < header) {
                return std::nullopt;
            }
            length = 0;
            for (std::size_t i = 2; i < 10; ++i) {
                length = (length << 8) | byte(i);
            }
        }
        const bool masked = (byte(1) & 0x80) != 0;
        const std::size_t maskAt = header;
        if (masked) {
            header += 4;
        }
        if (bytes.size() < header + length) {
            return std::nullopt;
        }
        std::string payload = bytes.substr(header, length);
        if (masked) {
            for (std::size_t i = 0; i < payload.size(); ++i) {
                payload[i] = static_cast<char>(payload[i] ^ bytes[maskAt + i % 4]);
            }
        }
        Frame frame{static_cast<Frame::Opcode>(byte(0) & 0x0f), {}};
        if (frame.opcode == Frame::Opcode::close && payload.size() >= 2) {
            frame.closeCode =
                (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
            frame.closeReason = payload.substr(2);
        } else {
            frame.payload = std::move(payload);
        }
        bytes.erase(0, header + length);
        return frame;
    }

    Identity leaf_;
    std::vector<CertificatePtr> chain_;
    boost::asio::io_context context_{1};
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
    tcp::acceptor acceptor_{context_};
    std::thread thread_;
    int port_ = 0;

    // The server's thread.
    std::vector<std::weak_ptr<Connection>> connections_;
    std::weak_ptr<Connection> newest_;
    std::vector<Out> pending_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Frames frames_;
    std::size_t messageCount_ = 0;
    int upgradeCount_ = 0;
    std::size_t silentReads_ = 0;
    std::map<std::string, std::string> lastRequest_;
    int refusalStatus_ = 0;
    bool silent_ = false;
    bool echo_ = false;
    bool stalled_ = false;
    bool recordsMessages_ = true;
};

} // namespace testsupport
