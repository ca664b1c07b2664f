/*
 * Tests timing an asynchronous operation and sending its duration as a histogram. A stepping clock
 * fixes the measured time, the operation runs to completion in runBlocking, and a tags closure
 * turns its outcome into tags. Metrics are delivered apart from the measuring call, so the tests
 * wait for deliveries before they read the service; where metrics are not set up yet, they look at
 * the held count instead.
 */
#include "MetricsTestSupport.h"
#include "VTRLogging/LogMeasure.h"

#include "Platform/Foundation/Locked.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace vtr::testhooks {
namespace {

using namespace std::chrono_literals;
using Instant = platform::ContinuousClock::time_point;

/// Answers the instant it was started at, then that instant plus `elapsed` (the operation's
/// duration) on every later reading.
class SteppingInstants final : public CurrentInstantProvider {
public:
    explicit SteppingInstants(std::chrono::nanoseconds elapsed) : elapsed_(elapsed) {}
    Instant now() const override {
        // The post-increment compares the old count: reading 0 gives start_, and readings from 1
        // on give start_ plus elapsed_. The lock keeps two readers from both counting as the
        // first.
        return readings_.withLock([&](int& readings) { return start_ + (readings++ == 0 ? 0ns : elapsed_); });
    }

private:
    const Instant start_ = Instant(1h);
    const std::chrono::nanoseconds elapsed_;
    mutable platform::Locked<int> readings_{0};
};

// A type of its own, so the catch below accepts the operation's error and no other runtime error.
struct MeasureFailure : std::runtime_error {
    MeasureFailure() : std::runtime_error("lookup failed") {}
};

TEST_F(MetricsTest, MeasureSendsWholeMillisecondsWithAFloorOfOne) {
    struct Case {
        std::chrono::nanoseconds elapsed;
        double value;
        bool reportsNegative;
    };
    // Fractions are cut off, then 1 is the minimum: 2700us gives 2, 300us gives 0 and so 1. A
    // negative -5ms is also sent as 1, but is reported as well.
    const std::vector<Case> cases = {
        {300us, 1, false}, {0ns, 1, false}, {2700us, 2, false}, {15ms, 15, false}, {-5ms, 1, true},
    };
    Log log("search", "[Search] ");
    setUpMetrics({service});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        // Also removes the entry that set-up left in the service, which is why a single call is
        // expected below.
        service->clear();
        reports->clear();
        // Needs to be new for each case, since a used clock would give the later instant on both
        // readings and measure zero.
        SteppingInstants clock(c.elapsed);
        int value = 0;
        runBlocking([&]() -> platform::Awaitable<void> {
            auto operation = []() -> platform::Awaitable<int> { co_return 42; };
            auto tags = [](const Result<int>& outcome) {
                return Statsc::TagDictionary{{"ok", outcome.isSuccess()}, {"search.kept", 1}};
            };
            value = co_await log.measure("query", "search", tags, operation, {}, clock);
        });
        waitForDeliveries();
        EXPECT_EQ(value, 42);
        auto calls = service->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].requirement, "hist");
        EXPECT_EQ(calls[0].metric, "query");
        EXPECT_EQ(calls[0].value, c.value);
        // The key ok gets the prefix search, while search.kept already carries it and stays as it
        // is.
        EXPECT_EQ(calls[0].tags, (Statsc::TagDictionary{{"search.ok", true}, {"search.kept", 1}}));
        EXPECT_EQ(assertionTexts(), c.reportsNegative
                                        ? std::vector<std::string>{"[Search] Negative latency, this "
                                                                   "is likely a programmer error"}
                                        : std::vector<std::string>{});
    }
}

TEST_F(MetricsTest, AThrownErrorIsRethrownAfterTheHistogramIsSent) {
    Log log("search");
    SteppingInstants clock(3ms);
    bool tagsSawFailure = false;
    std::size_t handedOnBeforeRethrow = 0;
    runBlocking([&]() -> platform::Awaitable<void> {
        auto operation = []() -> platform::Awaitable<void> {
            throw MeasureFailure();
            // Not reached, but it makes the lambda a coroutine, so the error is thrown on
            // awaiting.
            co_return;
        };
        auto tags = [&](const Result<void>& outcome) {
            tagsSawFailure = !outcome.isSuccess();
            return Statsc::TagDictionary{{"ok", outcome.isSuccess()}};
        };
        try {
            co_await log.measure("lookup", "search", tags, operation, {}, clock);
            ADD_FAILURE() << "the operation's error was not rethrown";
        } catch (const MeasureFailure&) {
            // Read inside the handler, before metrics are set up. A count of 1 shows that the
            // histogram was handed on before the error arrived here.
            handedOnBeforeRethrow = Statsc::heldMetricCount();
        }
    });
    EXPECT_TRUE(tagsSawFailure);
    EXPECT_EQ(handedOnBeforeRethrow, 1u);
    // Set-up comes after the measurement, so the held histogram is sent now, behind the set-up
    // call.
    setUpMetrics({service});
    waitForDeliveries();
    auto calls = service->calls();
    ASSERT_EQ(calls.size(), 2u); // set-up and the histogram
    EXPECT_EQ(calls[1].value, 3);
    EXPECT_EQ(calls[1].tags, (Statsc::TagDictionary{{"search.ok", false}}));
}

TEST_F(MetricsTest, MeasureResultReturnsTheExactDurationAndTheOutcome) {
    Log log("search");
    SteppingInstants clock(400us);
    std::optional<std::pair<platform::Duration, Result<std::string>>> measured;
    runBlocking([&]() -> platform::Awaitable<void> {
        auto operation = []() -> platform::Awaitable<std::string> { co_return "found"; };
        auto tags = [](const Result<std::string>&) { return Statsc::TagDictionary{}; };
        measured = co_await log.measureResult("lookup", "search", tags, operation, {}, clock);
    });
    ASSERT_TRUE(measured);
    // The returned duration stays at 400us; the whole-millisecond rounding and the minimum of 1 do
    // not touch it.
    EXPECT_EQ(measured->first, platform::Duration(400us));
    EXPECT_EQ(measured->second.get(), "found");
    // Metrics are not set up: the histogram waits.
    EXPECT_EQ(Statsc::heldMetricCount(), 1u);
}

TEST_F(MetricsTest, MeasuringOnAReservedNameReportsOnceAndStillSends) {
    Log log("internal");
    setUpMetrics({service});
    // Measures twice on the same log, to tell a single report from one per measurement. Both
    // histograms must still arrive.
    for (int i = 0; i < 2; ++i)
        runBlocking([&]() -> platform::Awaitable<void> {
            auto operation = []() -> platform::Awaitable<int> { co_return 1; };
            auto tags = [](const Result<int>&) { return Statsc::TagDictionary{}; };
            co_await log.measure("m", "p", tags, operation);
        });
    waitForDeliveries();
    EXPECT_EQ(assertionTexts(),
              std::vector<std::string>{"Namespace 'internal' is reserved for internal use"});
    EXPECT_EQ(service->metricCount(), 2u);
}

} // namespace
} // namespace vtr::testhooks
