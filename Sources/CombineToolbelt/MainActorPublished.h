#pragma once

#include "CombineToolbelt/SendableCurrentValueSubject.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/MainQueue.h"

#include <concepts>
#include <functional>
#include <optional>
#include <utility>

namespace vtr {

/// A published stored value of a class: the owner reads it with `wrappedValue()` and assigns it with
/// `setWrappedValue`, which sends the new value to the subscribers of its subject (optionally only
/// when it differs from the current one); `projectedValue()` re-delivers the values on the main
/// queue. Copies publish through the same subject. Getter and setter may run on any thread.
template <typename Value>
class MainActorPublished {
public:
    using Predicate = std::function<bool(const Value&, const Value&)>;

    /// With `removeDuplicates`, an assignment equal (==) to the current value sends nothing.
    explicit MainActorPublished(Value wrappedValue,
                                bool removeDuplicates = false) requires std::equality_comparable<Value>
        : subject(std::move(wrappedValue)),
          removeDuplicatesPredicate(removeDuplicates ? std::optional<Predicate>(std::equal_to<Value>())
                                                     : std::nullopt) {}

    Value wrappedValue() const { return subject.value(); }

    /// The duplicate test and the store are one critical section under the subject's lock, so two
    /// threads assigning at once cannot both pass the test against the same old value.
    void setWrappedValue(Value newValue) const {
        subject.withLock([&](platform::combine::CurrentValueSubject<Value>& s) {
            if (removeDuplicatesPredicate && (*removeDuplicatesPredicate)(s.value(), newValue)) {
                return;
            }
            s.setValue(std::move(newValue));
        });
    }

    /// The subject's values on the main queue (one main-queue turn after each send); never fails.
    platform::combine::Publishers::ReceiveOn<SendableCurrentValueSubject<Value>> projectedValue() const {
        return subject.receiveOn(platform::MainQueue::shared());
    }

    SendableCurrentValueSubject<Value> subject;
    /// (current, new) -> whether the two count as equal; absent when duplicates are sent.
    std::optional<Predicate> removeDuplicatesPredicate;
};

} // namespace vtr
