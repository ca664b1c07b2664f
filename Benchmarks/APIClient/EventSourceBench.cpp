// The event-stream reader against what it stands on, in one run:
//   - 100,000 data lines of 200 bytes decoded into a small struct through the reader, against
//     splitting the same bytes and decoding each line with the shared decoder (target: within 1.5x
//     in events per second; allocations per event at most the direct path's plus 4);
//   - 10,000 deltas growing one channel's text to 50 KB through the reader, against decoding the
//     struct from each document alone (target: per delta within 2x);
//   - the resident memory before and after each, which the documents bound, not the messages.
#include "../Support/ResidentMemory.h"
#include "APIClient/EventSource/EventSourceMessage.h"
#include "APICore/APICoding.h"

#include "Platform/Concurrency/AsyncLineSequence.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/URLLoading/URLRequest.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<std::uint64_t> allocations{0};
} // namespace

// Every allocation of the process is counted, so that a run's count per event can be compared.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::residentKiB;

struct Small {
    std::string name;
    std::int64_t count = 0;
    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("name", &Small::name), field("count", &Small::count));
    }
};

struct Document {
    std::string text;
    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("text", &Document::text));
    }
};

constexpr int lineCount = 100'000;
constexpr std::size_t chunkSize = 16 * 1024;

// 100,000 "data: {...}" lines of 200 bytes each (terminator included), then "data: [DONE]".
std::string dataLines() {
    std::string text;
    text.reserve(lineCount * 200 + 16);
    for (int i = 0; i < lineCount; ++i) {
        std::string line = R"(data: {"name":")";
        const std::string tail = R"(","count":)" + std::to_string(i) + "}\n";
        line.append(200 - line.size() - tail.size(), 'x');
        line += tail;
        text += line;
    }
    text += "data: [DONE]\n";
    return text;
}

std::vector<platform::Data> chunksOf(const std::string& text) {
    std::vector<platform::Data> chunks;
    for (std::size_t at = 0; at < text.size(); at += chunkSize) {
        const auto end = std::min(text.size(), at + chunkSize);
        chunks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(at),
                            text.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

using Source = platform::AsyncStream<platform::Data>;

// The chunks as the reader takes them: a finished stream of them, made before the clock starts,
// as the direct path's chunks are.
Source sourceOf(const std::vector<platform::Data>& chunks) {
    auto [source, feed] = Source::makeStream();
    for (const auto& chunk : chunks)
        feed.yield(chunk);
    feed.finish();
    return source;
}

// Reads the chunks through the line splitter and the reader; returns the messages seen.
template <typename T>
std::int64_t throughReader(Source source) {
    using Lines = platform::AsyncLineSequence<Source>;
    auto stream = vtr::messages<T>(vtr::EventSourceLineSequence<Lines>(Lines(source)), std::nullopt,
                                   vtr::APICoding::decoder());
    auto body = [stream]() -> platform::Awaitable<std::int64_t> {
        std::int64_t seen = 0;
        auto iterator = stream.makeAsyncIterator();
        while (auto message = co_await iterator.next()) {
            benchmark::DoNotOptimize(message->data);
            ++seen;
        }
        co_return seen;
    };
    return platform::Task<std::int64_t>::spawn(body).blockingValue();
}

// Splits the bytes at line feeds and decodes every data line's payload with the shared decoder.
std::int64_t directly(const std::vector<platform::Data>& chunks) {
    std::int64_t seen = 0;
    std::string line;
    const auto& decoder = vtr::APICoding::decoder();
    for (const auto& chunk : chunks) {
        for (const auto byte : chunk) {
            if (byte != '\n') {
                line.push_back(static_cast<char>(byte));
                continue;
            }
            if (line.rfind("data: {", 0) == 0) {
                auto value = decoder.decode<Small>(std::string_view(line).substr(6));
                benchmark::DoNotOptimize(value);
                ++seen;
            }
            line.clear();
        }
    }
    return seen;
}

struct Measured {
    double seconds;
    std::uint64_t allocations;
};
template <typename F>
Measured measure(F run) {
    const auto before = allocations.load();
    const auto start = Clock::now();
    run();
    return {std::chrono::duration<double>(Clock::now() - start).count(), allocations.load() - before};
}

void BM_ReaderAgainstSplittingAndDecoding(benchmark::State& state) {
    const auto chunks = chunksOf(dataLines());
    throughReader<Small>(sourceOf(chunks)); // warm-up
    directly(chunks);
    const long rssBefore = residentKiB();
    Measured reader{}, direct{};
    for (auto _ : state) {
        auto source = sourceOf(chunks);
        reader = measure([&] { benchmark::DoNotOptimize(throughReader<Small>(std::move(source))); });
        direct = measure([&] { benchmark::DoNotOptimize(directly(chunks)); });
    }
    state.counters["reader_events_per_s"] = lineCount / reader.seconds;
    state.counters["direct_events_per_s"] = lineCount / direct.seconds;
    state.counters["slowdown"] = reader.seconds / direct.seconds;
    state.counters["reader_allocs_per_event"] = static_cast<double>(reader.allocations) / lineCount;
    state.counters["direct_allocs_per_event"] = static_cast<double>(direct.allocations) / lineCount;
    state.counters["rss_growth_kib"] = static_cast<double>(residentKiB() - rssBefore);
}
BENCHMARK(BM_ReaderAgainstSplittingAndDecoding)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int deltaCount = 10'000;
constexpr std::size_t deltaSize = 5; // 10,000 x 5 bytes: 50 KB of text

void BM_DeltasAgainstDecodingTheDocument(benchmark::State& state) {
    std::string text = "event: delta\ndata: {\"c\":0,\"o\":\"add\",\"p\":\"/text\",\"v\":\"" +
                       std::string(deltaSize, 'a') + "\"}\n";
    for (int i = 1; i < deltaCount; ++i)
        text += "event: delta\ndata: {\"o\":\"append\",\"v\":\"" + std::string(deltaSize, 'b') + "\"}\n";
    text += "data: [DONE]\n";
    const auto chunks = chunksOf(text);
    const long rssBefore = residentKiB();
    Measured reader{}, alone{};
    for (auto _ : state) {
        auto source = sourceOf(chunks);
        reader = measure([&] { benchmark::DoNotOptimize(throughReader<Document>(std::move(source))); });
        // The same documents, built and decoded without the reader.
        alone = measure([&] {
            std::string grown;
            const platform::coding::JSONEncoder encoder;
            for (int i = 0; i < deltaCount; ++i) {
                grown.append(deltaSize, i == 0 ? 'a' : 'b');
                const vtr::JSONValue document = vtr::JSONValue::object({{"text", grown}});
                auto value = vtr::APICoding::decoder().decode<Document>(
                    platform::coding::encodeToValue(document, encoder.options()));
                benchmark::DoNotOptimize(value);
            }
        });
    }
    state.counters["reader_us_per_delta"] = reader.seconds * 1e6 / deltaCount;
    state.counters["alone_us_per_delta"] = alone.seconds * 1e6 / deltaCount;
    state.counters["slowdown"] = reader.seconds / alone.seconds;
    state.counters["rss_growth_kib"] = static_cast<double>(residentKiB() - rssBefore);
}
BENCHMARK(BM_DeltasAgainstDecodingTheDocument)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
