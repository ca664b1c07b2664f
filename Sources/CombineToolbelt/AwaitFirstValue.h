#pragma once

#include "CoreToolbelt/Result.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/Error.h"

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vtr {

/// No value arrived in time.
class TimeoutError : public platform::Error {
public:
    std::string description() const override {
        return "The operation couldn\u2019t be completed. (CombineToolbelt.TimeoutError error 1.)";
    }
    std::string domain() const override { return "CombineToolbelt.TimeoutError"; }
    long code() const override { return 1; }
};

/// The one serial queue, made on first use, on which every timeout of `awaitFirstValue` runs
/// ("com.veltra.toolbelt.awaitFirstValue.timeout").
platform::SerialQueue& awaitFirstValueTimeoutQueue();

/// Waits for the first value of `publisher`: returns it, throws the publisher's failure when it fails
/// first, and otherwise, when `timeout` passes on `clock` without a value or the publisher finishes
/// without one, returns or throws what `timeoutResult()` gives (called only then). The subscription
/// ends when the wait does. Runs on the awaiting task's executor.
template <platform::combine::Publisher P>
platform::Awaitable<typename P::Output>
awaitFirstValue(P publisher, platform::Clock::Duration timeout,
                std::function<Result<typename P::Output>()> timeoutResult,
                platform::Clock& clock = platform::Clock::continuous()) {
    auto values = publisher.timeout(timeout, awaitFirstValueTimeoutQueue(), nullptr, clock).values();
    auto iterator = values.makeAsyncIterator();
    auto first = co_await iterator.next();
    if (first) {
        co_return std::move(*first);
    }
    co_return timeoutResult().get();
}

/// The same for a publisher that never fails: throws TimeoutError when no value came in time, or
/// CancellationError when the waiting task was cancelled (which ends the wait at once).
template <platform::combine::Publisher P>
requires std::is_same_v<typename P::Failure, platform::combine::Never> platform::Awaitable<typename P::Output>
awaitFirstValue(P publisher, platform::Clock::Duration timeout,
                platform::Clock& clock = platform::Clock::continuous()) {
    using Output = typename P::Output;
    std::optional<Output> value;
    // Named, not temporaries: g++ 12 destroys temporaries of a co_await expression twice.
    auto failing = publisher.template setFailureType<TimeoutError>();
    std::function<Result<Output>()> timedOut = [] {
        return Result<Output>::failure(std::make_exception_ptr(TimeoutError()));
    };
    try {
        value.emplace(co_await awaitFirstValue(std::move(failing), timeout, std::move(timedOut), clock));
    } catch (const TimeoutError&) {
        // Told apart from a cancellation below: no co_await inside a handler.
    }
    if (value) {
        co_return std::move(*value);
    }
    if (co_await platform::isCancelled()) {
        throw platform::CancellationError();
    }
    throw TimeoutError();
}

} // namespace vtr
