#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

/// Whether a bound on waiting actions may drop an action: events may be dropped, state (an action
/// whose effect later actions rely on) never is.
enum class ActionRetention { droppable, kept };

/// The state of a deferred-action queue over one value, kept inside an OSAllocatedUnfairLock
/// (see UnfairLock.h for `configure` and `enqueueOrExecute`): actions wait for the value and run
/// once it is supplied.
///
/// `pending` and `configuring` hold the waiting actions, oldest first, and mean the same to every
/// operation; `configured` holds the value and is final. A queue made with `bounded` keeps at most
/// `limit` droppable actions waiting: one more first discards the oldest waiting droppable action
/// (found without a scan) and counts the drop; kept actions always wait.
template <typename Value>
class ActionQueue {
public:
    using ValueType = Value;
    /// Stored for a later call and may be called on any thread.
    using Action = std::function<void(const Value&)>;
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    /// The waiting actions. Droppable and kept actions sit in two lines stamped with their
    /// arrival, so the oldest droppable one is the front of its line and the replay order is a
    /// merge of the two.
    class Actions {
    public:
        Actions() = default;
        explicit Actions(std::vector<Action> actions) {
            for (auto& action : actions)
                append(std::move(action), ActionRetention::droppable, unlimited);
        }

        std::size_t size() const { return droppable_.size() + kept_.size(); }
        bool empty() const { return size() == 0; }

        /// Appends `action`; when that puts more than `limit` droppable actions in line, hands
        /// back the oldest droppable one, for the caller to destroy outside the lock.
        std::optional<Action> append(Action action, ActionRetention retention, std::size_t limit) {
            std::optional<Action> dropped;
            if (retention == ActionRetention::kept) {
                kept_.push_back({nextArrival_++, std::move(action)});
                return dropped;
            }
            if (!droppable_.empty() && droppable_.size() >= limit) {
                dropped.emplace(std::move(droppable_.front().action));
                droppable_.pop_front();
            }
            droppable_.push_back({nextArrival_++, std::move(action)});
            return dropped;
        }

        /// Every waiting action in arrival order; the queue is left empty.
        std::vector<Action> takeInOrder() {
            std::vector<Action> ordered;
            ordered.reserve(size());
            auto d = droppable_.begin(), k = kept_.begin();
            while (d != droppable_.end() || k != kept_.end()) {
                bool takeDroppable = k == kept_.end() || (d != droppable_.end() && d->arrival < k->arrival);
                auto& entry = takeDroppable ? *d++ : *k++;
                ordered.push_back(std::move(entry.action));
            }
            droppable_.clear();
            kept_.clear();
            return ordered;
        }

    private:
        struct Entry {
            std::uint64_t arrival;
            Action action;
        };
        std::deque<Entry> droppable_;
        std::deque<Entry> kept_;
        std::uint64_t nextArrival_ = 0;
    };

    struct Pending {
        Actions actions;
    };
    struct Configuring {
        Actions actions;
    };
    /// The value is shared, immutably, so that running an action at once copies a pointer and
    /// not the value.
    struct Configured {
        std::shared_ptr<const Value> value;
    };
    using Case = std::variant<Pending, Configuring, Configured>;

    /// A new queue: pending with no actions, unbounded.
    ActionQueue() = default;

    static ActionQueue pending(std::vector<Action> actions = {}) {
        return ActionQueue(Pending{Actions(std::move(actions))});
    }
    static ActionQueue configuring(std::vector<Action> actions = {}) {
        return ActionQueue(Configuring{Actions(std::move(actions))});
    }
    static ActionQueue configured(Value value) {
        return ActionQueue(Configured{std::make_shared<const Value>(std::move(value))});
    }
    /// A pending queue that holds at most `limit` droppable actions; each drop adds one to
    /// `dropCounter` when there is one.
    static ActionQueue bounded(std::size_t limit, std::atomic<std::uint64_t>* dropCounter = nullptr) {
        ActionQueue queue;
        queue.limit_ = limit;
        queue.dropCounter_ = dropCounter;
        return queue;
    }

    /// The value when configured; nothing otherwise.
    std::optional<Value> configured() const {
        if (auto* value = configuredValue())
            return *value;
        return std::nullopt;
    }
    /// The value when configured, without a copy; null otherwise.
    const Value* configuredValue() const {
        auto* c = std::get_if<Configured>(&state_);
        return c ? c->value.get() : nullptr;
    }
    bool isConfigured() const { return std::holds_alternative<Configured>(state_); }

    const Case& state() const { return state_; }

    /// The waiting actions of a pending or configuring queue; nullptr when configured.
    Actions* waitingActions() {
        if (auto* p = std::get_if<Pending>(&state_))
            return &p->actions;
        if (auto* c = std::get_if<Configuring>(&state_))
            return &c->actions;
        return nullptr;
    }

    /// Queues `action` on a pending or configuring queue, applying the bound. Returns the dropped
    /// action, if any, for destruction outside the lock.
    std::optional<Action> enqueue(Action action, ActionRetention retention) {
        auto dropped = waitingActions()->append(std::move(action), retention, limit_);
        if (dropped && dropCounter_)
            dropCounter_->fetch_add(1, std::memory_order_relaxed);
        return dropped;
    }

    /// Switches to configured and hands back the actions that waited, in arrival order.
    std::vector<Action> configure(std::shared_ptr<const Value> value) {
        auto* waiting = waitingActions();
        if (!waiting)
            return {};
        auto actions = waiting->takeInOrder();
        state_ = Configured{std::move(value)};
        return actions;
    }

private:
    explicit ActionQueue(Case state) : state_(std::move(state)) {}

    Case state_;
    std::size_t limit_ = unlimited;
    std::atomic<std::uint64_t>* dropCounter_ = nullptr;
};

/// A queue state type: a value type and `isConfigured`.
template <typename Q>
concept ActionQueueProtocol = requires(const Q& queue) {
    typename Q::ValueType;
    { queue.isConfigured() } -> std::convertible_to<bool>;
};

} // namespace vtr
