// The WebSocket task's gathering layer over a plain loopback socket whose buffers the tests fill:
// what is written when, what counts as written, and what waits for the socket.

#include "Platform/URLLoading/GatheringStream.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using boost::beast::error_code;
using tcp = asio::ip::tcp;
using Gathering = platform::detail::GatheringStream<tcp::socket>;

constexpr std::size_t kb = 1024;

class GatheringStreamTest : public testing::Test {
protected:
    struct Flush {
        error_code error;
        std::uint64_t written;
        friend bool operator==(const Flush&, const Flush&) = default;
    };
    struct Completion {
        error_code error;
        std::size_t size;
        // The bytes written when the write completed.
        std::uint64_t writtenThen;
    };

    void SetUp() override {
        tcp::acceptor acceptor(context_);
        acceptor.open(tcp::v4());
        // Small buffers: filling them takes little.
        acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
        acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor.listen();
        auto& socket = stream_.next_layer();
        socket.open(tcp::v4());
        socket.set_option(asio::socket_base::send_buffer_size(4096));
        socket.connect(acceptor.local_endpoint());
        acceptor.accept(reader_);
        reader_.non_blocking(true);
        stream_.setOwner(owner_, [this](const error_code& error, std::uint64_t written) {
            flushes_.push_back({error, written});
        });
    }

    // Fills the socket's buffers: the stream's next write waits until the reader reads.
    void fillSocket() {
        auto& socket = stream_.next_layer();
        socket.non_blocking(true);
        const std::string filler(4096, 'f');
        for (;;) {
            error_code error;
            const auto written = socket.write_some(asio::buffer(filler), error);
            if (error == asio::error::would_block) {
                break;
            }
            ASSERT_FALSE(error) << error.message();
            filled_ += written;
        }
        socket.non_blocking(false);
    }

    // Writes `bytes` through the layer; its completion lands in `completions_[index]`.
    std::size_t write(std::string bytes) {
        const auto index = completions_.size();
        completions_.emplace_back();
        auto kept = std::make_shared<std::string>(std::move(bytes));
        stream_.async_write_some(
            asio::buffer(*kept), [this, index, kept](error_code error, std::size_t size) {
                completions_[index] = Completion{error, size, flushes_.empty() ? 0 : flushes_.back().written};
            });
        return index;
    }

    // Runs the handlers that are ready; none waits for a socket that cannot take more.
    void settle() { context_.poll(); }

    // Reads what reached the reader, running the stream's handlers, until `done` holds or the peer
    // ended; false after a bound.
    template <typename F>
    bool readUntil(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char chunk[16 * 1024];
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            context_.poll();
            error_code error;
            const auto read = reader_.read_some(asio::buffer(chunk), error);
            if (error == asio::error::eof) {
                ended_ = true;
            } else if (error && error != asio::error::would_block) {
                ADD_FAILURE() << error.message();
                return false;
            }
            received_.append(chunk, read);
        }
        return true;
    }
    // What the reader got after the filler.
    std::string afterFiller() const { return received_.size() > filled_ ? received_.substr(filled_) : ""; }

    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::shared_ptr<int> owner_ = std::make_shared<int>();
    Gathering stream_{context_};
    tcp::socket reader_{context_};
    std::size_t filled_ = 0;
    std::string received_;
    bool ended_ = false;
    std::vector<Flush> flushes_;
    std::vector<std::optional<Completion>> completions_;
};

// A write completes for the layer above once gathered; the bytes count as written only once the
// socket took them, and those gathered behind a write on the wire, or while corked, leave as one.
TEST_F(GatheringStreamTest, WritesGatheredBehindTheWireOrWhileCorkedLeaveAsOneAndCountOnceWritten) {
    const std::string a(32 * kb, 'a'), b(kb, 'b'), c(kb, 'c'), d(kb, 'd'), e(kb, 'e');
    fillSocket();
    write(a);
    write(b);
    write(c);
    settle();
    for (const auto& completion : completions_) {
        ASSERT_TRUE(completion);
        EXPECT_FALSE(completion->error);
    }
    EXPECT_EQ(completions_[1]->size, kb);
    EXPECT_TRUE(flushes_.empty()) << "counted as written while the socket was full";
    EXPECT_EQ(stream_.gathered(), 34 * kb);

    ASSERT_TRUE(readUntil([&] { return flushes_.size() == 2; }));
    EXPECT_EQ(flushes_, (std::vector<Flush>{{{}, 32 * kb}, {{}, 34 * kb}}));

    stream_.setCorked(true);
    write(d);
    write(e);
    settle();
    ASSERT_TRUE(readUntil([&] { return received_.size() == filled_ + 34 * kb; }));
    EXPECT_EQ(flushes_.size(), 2u) << "written while corked";
    stream_.setCorked(false);
    ASSERT_TRUE(readUntil([&] { return flushes_.size() == 3; }));
    EXPECT_EQ(flushes_.back(), (Flush{{}, 36 * kb}));
    ASSERT_TRUE(readUntil([&] { return received_.size() == filled_ + 36 * kb; }));
    EXPECT_TRUE(afterFiller() == a + b + c + d + e);
}

// Past the gather limit a write completes only once its bytes are written, corked or not: a peer
// that stops reading stops the writer.
TEST_F(GatheringStreamTest, AWritePastTheGatherLimitCompletesOnceWritten) {
    fillSocket();
    write(std::string(32 * kb, 'a'));
    stream_.setCorked(true);
    std::size_t past = 0;
    for (std::size_t gathered = 32 * kb; gathered <= Gathering::gatherLimit; gathered += kb) {
        past = write(std::string(kb, 'b'));
    }
    settle();
    for (std::size_t index = 0; index < past; ++index) {
        EXPECT_TRUE(completions_[index]) << "write " << index;
    }
    EXPECT_FALSE(completions_[past]) << "completed with the socket full";
    ASSERT_TRUE(readUntil([&] { return completions_[past].has_value(); }));
    EXPECT_FALSE(completions_[past]->error);
    EXPECT_GE(completions_[past]->writtenThen, stream_.gathered());
}

// The teardown (here a server's: the socket's shutdown first) waits for the write on the wire and
// for the frames gathered while corked (the close, or its answer), which go out before the end.
TEST_F(GatheringStreamTest, TheTeardownWaitsForTheWriteOnTheWire) {
    const std::string a(32 * kb, 'a'), b(kb, 'b');
    fillSocket();
    write(a);
    stream_.setCorked(true);
    write(b);
    std::optional<error_code> tornDown;
    async_teardown(boost::beast::role_type::server, stream_, [&](error_code error) { tornDown = error; });
    settle();
    EXPECT_FALSE(tornDown);
    ASSERT_TRUE(readUntil([&] { return ended_; }));
    EXPECT_TRUE(afterFiller() == a + b);
    reader_.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!tornDown && std::chrono::steady_clock::now() < deadline) {
        context_.poll();
    }
    EXPECT_TRUE(tornDown);
}

// A failed write fails the writes waiting behind it and every later one, synchronous ones too; only
// the bytes the socket took count as written.
TEST_F(GatheringStreamTest, AFailedWriteFailsTheWritesBehindItAndCountsOnlyTheBytesTaken) {
    fillSocket();
    write(std::string(32 * kb, 'a'));
    std::size_t past = 0;
    for (std::size_t gathered = 32 * kb; gathered <= Gathering::gatherLimit; gathered += kb) {
        past = write(std::string(kb, 'b'));
    }
    settle();
    // Unread bytes make the close a reset.
    reader_.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (flushes_.empty() && std::chrono::steady_clock::now() < deadline) {
        context_.poll();
    }
    ASSERT_EQ(flushes_.size(), 1u);
    EXPECT_TRUE(flushes_[0].error);
    EXPECT_LT(flushes_[0].written, 32 * kb);
    settle();
    ASSERT_TRUE(completions_[past]);
    EXPECT_TRUE(completions_[past]->error);
    const auto later = write("c");
    settle();
    ASSERT_TRUE(completions_[later]);
    EXPECT_TRUE(completions_[later]->error);
    EXPECT_EQ(completions_[later]->size, 0u);
    // The owner's synchronous writes too.
    error_code syncError;
    EXPECT_EQ(stream_.write_some(asio::buffer(std::string("d")), syncError), 0u);
    EXPECT_TRUE(syncError);
}

} // namespace
