// The cost of one streamed delta: an append of one token to a text inside a document that also
// holds an untouched sibling subtree of 1 KB, 1 MB or 10 MB. Applying copies only the containers
// on the patched path, so the cost per delta does not grow with the sibling.

#include "CoreToolbelt/JSON/JSONPatch.h"

#include "Platform/Coding/JSON.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace {

using vtr::JSONPatch;
using vtr::JSONValue;

// An array of small records whose JSON text is about `bytes` long.
JSONValue subtree(std::size_t bytes) {
    JSONValue::Array records;
    std::size_t written = 2;
    for (std::size_t i = 0; written < bytes; ++i) {
        const std::string name = "record-" + std::to_string(i);
        records.append(JSONValue::object({{"id", static_cast<std::int64_t>(i)},
                                          {"name", name},
                                          {"tags", JSONValue::array({"alpha", "beta"})},
                                          {"score", 0.5}}));
        written += 60 + name.size();
    }
    return records;
}

void appendDelta(benchmark::State& state) {
    const platform::coding::JSONEncoder encoder;
    const platform::coding::JSONDecoder decoder;
    const JSONValue sibling = subtree(static_cast<std::size_t>(state.range(0)));
    JSONValue document = JSONValue::object(
        {{"sibling", sibling},
         {"message",
          JSONValue::object(
              {{"id", "m1"}, {"content", JSONValue::object({{"parts", JSONValue::array({""})}})}})}});
    const JSONPatch patch =
        decoder.decode<JSONPatch>(R"({"o":"append","p":"/message/content/parts/0","v":"tok "})");

    for (auto _ : state) {
        document = patch.applied(document, encoder, decoder);
        benchmark::DoNotOptimize(document);
    }

    state.counters["sibling_bytes"] = static_cast<double>(encoder.encode(sibling).size());
    state.SetItemsProcessed(state.iterations());
}

// 10,000 deltas each, as a stream would deliver them.
BENCHMARK(appendDelta)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Iterations(10000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
