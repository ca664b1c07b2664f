/*
 * Computes how long the retry loop waits after a failed run. backoffDelay reports bad arguments to
 * the log, then carries on with values forced into range, so the loop gets a usable duration. The
 * delay grows exponentially, is scaled by the optional jitter and is capped last, so jitter can't
 * push it past the maximum.
 */
#include "APIClient/Transport/RetryWithBackoff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace vtr {

namespace {

/// The shortest text that reads back as `value`, an integral value with ".0" ("-2.0").
std::string describe(double value) {
    std::string text = fmt::format("{}", value);
    // The letters keep exponents, "inf" and "nan" as they are; only plain integers such as "2"
    // gain ".0".
    if (text.find_first_of(".eEin") == std::string::npos)
        text += ".0";
    return text;
}

double systemRandom(double lower, double upper) {
    // One engine per thread, so concurrent callers need no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The upper bound itself may be drawn: widen the half-open range by one step.
    return std::uniform_real_distribution<double>(lower, std::nextafter(upper, HUGE_VAL))(engine);
}

double finiteBound(double bound) {
    // Infinity becomes 1e9, while NaN fails `bound > 0` and becomes 0, as negative bounds do.
    return std::isfinite(bound) ? std::clamp(bound, 0.0, 1e9) : (bound > 0 ? 1e9 : 0.0);
}

} // namespace

BackoffParameters::Duration backoffDelay(std::int64_t attempt, BackoffParameters::Duration initialDelay,
                                         BackoffParameters::Duration maxDelay, double factor,
                                         const std::optional<std::pair<double, double>>& jitterRange,
                                         const std::function<double(double, double)>& random) {
    const Log& log = apiLog();
    log.assertThat(attempt >= 0, [&] { return "Invalid attempt: " + std::to_string(attempt); });
    log.assertThat(factor >= 0, [&] { return "Invalid factor: " + describe(factor); });
    log.assertThat(!jitterRange || (jitterRange->first >= 0 && jitterRange->second >= 0 &&
                                    std::isfinite(jitterRange->first) && std::isfinite(jitterRange->second)),
                   [&] {
                       return "Invalid jitter: " + describe(jitterRange->first) + "..." +
                              describe(jitterRange->second);
                   });

    using Seconds = std::chrono::duration<double>;
    // With 0.5 s and factor 2, attempt 3 gives 4 s and attempt 7 gives 64 s; attempt 8 gives 128
    // s, which a 64 s maximum cuts to 64.
    double delay =
        std::chrono::duration_cast<Seconds>(initialDelay).count() * std::pow(factor, double(attempt));
    if (jitterRange) {
        const double lower = finiteBound(jitterRange->first);
        // A reversed range such as 3...1 collapses to 3...3, since the distribution requires lower
        // <= upper.
        const double upper = std::max(lower, finiteBound(jitterRange->second));
        delay *= random ? random(lower, upper) : systemRandom(lower, upper);
    }
    const double cap = std::max(0.0, std::chrono::duration_cast<Seconds>(maxDelay).count());
    // Must precede the cap: std::min would return a NaN unchanged. Zero times an infinite power
    // yields one.
    if (std::isnan(delay) || delay < 0)
        delay = 0;
    delay = std::min(delay, cap);
    return std::chrono::duration_cast<BackoffParameters::Duration>(Seconds(delay));
}

namespace detail {
void reportUnreachableRetry(const Log& log) {
    log.assertionFailure("Unreachable, this is programmer error", {}, false);
}
} // namespace detail

} // namespace vtr
