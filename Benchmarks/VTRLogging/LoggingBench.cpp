// The cost of one record through a log with one recording back-end after set-up, beside a plain
// formatted write of the same line, and their ratio from the same run; the cost of one counter
// through one recording metric service after set-up, delivery included, beside the record; and the cost of
// one process-wide report made before set-up once the held reports are at their bound, behind many logs
// waiting for their back-ends.

#include "VTRLogging/Log.h"
#include "VTRLogging/Statsc.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRLogging/Testing/RecordingStatscService.h"
#include "VTRLogging/Testing/StatscTestHooks.h"

#include "Platform/Concurrency/Task.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using vtr::Attributes;
using vtr::Log;

// Records are kept by the recorder; it is emptied now and then so memory stays flat.
constexpr std::int64_t clearEvery = 4096;

/// A recorder registered by a fresh set-up.
std::shared_ptr<vtr::testhooks::RecordingLogger> recorder() {
    vtr::testhooks::resetLoggingForTesting();
    auto made = vtr::testhooks::RecordingLogger::make();
    Log::setUp({made}, {}, {});
    return made;
}

void BM_LogRecord(benchmark::State& state) {
    auto backEnd = recorder();
    Log log("bench", "[Bench] ");
    std::int64_t n = 0;
    for (auto _ : state) {
        log.notice("request finished",
                   {.attributeKeyPrefix = "http", .attributes = Attributes{{"status", 200}}});
        if (++n % clearEvery == 0)
            backEnd->clear();
    }
    backEnd->clear();
}
BENCHMARK(BM_LogRecord);

void BM_LogRecordWithoutAttributes(benchmark::State& state) {
    auto backEnd = recorder();
    Log log("bench", "[Bench] ");
    std::int64_t n = 0;
    for (auto _ : state) {
        log.notice("request finished");
        if (++n % clearEvery == 0)
            backEnd->clear();
    }
    backEnd->clear();
}
BENCHMARK(BM_LogRecordWithoutAttributes);

/// Counters are delivered on the metrics client's queue; every `clearEvery` counters the loop
/// waits until the service has them all, so the time includes the delivery and memory stays flat.
void BM_LogCount(benchmark::State& state) {
    auto backEnd = recorder();
    vtr::testhooks::resetStatscForTesting();
    auto service = std::make_shared<vtr::testhooks::RecordingStatscService>();
    auto setUp = [services = vtr::Statsc::Services{service}]() -> platform::Awaitable<void> {
        co_await vtr::Statsc::setUp(services, {});
    };
    platform::Task<void>::spawn(std::move(setUp)).blockingValue();
    auto waitForDelivery = [&](std::size_t count) {
        while (service->metricCount() < count)
            std::this_thread::yield();
        service->clear();
    };
    Log log("bench", "[Bench] ");
    std::size_t n = 0;
    for (auto _ : state) {
        log.count("request.finished", 1, "http", {{"status", 200}});
        if (++n % clearEvery == 0)
            waitForDelivery(n);
    }
    waitForDelivery(n);
    backEnd->clear();
    vtr::testhooks::resetStatscForTesting();
}
BENCHMARK(BM_LogCount);

void BM_PlainFormattedWrite(benchmark::State& state) {
    const std::string prefix = "[Bench] ";
    for (auto _ : state) {
        auto line = fmt::format("{}{} http.status={}", prefix, "request finished", 200);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_PlainFormattedWrite);

/// Before set-up, with `range(0)` logs waiting for their back-ends (never dropped) ahead of a full
/// bound of feature-flag reports: each further report drops the oldest report.
void BM_HeldReportPastTheBound(benchmark::State& state) {
    vtr::testhooks::resetLoggingForTesting();
    std::vector<Log> waiting;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        waiting.push_back(Log("waiting"));
    for (std::size_t i = 0; i < Log::maximumHeldReports; ++i)
        Log::setFeatureFlagEvaluated({.flagName = "gate", .flagValue = true, .serviceID = "svc"});
    for (auto _ : state)
        Log::setFeatureFlagEvaluated({.flagName = "gate", .flagValue = true, .serviceID = "svc"});
    vtr::testhooks::resetLoggingForTesting();
}
BENCHMARK(BM_HeldReportPastTheBound)->Arg(0)->Arg(10000);

/// Prints as usual and keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the mean stands for the benchmark.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                nanoseconds[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto plain = reporter.nanoseconds.find("BM_PlainFormattedWrite");
    if (plain == reporter.nanoseconds.end() || plain->second <= 0)
        return 0;
    for (const char* name : {"BM_LogRecord", "BM_LogRecordWithoutAttributes"})
        if (auto record = reporter.nanoseconds.find(name); record != reporter.nanoseconds.end())
            std::printf("%s / BM_PlainFormattedWrite: %.1fx\n", name, record->second / plain->second);
    auto count = reporter.nanoseconds.find("BM_LogCount");
    auto record = reporter.nanoseconds.find("BM_LogRecord");
    if (count != reporter.nanoseconds.end() && record != reporter.nanoseconds.end() && record->second > 0)
        std::printf("BM_LogCount / BM_LogRecord: %.1fx\n", count->second / record->second);
    return 0;
}
