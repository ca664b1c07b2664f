#pragma once

// The layer the WebSocket task puts between the TLS stream and the TCP stream, so that the TLS
// records of queued messages leave as one socket write. Under TLS rather than above it, each
// message keeps a record of its own, as a client writing one message at a time makes them: a peer
// reads one record, one message at a time (one record of many frames costs a reader such as Beast
// about half a read more per message). Beast code, as URLSessionWebSocketTask.cpp is; a header of
// its own so that its tests can run it over a plain socket.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform::detail {

// A callable that can only be moved, as Asio's handlers are.
template <typename... Args>
class MoveOnlyFunction {
public:
    MoveOnlyFunction() = default;
    template <typename F>
    explicit MoveOnlyFunction(F function) : impl_(std::make_unique<Impl<F>>(std::move(function))) {}
    explicit operator bool() const { return impl_ != nullptr; }
    void operator()(Args... args) { impl_->call(std::forward<Args>(args)...); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call(Args... args) = 0;
    };
    template <typename F>
    struct Impl final : Base {
        explicit Impl(F function) : function(std::move(function)) {}
        void call(Args... args) override { function(std::forward<Args>(args)...); }
        F function;
    };
    std::unique_ptr<Base> impl_;
};

// Bytes written while an earlier write is on the wire, or while the owner has corked the stream,
// are gathered and leave together as one write to the next layer. A write "completes" for the
// layer above once its bytes are gathered (copied: the layer above may reuse its buffer at once);
// `flushed` tells the owner how many of the bytes gathered so far have reached the next layer, and
// a message counts as sent only then. Gathering stops at `gatherLimit` bytes: an asynchronous
// write past it completes once its bytes are written, so a peer that stops reading stops the
// writer, and the memory held stays bounded. Synchronous writes (the owner's own messages, written
// through Beast's and the TLS stream's synchronous calls) only gather and never wait: their writer
// stops while `full()` instead. Reading passes through. One thread (the stream's executor) calls
// everything here.
template <typename NextLayer>
class GatheringStream {
public:
    using next_layer_type = NextLayer;
    // What asio::ssl::stream above this layer asks of its next layer.
    using lowest_layer_type = boost::beast::lowest_layer_type<NextLayer>;
    using executor_type = typename NextLayer::executor_type;
    // Told after each write to the next layer: its error, and how many bytes gathered so far have
    // been written in all.
    using Flushed = std::function<void(const boost::beast::error_code&, std::uint64_t)>;

    static constexpr std::size_t gatherLimit = 64 * 1024;

    template <typename... Args>
    explicit GatheringStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    next_layer_type& next_layer() { return next_; }
    lowest_layer_type& lowest_layer() { return boost::beast::get_lowest_layer(next_); }
    const lowest_layer_type& lowest_layer() const { return boost::beast::get_lowest_layer(next_); }
    executor_type get_executor() { return next_.get_executor(); }

    // `owner` is kept alive while a write is on the wire.
    void setOwner(std::weak_ptr<void> owner, Flushed flushed) {
        owner_ = std::move(owner);
        flushed_ = std::move(flushed);
    }
    // How many bytes have been handed to this layer in all.
    std::uint64_t gathered() const { return gathered_; }
    // While corked, frames are gathered and written only once the gather limit is passed.
    void setCorked(bool corked) {
        corked_ = corked;
        startWrite();
    }
    // The bytes gathered and not yet written have reached the gather limit: a synchronous writer
    // waits for `flushed` before it writes more.
    bool full() const { return pending_.size() + writing_.size() >= gatherLimit; }

    template <typename Buffers, typename Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <typename Buffers, typename Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const Buffers& buffers) {
                if (error_) {
                    return complete(std::move(handler), error_, 0);
                }
                const auto size = gather(buffers);
                if (pending_.size() + writing_.size() > gatherLimit) {
                    // Completed by the write that takes these bytes (onWritten).
                    held_.push_back({gathered_, MoveOnlyFunction<const boost::beast::error_code&>(
                                                    [this, handler = std::move(handler),
                                                     size](const boost::beast::error_code& error) mutable {
                                                        complete(std::move(handler), error, error ? 0 : size);
                                                    })});
                } else {
                    complete(std::move(handler), {}, size);
                }
                startWrite();
            },
            token, buffers);
    }

    // Gathers `buffers` at once, past the gather limit too, and starts a write unless corked; after
    // a failed write, fails with its error.
    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers, boost::beast::error_code& error) {
        error = error_;
        if (error) {
            return 0;
        }
        const auto size = gather(buffers);
        startWrite();
        return size;
    }
    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers) {
        boost::beast::error_code error;
        const auto size = write_some(buffers, error);
        if (error) {
            throw boost::system::system_error(error);
        }
        return size;
    }
    // The synchronous writes above want a synchronous stream; reading here is only asynchronous (a
    // TLS write that needs to read first, as a renegotiation would, fails with this error).
    template <typename Buffers>
    std::size_t read_some(const Buffers&, boost::beast::error_code& error) {
        error = boost::asio::error::operation_not_supported;
        return 0;
    }
    template <typename Buffers>
    std::size_t read_some(const Buffers&) {
        throw boost::system::system_error(boost::asio::error::operation_not_supported);
    }

    // Beast's closing handshake ends with this, after the TLS close. The next layer takes one write
    // at a time, so its teardown (a shutdown) waits for the gathered bytes to be written, and what
    // ended the connection (the close frame or its answer, the TLS close) goes out before it.
    template <typename Handler>
    friend void async_teardown(boost::beast::role_type role, GatheringStream& stream, Handler&& handler) {
        stream.corked_ = false;
        stream.startWrite();
        if (stream.writing_.empty()) {
            using boost::beast::websocket::async_teardown;
            return async_teardown(role, stream.next_, std::forward<Handler>(handler));
        }
        stream.teardown_ =
            MoveOnlyFunction<>([&stream, role, handler = std::forward<Handler>(handler)]() mutable {
                using boost::beast::websocket::async_teardown;
                async_teardown(role, stream.next_, std::move(handler));
            });
    }

private:
    template <typename Buffers>
    std::size_t gather(const Buffers& buffers) {
        const auto size = boost::asio::buffer_size(buffers);
        const auto offset = pending_.size();
        pending_.resize(offset + size);
        boost::asio::buffer_copy(boost::asio::buffer(pending_.data() + offset, size), buffers);
        gathered_ += size;
        return size;
    }

    template <typename Handler>
    void complete(Handler handler, boost::beast::error_code error, std::size_t size) {
        boost::asio::post(get_executor(), boost::beast::bind_front_handler(std::move(handler), error, size));
    }

    void startWrite() {
        if (!writing_.empty() || pending_.empty() || (held_.empty() && corked_)) {
            return;
        }
        std::swap(writing_, pending_);
        boost::asio::async_write(
            next_, boost::asio::buffer(writing_),
            [this, owner = owner_.lock()](boost::beast::error_code error, std::size_t written) {
                onWritten(error, written);
            });
    }

    void onWritten(const boost::beast::error_code& error, std::size_t written) {
        // After a failure only the bytes the next layer took count as written.
        written_ += written;
        writing_.clear();
        if (error && !error_) {
            error_ = error;
        }
        while (!held_.empty() && (error_ || held_.front().end <= written_)) {
            auto held = std::move(held_.front());
            held_.pop_front();
            held.complete(error_);
        }
        if (flushed_) {
            flushed_(error_, written_);
        }
        if (error_) {
            pending_.clear();
        } else {
            startWrite();
        }
        if (writing_.empty() && teardown_) {
            std::exchange(teardown_, {})();
        }
    }

    struct Held {
        std::uint64_t end;
        MoveOnlyFunction<const boost::beast::error_code&> complete;
    };

    next_layer_type next_;
    std::weak_ptr<void> owner_;
    Flushed flushed_;
    // The bytes on the wire, and those gathered behind them.
    std::vector<std::uint8_t> writing_;
    std::vector<std::uint8_t> pending_;
    std::uint64_t gathered_ = 0;
    bool corked_ = false;
    std::uint64_t written_ = 0;
    boost::beast::error_code error_;
    // Writes past the gather limit, by the gathered count at their end.
    std::deque<Held> held_;
    // Beast's teardown, waiting for the write on the wire.
    MoveOnlyFunction<> teardown_;
};

} // namespace platform::detail
