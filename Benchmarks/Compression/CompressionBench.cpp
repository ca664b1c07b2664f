// LZFSE decoding throughput on the largest test stream (1.5 MB of text in many LZFSE blocks), and
// the cost of the string tables' first lookup (load and decode the 12,000-entry table) followed by
// 10,000 lookups.

#include "Localization/SmallStrings.h"

#include "Platform/Compression/LZFSE.h"
#include "Platform/Foundation/Bundle.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kSource = FERNE_SOURCE_DIR;

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) {
        throw std::runtime_error("missing " + path.string());
    }
    return bytes;
}

void DecodeLargeText(benchmark::State& state) {
    const auto fixtures = kSource / "Tests/Compression/fixtures";
    const auto stream = readFile(fixtures / "large-text.txt.lzfse");
    const auto original = readFile(fixtures / "large-text.txt");
    std::vector<std::uint8_t> output(original.size());
    for (auto _ : state) {
        const std::size_t written = platform::compression::decodeLZFSE(output, stream);
        if (written != original.size()) {
            state.SkipWithError("decoded size differs from the original");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    const double bytes = static_cast<double>(original.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["output_MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void LoadLargeTableAndLookUp10000Keys(benchmark::State& state) {
    const auto bundle = platform::Bundle::at(kSource / "Tests/Localization/fixtures/tables-big");
    std::vector<std::string> keys;
    for (int i = 0; i < 10000; ++i) {
        // Three in four keys are in the table, the rest fall back to themselves.
        keys.push_back("Key number " + std::to_string(i % 4 == 3 ? 20000 + i : i) +
                       " with some repeated English text");
    }
    const std::vector<platform::Locale> spanish{platform::Locale("es_ES")};
    std::size_t found = 0;
    for (auto _ : state) {
        vtr::SmallStrings strings(bundle);
        strings.deviceLanguageTable(spanish);
        for (const auto& key : keys) {
            found += strings.lookUp(key).text.size();
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}

} // namespace

// The machine's other work makes single runs wander: each case warms up first, then runs as
// repetitions whose median (beside the mean and the spread) is the figure to read.
BENCHMARK(DecodeLargeText)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->MinTime(0.25)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(LoadLargeTableAndLookUp10000Keys)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
