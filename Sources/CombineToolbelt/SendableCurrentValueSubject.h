#pragma once

#include "FoundationToolbelt/RecursiveLock.h"

#include "Platform/Combine/Combine.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace vtr {

/// A current-value subject behind a recursive lock, safe to share between threads. A handle: copies
/// share one subject. Every operation takes the same lock, and values reach subscribers on the
/// sending thread while it is held, so subscribers see values in the order the sends took the lock;
/// a subscriber that reads `value()` or sends again from inside its callback re-enters at once. It is
/// not itself a subject: a completion can only be sent through `withLock`.
template <typename OutputType, typename FailureType = platform::combine::Never>
class SendableCurrentValueSubject
    : public platform::combine::PublisherOperators<SendableCurrentValueSubject<OutputType, FailureType>> {
public:
    using Output = OutputType;
    using Failure = FailureType;
    using Subject = platform::combine::CurrentValueSubject<Output, Failure>;

    explicit SendableCurrentValueSubject(Output value)
        : subject(std::make_shared<RecursiveLock<Subject>>(Subject(std::move(value)))) {}

    /// The current value, read under the lock.
    Output value() const {
        return subject->withLock([](MutableReference<Subject>& s) { return s.value.value(); });
    }

    /// Stores `value` and delivers it to every subscriber (as its demand allows) before returning.
    void send(Output value) const {
        subject->withLock([&](MutableReference<Subject>& s) { s.value.send(std::move(value)); });
    }

    /// Runs `body(Subject&)` under the lock and returns its result; its error passes through.
    template <typename Body>
    auto withLock(Body&& body) const -> std::invoke_result_t<Body&, Subject&> {
        return subject->withLock(
            [&](MutableReference<Subject>& s) -> decltype(auto) { return body(s.value); });
    }

    /// Subscribes under the lock: the subscriber gets the current value first (as its demand allows),
    /// then every later value.
    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        subject->withLock([&](MutableReference<Subject>& s) { s.value.receive(std::move(subscriber)); });
    }

    /// The subject, in its lock; shared by every copy of this handle.
    std::shared_ptr<RecursiveLock<Subject>> subject;
};

} // namespace vtr
