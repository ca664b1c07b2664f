#pragma once

#include "APIClient/Transport/RetryPredicates.h"
#include "APICore/APICoding.h"
#include "VTRLogging/Log.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/CancellationError.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace vtr {

/// The arguments of `retryingWithBackoff` besides the operation. Every backend caller uses factor
/// 2, a 64-second cap and no jitter.
struct BackoffParameters {
    using Duration = platform::Clock::Duration;
    /// Extra runs after the first; 0 or less runs the operation exactly once.
    std::int64_t maxRetries = 3;
    double factor = 2;
    Duration initialDelay = std::chrono::milliseconds(500);
    Duration maxDelay = std::chrono::seconds(64);
    /// When present, every delay is multiplied by a fresh uniform draw from [first, second].
    std::optional<std::pair<double, double>> jitterRange;
    /// The log of the loop's invariant guard; `apiLog()` when absent.
    std::optional<Log> log;
    std::function<bool(const std::exception_ptr&)> canRetry = &canBeRetried;
    /// Replaces the wait on the continuous clock (tests, callers with their own clock).
    std::function<platform::Awaitable<void>(Duration)> sleep;
};

/// The wait after failed run `attempt`: initialDelay x factor^attempt, times a jitter draw, clamped
/// to [0, maxDelay]. A negative attempt or factor and a negative or non-finite jitter bound are
/// reported as assertion failures on `apiLog()` and the computation goes on; a negative maximum
/// delay counts as zero and a jitter bound that is not finite is clamped into [0, 1e9], so no input
/// makes an invalid duration. `random` draws from [lower, upper]; the system's source by default.
BackoffParameters::Duration
backoffDelay(std::int64_t attempt, BackoffParameters::Duration initialDelay,
             BackoffParameters::Duration maxDelay, double factor,
             const std::optional<std::pair<double, double>>& jitterRange,
             const std::function<double(double lower, double upper)>& random = {});

namespace detail {
void reportUnreachableRetry(const Log& log);
} // namespace detail

/// Runs `operation(attempt)` (attempt 0, 1, ...) until it returns, `canRetry` rejects its error,
/// or `maxRetries` extra runs have failed; waits the backoff delay between runs (on the continuous
/// clock, or through `sleep`). The last error, or the wait's own error (a cancellation during the
/// wait), is rethrown; nothing is logged for a retry. Runs on the awaiting coroutine's executor.
template <typename T, typename Operation>
platform::Awaitable<T> retryingWithBackoff(BackoffParameters parameters, Operation operation) {
    const Log log = parameters.log.value_or(apiLog());
    if (parameters.maxRetries <= 0)
        co_return co_await operation(std::int64_t{0});
    std::int64_t attempt = 0;
    while (true) {
        const auto delay = backoffDelay(attempt, parameters.initialDelay, parameters.maxDelay,
                                        parameters.factor, parameters.jitterRange);
        std::exception_ptr failure;
        try {
            co_return co_await operation(attempt);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!parameters.canRetry(failure) || attempt == parameters.maxRetries)
            std::rethrow_exception(failure);
        if (parameters.sleep)
            co_await parameters.sleep(delay);
        else
            co_await platform::sleep(delay);
        ++attempt;
        if (attempt > parameters.maxRetries) {
            detail::reportUnreachableRetry(log);
            throw platform::CancellationError();
        }
    }
}

} // namespace vtr
