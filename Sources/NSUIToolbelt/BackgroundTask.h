#pragma once

#include "CoreToolbelt/TaskHelpers.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/Locked.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

namespace vtr {

/// The identifier of one background task.
template <typename ID>
concept BackgroundTaskIdentifier = std::equality_comparable<ID> && std::copy_constructible<ID>;

/// An application object that can hold background time for a while. The platform calls the
/// expiration handler, from any thread, when the time runs out.
template <BackgroundTaskIdentifier ID>
class BackgroundTaskApplication {
public:
    using BackgroundTaskID = ID;

    virtual ~BackgroundTaskApplication() = default;
    virtual ID beginBackgroundTask(std::function<void()> expirationHandler) = 0;
    virtual void endBackgroundTask(ID identifier) = 0;
};

/// The identifier type of the absent application: callers without an application pass `nullptr`
/// (a null `BackgroundTaskApplication<NoBackgroundTaskID>`), whose methods are never called.
struct NoBackgroundTaskID {
    friend bool operator==(const NoBackgroundTaskID&, const NoBackgroundTaskID&) = default;
};

/// Priorities a caller may ask for. The runtime schedules every task alike, so it is accepted and
/// has no effect.
enum class TaskPriority { high, medium, low, userInitiated, utility, background };

namespace detail {

template <typename ID>
struct BackgroundTaskState {
    std::function<void()> cancelTask;   // cancels the wrapping task once it exists
    std::optional<ID> backgroundTaskID; // from begin until given back
    bool isCancelled = false;           // the work finished or the time expired
};

// The finishing step, at expiry and at the end of the wrapping task. `begin` and `end` are called
// outside the lock: an application may then expire from inside either without deadlocking.
template <typename ID, typename A>
void finishBackgroundTask(platform::Locked<BackgroundTaskState<ID>>& state, A& application,
                          bool cancelOnExpiration) {
    auto [identifier, cancelTask] = state.withLock([](BackgroundTaskState<ID>& s) {
        s.isCancelled = true;
        return std::pair{std::exchange(s.backgroundTaskID, std::nullopt), s.cancelTask};
    });
    if (identifier) {
        application.endBackgroundTask(*identifier);
    }
    if (cancelOnExpiration && cancelTask) {
        cancelTask();
    }
}

} // namespace detail

/// Wraps the running `task` in a main-actor task that awaits its value (cancelling the wrapper
/// cancels `task`). With an application, a background task is begun before the wrapper exists and
/// given back exactly once, when the work ends or the time expires, whichever is first; on expiry
/// with `cancelOnExpiration` the wrapper, and through it `task`, is cancelled. A wrapper that finds
/// the time expired before it started throws CancellationError without awaiting `task`. Without
/// an application (null) it is the plain wrapper. `priority` and the call site have no effect.
template <typename T, typename A = BackgroundTaskApplication<NoBackgroundTaskID>>
requires std::derived_from<A, BackgroundTaskApplication<typename A::BackgroundTaskID>> platform::Task<T>
wrapInBackgroundTaskIfAvailable(platform::Task<T> task, std::shared_ptr<A> application,
                                std::optional<TaskPriority> priority, bool cancelOnExpiration,
                                std::source_location where = std::source_location::current()) {
    using ID = typename A::BackgroundTaskID;
    (void)priority, (void)where;
    auto& mainQueue = platform::MainQueue::shared();
    if (!application) {
        return platform::Task<T>::spawn(mainQueue, [task]() -> platform::Awaitable<T> {
            co_return co_await valueForwardingCancellations(task);
        });
    }

    using State = platform::Locked<detail::BackgroundTaskState<ID>>;
    auto state = std::make_shared<State>(detail::BackgroundTaskState<ID>{});
    // The application holds this handler; it holds the application weakly so neither keeps the
    // other alive.
    std::weak_ptr<A> weakApplication = application;
    ID identifier = application->beginBackgroundTask([state, weakApplication, cancelOnExpiration] {
        if (auto alive = weakApplication.lock()) {
            detail::finishBackgroundTask(*state, *alive, cancelOnExpiration);
        }
    });
    const bool expiredDuringBegin = state->withLock([&](detail::BackgroundTaskState<ID>& s) {
        if (!s.isCancelled) {
            s.backgroundTaskID = identifier;
        }
        return s.isCancelled;
    });
    if (expiredDuringBegin) {
        application->endBackgroundTask(identifier);
    }

    auto wrapper = platform::Task<T>::spawn(
        mainQueue, [task, state, application, cancelOnExpiration]() -> platform::Awaitable<T> {
            if (state->withLock([](const detail::BackgroundTaskState<ID>& s) { return s.isCancelled; })) {
                detail::finishBackgroundTask(*state, *application, cancelOnExpiration);
                throw platform::CancellationError();
            }
            std::exception_ptr error;
            std::optional<platform::detail::TaskValue<T>> value;
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await valueForwardingCancellations(task);
                    value.emplace();
                } else {
                    value.emplace(co_await valueForwardingCancellations(task));
                }
            } catch (...) {
                error = std::current_exception();
            }
            detail::finishBackgroundTask(*state, *application, cancelOnExpiration);
            if (error) {
                std::rethrow_exception(error);
            }
            if constexpr (!std::is_void_v<T>) {
                co_return std::move(*value);
            }
        });
    state->withLock(
        [&](detail::BackgroundTaskState<ID>& s) { s.cancelTask = [wrapper] { wrapper.cancel(); }; });
    return wrapper;
}

/// The call without an application: a plain main-actor wrapper.
template <typename T>
platform::Task<T>
wrapInBackgroundTaskIfAvailable(platform::Task<T> task, std::nullptr_t, std::optional<TaskPriority> priority,
                                bool cancelOnExpiration,
                                std::source_location where = std::source_location::current()) {
    return wrapInBackgroundTaskIfAvailable(std::move(task),
                                           std::shared_ptr<BackgroundTaskApplication<NoBackgroundTaskID>>(),
                                           priority, cancelOnExpiration, where);
}

} // namespace vtr
