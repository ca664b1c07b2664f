// The cost of one send through a subject to one and to ten `sink` subscribers, beside a plain
// std::function call to the same observers, and their ratios from the same run: the pass-through
// subject, and the lock-guarded current-value subject (which also copies its value and makes an
// identifier per send).

#include "CombineToolbelt/SendableCurrentValueSubject.h"

#include "Platform/Combine/Combine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using platform::combine::AnyCancellable;
using platform::combine::PassthroughSubject;

// What every observer does with a value: enough that the call cannot be dropped.
struct Observer {
    std::int64_t* sum;
    void operator()(std::int64_t value) const { benchmark::DoNotOptimize(*sum += value); }
};

void BM_PlainFunctionCall(benchmark::State& state) {
    std::int64_t sum = 0;
    std::vector<std::function<void(std::int64_t)>> observers(static_cast<std::size_t>(state.range(0)),
                                                             Observer{&sum});
    std::int64_t value = 0;
    for (auto _ : state) {
        ++value;
        for (const auto& observer : observers) {
            observer(value);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFunctionCall)->Arg(1)->Arg(10);

void BM_PassthroughSubjectSend(benchmark::State& state) {
    std::int64_t sum = 0;
    PassthroughSubject<std::int64_t> subject;
    std::vector<AnyCancellable> sinks;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        sinks.push_back(subject.sink(Observer{&sum}));
    }
    std::int64_t value = 0;
    for (auto _ : state) {
        subject.send(++value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PassthroughSubjectSend)->Arg(1)->Arg(10);

void BM_SendableCurrentValueSubjectSend(benchmark::State& state) {
    std::int64_t sum = 0;
    vtr::SendableCurrentValueSubject<std::int64_t> subject(0);
    std::vector<AnyCancellable> sinks;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        sinks.push_back(subject.sink(Observer{&sum}));
    }
    std::int64_t value = 0;
    for (auto _ : state) {
        subject.send(++value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendableCurrentValueSubjectSend)->Arg(1)->Arg(10);

/// Prints as usual and keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the mean stands for the benchmark.
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
                nanoseconds[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char* subscribers : {"1", "10"}) {
        auto plain = reporter.nanoseconds.find(std::string("BM_PlainFunctionCall/") + subscribers);
        if (plain == reporter.nanoseconds.end() || plain->second <= 0) {
            continue;
        }
        for (const char* subject : {"BM_PassthroughSubjectSend", "BM_SendableCurrentValueSubjectSend"}) {
            const auto name = std::string(subject) + "/" + subscribers;
            if (auto send = reporter.nanoseconds.find(name); send != reporter.nanoseconds.end()) {
                std::printf("%s / BM_PlainFunctionCall/%s: %.1fx\n", name.c_str(), subscribers,
                            send->second / plain->second);
            }
        }
    }
    return 0;
}
