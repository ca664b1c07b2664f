/*
 * Times an awaitable operation and sends its duration as a histogram, handing the caller either
 * the outcome or the bare value. Both entry points pack the log and metric arguments into a
 * one-shot callable and pass it to a coroutine, which starts the measurement, awaits the operation
 * and then finishes it. The value form wraps the outcome form, so both send through the same path.
 */
#pragma once

// `Log::measure` and `Log::measureResult`: include this header where they are called.

#include "CoreToolbelt/Result.h"
#include "CoreToolbelt/TaskHelpers.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/Statsc.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Duration.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace vtr {
namespace detail {

// The type that awaiting the operation yields, with the operation called as an lvalue.
template <typename Operation>
using MeasuredValue = typename platform::detail::AwaitableResult<std::invoke_result_t<Operation&>>::type;

/// Gets the client before the operation, times the operation on `clock`, then sends the tags of
/// its outcome with the duration. `clock` must outlive the wait.
template <typename Operation, typename Tags, typename Begin>
platform::Awaitable<std::pair<platform::Duration, Result<MeasuredValue<Operation>>>>
measuring(Begin begin, Operation operation, Tags tags, const CurrentInstantProvider& clock) {
    // Call `begin` once only: it moves its captured strings and options out.
    auto finish = begin();
    // A throwing operation ends up as an error in `outcome` instead of unwinding, so failures
    // reach `finish` and are timed too.
    auto [duration, outcome] = co_await vtr::measureResult(clock, std::move(operation));
    // The lambda refers to the local `outcome`, so tags must be computed before the next statement
    // moves it away.
    finish(duration, [&] { return tags(std::as_const(outcome)); });
    co_return std::pair{duration, std::move(outcome)};
}

template <typename Operation, typename Tags, typename Begin>
platform::Awaitable<MeasuredValue<Operation>> measuringValue(Begin begin, Operation operation, Tags tags,
                                                             const CurrentInstantProvider& clock) {
    auto [duration, outcome] =
        co_await measuring(std::move(begin), std::move(operation), std::move(tags), clock);
    (void)duration;
    // Rethrows a stored error here, after `measuring` has completed, so the histogram is handed on
    // first.
    co_return outcome.get();
}

} // namespace detail

template <typename Operation, typename Tags>
auto Log::measureResult(std::string metric, std::string tagKeyPrefix, Tags tags, Operation operation,
                        MetricOptions options, const CurrentInstantProvider& clock, LogCallSite site) const {
    // The log is copied because the coroutine may outlive `*this`; the copy shares its state.
    // `mutable` lets the call move the captures out.
    auto begin = [log = *this, metric = std::move(metric), tagKeyPrefix = std::move(tagKeyPrefix),
                  options = std::move(options), site = std::move(site)]() mutable {
        return log.beginMeasurement(std::move(metric), std::move(tagKeyPrefix), std::move(options),
                                    std::move(site));
    };
    return detail::measuring(std::move(begin), std::move(operation), std::move(tags), clock);
}

template <typename Operation, typename Tags>
auto Log::measure(std::string metric, std::string tagKeyPrefix, Tags tags, Operation operation,
                  MetricOptions options, const CurrentInstantProvider& clock, LogCallSite site) const {
    auto begin = [log = *this, metric = std::move(metric), tagKeyPrefix = std::move(tagKeyPrefix),
                  options = std::move(options), site = std::move(site)]() mutable {
        return log.beginMeasurement(std::move(metric), std::move(tagKeyPrefix), std::move(options),
                                    std::move(site));
    };
    // `clock` is still passed by reference, so a temporary clock must not die before the await
    // ends.
    return detail::measuringValue(std::move(begin), std::move(operation), std::move(tags), clock);
}

} // namespace vtr
