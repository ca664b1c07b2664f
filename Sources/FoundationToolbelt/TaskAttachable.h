#pragma once

#include "CoreToolbelt/WeakBox.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace vtr {

/// Lets an object start work on the main queue that does not keep the object alive. `Derived` is
/// the adopting class, owned through std::shared_ptr (it derives from enable_shared_from_this):
///   class Pinger : public std::enable_shared_from_this<Pinger>, public TaskAttachable<Pinger> {...};
template <typename Derived>
class TaskAttachable {
public:
    /// Starts a task on the main queue that runs `operation(const WeakBox<Derived>&)` (returning
    /// Awaitable<R>) and returns its handle at once. The box holds the object weakly; the operation
    /// decides what to do when it finds the object gone. The task shares nothing with its caller: not
    /// the caller's queue, not its cancellation.
    template <typename Operation>
    auto runDetachedTask(Operation operation,
                         platform::MainQueue& mainQueue = platform::MainQueue::shared()) {
        using Result = typename platform::detail::AwaitableResult<
            std::invoke_result_t<Operation&, const WeakBox<Derived>&>>::type;
        auto box = std::make_shared<const WeakBox<Derived>>(self().weak_from_this().lock());
        return platform::Task<Result>::spawn(
            mainQueue,
            [box = std::move(box), operation = std::move(operation)]() mutable { return operation(*box); });
    }

protected:
    ~TaskAttachable() = default;

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

} // namespace vtr
