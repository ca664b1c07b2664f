// Encode and decode throughput of a start-turn request, as JSON and as CBOR.

#include "VeskXPCInterface/Request.h"

#include "Platform/Coding/Coding.h"

#include <benchmark/benchmark.h>

namespace {

using vtr::VeskXPC::Request;

/// A start-turn request as clients send it: the largest message of the broker's service.
Request sampleRequest() {
    vtr::VeskXPC::VeskAgentStartConfig config;
    config.accountID = vtr::VeskXPC::AccountID("acct_8f1c2d");
    config.userID = vtr::VeskXPC::UserID("user_51a9e0");
    config.prompt = "Summarise the open tabs in this group and draft a short reply to the last email thread, "
                    "keeping the tone friendly and the length under two hundred words.";
    config.filePaths = {"/home/user/Documents/report.pdf", "/home/user/Pictures/chart.png", "/tmp/notes.txt"};
    config.version = 1402;
    config.tabGroupName = "Research";
    return Request{vtr::VeskXPC::RequestID(platform::UUID()), vtr::VeskXPC::AgentSessionID("session-3b7a"),
                   Request::Content::startTurn(std::move(config))};
}

// The request and the encoder are built once before the loop, so an iteration times only the
// encoding and the release of its result.
void JSONEncode(benchmark::State& state) {
    const Request request = sampleRequest();
    const platform::coding::JSONEncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto json = encoder.encode(request);
        // SetBytesProcessed takes the total over the whole run, not a size per iteration, so each
        // output's size is added up here.
        bytes += json.size();
        // Keeps the compiler from discarding an encoding whose result is otherwise used only for
        // its size.
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void JSONDecode(benchmark::State& state) {
    const std::string json = platform::coding::JSONEncoder().encode(sampleRequest());
    const platform::coding::JSONDecoder decoder;
    for (auto _ : state) {
        auto request = decoder.decode<Request>(json);
        benchmark::DoNotOptimize(request);
    }
    // Every iteration reads the same text, so the total is a product: 1,000 iterations over a
    // 600-byte text count as 600,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.SetItemsProcessed(state.iterations());
}

// Bytes per second here count CBOR's own output size, so a difference in size between the formats
// skews that rate against JSONEncode; items per second compares the two request for request.
void CBOREncode(benchmark::State& state) {
    const Request request = sampleRequest();
    const platform::coding::CBOREncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto cbor = encoder.encode(request);
        bytes += cbor.size();
        benchmark::DoNotOptimize(cbor);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void CBORDecode(benchmark::State& state) {
    // Encoded once outside the loop, so the decoding figures include no encoding.
    const auto cbor = platform::coding::CBOREncoder().encode(sampleRequest());
    const platform::coding::CBORDecoder decoder;
    for (auto _ : state) {
        auto request = decoder.decode<Request>(cbor);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cbor.size()));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(JSONEncode);
BENCHMARK(JSONDecode);
BENCHMARK(CBOREncode);
BENCHMARK(CBORDecode);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
