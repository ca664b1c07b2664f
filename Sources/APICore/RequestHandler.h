#pragma once

#include "APICore/APICoding.h"
#include "CoreToolbelt/ErrorClassification.h"
#include "CoreToolbelt/LoadingState/RequestState.h"
#include "CoreToolbelt/WeakBox.h"
#include "FoundationToolbelt/TaskAttachable.h"
#include "Publishable/Publishable.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace vtr {

/// Runs one asynchronous request at a time for a screen or a view model and publishes its loading
/// state. A new run replaces the run in flight (`replace`) or is skipped while one is loading
/// (`runIfIdle`); the outcome of a replaced run never reaches the state, and a cancellation is
/// never a failure: a cancelled current run puts the state back to what it was before the load.
///
/// Everything here runs on the main queue: `run`, the state, the task, the publisher and the runs'
/// bodies (which leave it only inside `perform`). Owned through std::shared_ptr (`make()`), so that
/// a run reaches its handler weakly; destroying the handler does not cancel the run in flight.
template <typename Value>
class RequestHandler final : public std::enable_shared_from_this<RequestHandler<Value>>,
                             public TaskAttachable<RequestHandler<Value>> {
public:
    using State = RequestState<Value>;

    enum class RunMode {
        /// The new run always starts and cancels the run in flight.
        replace,
        /// The new run starts only while the state is not loading.
        runIfIdle
    };

    /// Sends every change of the handler's state; keeps no value, so a new subscriber hears only
    /// later changes. Its subscribers get "finished" when the handler goes away.
    class PropertyPublisher final : public AnyPropertyPublisher<RequestHandler> {
    public:
        using AnyPropertyPublisher<RequestHandler>::AnyPropertyPublisher;
        ~PropertyPublisher() override {
            state.send(platform::combine::Completion<platform::combine::Never>::finished());
        }

        platform::combine::PassthroughSubject<State> state;
    };
    static constexpr bool isMainActorBound = true;

    static std::shared_ptr<RequestHandler> make() {
        return std::shared_ptr<RequestHandler>(new RequestHandler());
    }

    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    const State& state() const { return state_; }

    /// Stores `newState`; only a value that differs from the current one is sent.
    void setState(State newState) {
        const bool changed = !(newState == state_);
        state_ = std::move(newState);
        if (changed)
            notify();
    }

    /// The run in flight or the last one; invalid before the first run.
    const platform::Task<void>& task() const { return task_; }

    /// Made on first use, then always the same.
    PropertyPublisher& publisher() {
        if (!publisher_)
            publisher_ = std::make_unique<PropertyPublisher>(*this);
        return *publisher_;
    }

    /// Starts `perform()` (returning platform::Awaitable<Value>) as the current task, subject to
    /// `runMode`. The state is loading from here until the run's body ends: a reload keeps the
    /// shown value, anything else is a first load, and a replacing run keeps the loading case of
    /// the run it replaces.
    template <typename Perform>
    void run(RunMode runMode, Perform perform) {
        if (runMode == RunMode::runIfIdle && state_.isLoading())
            return;
        setState(loadingState());
        const std::uint64_t id = ++lastRunID_;
        auto started = this->runDetachedTask(
            [id, perform = std::move(perform)](const WeakBox<RequestHandler>& box) mutable {
                return body(std::weak_ptr<RequestHandler>(box.value()), id, std::move(perform));
            });
        currentRunID_ = id;
        setTask(std::move(started));
    }

    /// Returns once the state is not loading or no task is stored; a run that replaces the awaited
    /// one is awaited in turn.
    platform::Awaitable<void> waitUntilIdle() {
        const auto self = this->shared_from_this();
        while (state_.isLoading() && task_.isValid()) {
            const auto current = task_;
            co_await current.value();
        }
    }

private:
    RequestHandler() = default;

    State loadingState() const {
        if (state_.isLoading())
            return state_;
        if (const auto* success = state_.idleState()->template getIf<typename State::Idle::Success>())
            return State::loading(State::Loading::reloading(success->value));
        return State::loading(State::Loading::first());
    }

    // Storing a task cancels the one it replaces.
    void setTask(platform::Task<void> task) {
        const auto replaced = std::exchange(task_, std::move(task));
        if (replaced.isValid())
            replaced.cancel();
    }

    // The run `id` is current while its handler exists and its task is the stored one.
    static std::shared_ptr<RequestHandler> currentHandler(const std::weak_ptr<RequestHandler>& weak,
                                                          std::uint64_t id) {
        auto handler = weak.lock();
        return handler && handler->task_.isValid() && handler->currentRunID_ == id ? handler : nullptr;
    }

    void notify() { publisher().state.send(state_); }

    template <typename Perform>
    static platform::Awaitable<void> body(std::weak_ptr<RequestHandler> box, std::uint64_t id,
                                          Perform perform) {
        std::exception_ptr failure;
        try {
            if (co_await platform::isCancelled())
                throw platform::CancellationError();
            std::optional<Value> value(co_await perform());
            // A late success of a cancelled run counts as its cancellation.
            if (co_await platform::isCancelled())
                throw platform::CancellationError();
            if (auto handler = currentHandler(box, id)) {
                handler->state_.handleSuccess(std::move(*value));
                handler->notify();
            }
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        const bool cancellation = isTaskOrURLCancellation(failure);
        const LogCallSite site(SourceLocation{__FILE__, __LINE__, "run(runMode:perform:)"});
        auto handler = currentHandler(box, id);
        if (!handler) {
            if (!cancellation)
                apiLog().error("RequestHandler task was replaced before completion, but resulted in an error",
                               {.error = LoggedError(failure)}, site);
            co_return;
        }
        if (cancellation) {
            if (handler->state_.isLoading()) {
                handler->state_.handleCancel();
                handler->notify();
            }
            co_return;
        }
        apiLog().error("RequestHandler task resulted in an error", {.error = LoggedError(failure)}, site);
        handler->state_.handleFailure(failure);
        handler->notify();
    }

    State state_ = State::initial();
    platform::Task<void> task_;
    // Which run the stored task is: the identity a run's body compares itself with.
    std::uint64_t currentRunID_ = 0;
    std::uint64_t lastRunID_ = 0;
    std::unique_ptr<PropertyPublisher> publisher_;
};

static_assert(MainActorPublishable<RequestHandler<int>>);

} // namespace vtr
