// Round trip of a small message: through a session (client connection -> listener -> reply) against
// a bare socket pair carrying the same frames with a plain echo thread. Prints the ratio.

#include "Tests/Support/FileDescriptorIO.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/XPC/Frame.h"
#include "Platform/XPC/Listener.h"
#include "Platform/XPC/Session.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform::xpc;
using testsupport::readExactly;
using testsupport::writeAll;

namespace {

// The message both benchmarks carry: the session sends a fresh one per iteration, the socket pair
// repeats one encoding of it.
struct Ping {
    std::string op = "ping";
    std::int64_t seq = 0;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("op", &Ping::op), field("seq", &Ping::seq));
    }
};

// Reads one frame: header, then as many payload bytes as it announces.
bool readFrame(int fd, std::vector<std::uint8_t>& frame) {
    // A stream read may return less than asked, so the header is read in full before its length is
    // used. False means the peer closed or a read failed.
    frame.resize(FrameHeader::size);
    if (!readExactly(fd, frame.data(), FrameHeader::size))
        return false;
    // The length is big-endian: bytes 0, 0, 1, 44 give 256 + 44 = 300. The first byte is widened
    // because shifting 128 or more by 24 would overflow an int.
    std::size_t length = (std::size_t{frame[0]} << 24) | (frame[1] << 16) | (frame[2] << 8) | frame[3];
    frame.resize(FrameHeader::size + length);
    return readExactly(fd, frame.data() + FrameHeader::size, length);
}

void sessionRoundTrip(benchmark::State& state) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/xpc-bench-XXXXXX";
    std::string directory = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
    platform::SerialQueue serviceQueue("xpc-bench-service");
    platform::SerialQueue clientQueue("xpc-bench-client");
    // Declared before the listener because its handler stores accepted sessions here by reference.
    std::vector<std::shared_ptr<Session>> sessions;
    {
        Listener listener("com.veltra.ferne.xpc-bench", serviceQueue, [&](IncomingSessionRequest& request) {
            auto [decision, session] = request.accept(
                [](const ReceivedMessage& message) -> std::optional<EncodedMessage> {
                    // Decodes and encodes again, so the session's time includes coding at both
                    // ends, while the bare echo returns the bytes untouched.
                    return message.decode<Ping>();
                },
                {});
            sessions.push_back(session);
            return decision;
        });
        listener.activate();
        Connection connection("com.veltra.ferne.xpc-bench", clientQueue);
        Ping ping;
        for (auto _ : state) {
            ++ping.seq;
            Ping reply = connection.sendSync(ping, std::chrono::seconds(10)).decode<Ping>();
            benchmark::DoNotOptimize(reply.seq);
        }
    }
    // The inner scope has already destroyed the connection and then the listener, and the sessions
    // are dropped on their own queue before it goes away.
    serviceQueue.sync([&] { sessions.clear(); });
    std::filesystem::remove_all(directory);
}

void socketPairRoundTrip(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) {
        state.SkipWithError("socketpair");
        return;
    }
    // The loop ends when a read or write fails, which the shutdown below brings about.
    std::thread echo([fd = fds[1]] {
        std::vector<std::uint8_t> frame;
        while (readFrame(fd, frame) && writeAll(fd, frame)) {
        }
    });
    FrameHeader header;
    header.expectsReply = true;
    // Encoded once outside the loop, so the baseline times framing and transport but not payload
    // coding.
    std::vector<std::uint8_t> payload = payload::encode(Ping{});
    std::vector<std::uint8_t> reply;
    for (auto _ : state) {
        ++header.messageID;
        if (!writeAll(fds[0], encodeFrame(header, payload)) || !readFrame(fds[0], reply)) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    ::shutdown(fds[0], SHUT_RDWR);
    // Joining before the closes keeps the echo thread from using a descriptor number that is
    // already closed.
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

// Much of the work happens on other threads, so wall time is measured. This also adds "/real_time"
// to the names that main looks up.
BENCHMARK(sessionRoundTrip)->UseRealTime();
BENCHMARK(socketPairRoundTrip)->UseRealTime();

/// Console output as usual, and each benchmark's time per iteration kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates such as the mean are left out, and with repetitions the last run's time
        // stays. A run of 12.5 in microseconds is stored as 12500.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime() * multiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto session = reporter.nanoseconds.find("sessionRoundTrip/real_time");
    auto bare = reporter.nanoseconds.find("socketPairRoundTrip/real_time");
    // A benchmark filter can leave either result out, and then no ratio is printed. Times of 30000
    // and 12000 ns print 30.0, 12.0 and 2.50.
    if (session != reporter.nanoseconds.end() && bare != reporter.nanoseconds.end() && bare->second > 0)
        std::printf("round trip: session %.1f us, bare socket pair %.1f us, ratio %.2f\n",
                    session->second / 1e3, bare->second / 1e3, session->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
