#pragma once

#include "CoreToolbelt/Result.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Suspension.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/ContinuousClock.h"
#include "Platform/Foundation/Duration.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vtr {

/// A source of the continuous clock's current instant, injectable so that timings can be tested.
class CurrentInstantProvider {
public:
    virtual ~CurrentInstantProvider() = default;
    virtual platform::ContinuousClock::time_point now() const = 0;
};

/// Reads the continuous clock.
class DefaultCurrentInstantProvider final : public CurrentInstantProvider {
public:
    platform::ContinuousClock::time_point now() const override { return platform::ContinuousClock::now(); }
};

/// Reads a runtime clock (for example a ManualClock in tests).
class ClockInstantProvider final : public CurrentInstantProvider {
public:
    explicit ClockInstantProvider(const platform::Clock& clock) : clock_(clock) {}
    platform::ContinuousClock::time_point now() const override { return clock_.now(); }

private:
    const platform::Clock& clock_;
};

/// Times `task` (a callable returning Awaitable<T>): the provider is read right before and right after
/// it, on the caller's executor. Never fails: the task's error is in the result.
template <typename F>
auto measureResult(const CurrentInstantProvider& provider, F task) -> platform::Awaitable<std::pair<
    platform::Duration, Result<typename platform::detail::AwaitableResult<std::invoke_result_t<F&>>::type>>> {
    using T = typename platform::detail::AwaitableResult<std::invoke_result_t<F&>>::type;
    const auto start = provider.now();
    auto result = co_await Result<T>::catching(std::move(task));
    const auto end = provider.now();
    co_return std::pair{platform::Duration(end - start), std::move(result)};
}

/// Times `task` and returns the duration with its value; its error is thrown unchanged.
template <typename F>
auto measure(const CurrentInstantProvider& provider, F task) -> platform::Awaitable<
    std::pair<platform::Duration, typename platform::detail::AwaitableResult<std::invoke_result_t<F&>>::type>>
requires(!std::is_void_v<typename platform::detail::AwaitableResult<std::invoke_result_t<F&>>::type>) {
    auto [duration, result] = co_await measureResult(provider, std::move(task));
    co_return std::pair{duration, std::move(result).get()};
}

/// Awaits `task`'s value and passes the waiter's cancellation on to it: cancelling the waiter (also
/// before the call) cancels the task; the waiter still receives what the task then returns or throws.
template <typename T>
platform::Awaitable<T> valueForwardingCancellations(platform::Task<T> task) {
    auto park = [task](const platform::Resumption& waiter) {
        // Resume once the task has ended, whatever the order of the calls.
        auto watcher = platform::Task<void>::spawn([task, waiter]() -> platform::Awaitable<void> {
            try {
                co_await task.value();
            } catch (...) {
            }
            waiter.resume();
        });
        (void)watcher;
    };
    std::function<void(const platform::Resumption&)> onCancel = [task](const platform::Resumption&) {
        task.cancel();
    };
    co_await platform::suspend(std::move(park), std::move(onCancel));
    co_return co_await task.value();
}

/// Transforms every element in a child task of its own, all at once, and returns the results that are
/// present, in the order of the input.
template <typename Sequence, typename F>
auto parallelCompactMap(const Sequence& sequence, F transform) -> platform::Awaitable<std::vector<
    typename std::invoke_result_t<F&, const typename Sequence::value_type&>::value_type::value_type>> {
    using Element = typename Sequence::value_type;
    using T = typename std::invoke_result_t<F&, const Element&>::value_type::value_type;
    struct GroupResult {
        std::int64_t index;
        std::optional<T> result;
    };
    auto shared = std::make_shared<F>(std::move(transform));
    auto body = [&sequence,
                 shared](platform::TaskGroup<GroupResult>& group) -> platform::Awaitable<std::vector<T>> {
        std::int64_t count = 0;
        for (const auto& element : sequence) {
            group.addTask([shared, element, index = count]() -> platform::Awaitable<GroupResult> {
                co_return GroupResult{index, co_await (*shared)(element)};
            });
            ++count;
        }
        std::vector<std::optional<T>> entries(static_cast<std::size_t>(count));
        while (auto finished = co_await group.next()) {
            entries[static_cast<std::size_t>(finished->index)] = std::move(finished->result);
        }
        std::vector<T> results;
        for (auto& entry : entries) {
            if (entry) {
                results.push_back(std::move(*entry));
            }
        }
        co_return results;
    };
    co_return co_await platform::withTaskGroup<GroupResult>(std::move(body));
}

/// The group's child results in the order the children finished; the first child error is thrown.
template <typename T>
platform::Awaitable<std::vector<T>> collect(platform::TaskGroup<T>& group) {
    std::vector<T> results;
    while (auto result = co_await group.next()) {
        results.push_back(std::move(*result));
    }
    co_return results;
}

} // namespace vtr
