#pragma once

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/SubjectCore.h"

#include <memory>
#include <utility>

namespace platform::combine {

/// A subject that holds a current value: a new subscriber gets it first, as soon as it has demand,
/// then every later value. A subscriber without demand when a value is sent gets the latest value at
/// its next request; values in between are dropped. A handle: copies share one subject.
///
/// Delivery follows PassthroughSubject: synchronous on the sending thread, one send at a time, and
/// re-entrant from a subscriber's callback. `value()` never waits for a delivery.
template <typename OutputType, typename FailureType = Never>
class CurrentValueSubject : public PublisherOperators<CurrentValueSubject<OutputType, FailureType>> {
public:
    using Output = OutputType;
    using Failure = FailureType;

    explicit CurrentValueSubject(Output value)
        : core_(std::make_shared<detail::SubjectCore<Output, Failure>>(std::move(value))) {}

    Output value() const { return core_->value(); }
    /// Stores `value` and sends it (as `send`); ignored once the subject has completed.
    void setValue(Output value) const { core_->send(std::move(value)); }

    void send(Output value) const { core_->send(std::move(value)); }
    void send(Completion<Failure> completion) const { core_->sendCompletion(std::move(completion)); }

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        core_->subscribe(std::move(subscriber));
    }

private:
    std::shared_ptr<detail::SubjectCore<Output, Failure>> core_;
};

} // namespace platform::combine
