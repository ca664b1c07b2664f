// What the broker's relay spends on coding one message: the payload read into a tree, decoded as
// the message model and coded again behind room for its frame header, for an echo request and its
// finished response as the broker benchmark sends them.

#include "VeskXPCInterface/Request.h"
#include "VeskXPCInterface/Response.h"

#include "Platform/XPC/PayloadCoding.h"

#include <benchmark/benchmark.h>

#include <string>

using vtr::VeskXPC::Request;
using vtr::VeskXPC::Response;

namespace {

const Request& echoRequest() {
    static const Request request{vtr::VeskXPC::RequestID(platform::UUID()),
                                 vtr::VeskXPC::AgentSessionID("bench"),
                                 Request::Content::echo(std::string(64, 'p'), 0)};
    return request;
}

template <typename T>
void relay(benchmark::State& state, const T& value) {
    const platform::xpc::Limits limits;
    const auto payload = platform::xpc::payload::encode(value);
    for (auto _ : state) {
        auto tree = platform::xpc::payload::parse(payload, limits);
        auto decoded = platform::xpc::payload::decode<T>(*tree);
        auto frame = platform::xpc::payload::encodeFramed(decoded);
        benchmark::DoNotOptimize(frame.data());
    }
}

void relayRequest(benchmark::State& state) {
    relay(state, echoRequest());
}

void relayResponse(benchmark::State& state) {
    const Request& request = echoRequest();
    relay(state, Response{request.id, request.agentSessionID,
                          Response::State::finished(Response::FinishedContent::none())});
}

} // namespace

BENCHMARK(relayRequest);
BENCHMARK(relayResponse);
BENCHMARK_MAIN();
