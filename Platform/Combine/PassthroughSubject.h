#pragma once

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/SubjectCore.h"

#include <memory>
#include <utility>

namespace platform::combine {

/// A subject that hands every value it is sent to the subscribers that have demand at that moment;
/// it keeps no value, so a subscriber without demand misses it. A handle: copies share one subject.
///
/// Values are delivered synchronously on the sending thread before `send` returns, one send at a
/// time (see SubjectCore for the locks): sends from several threads reach each subscriber in the
/// order they took the subject's lock, and a subscriber may send again from inside its callback.
/// After a completion the subject ignores sends; later subscribers get the completion at once.
/// Destroying the last handle ends nothing: subscribers just receive nothing more.
template <typename OutputType, typename FailureType = Never>
class PassthroughSubject : public PublisherOperators<PassthroughSubject<OutputType, FailureType>> {
public:
    using Output = OutputType;
    using Failure = FailureType;

    PassthroughSubject() : core_(std::make_shared<detail::SubjectCore<Output, Failure>>()) {}

    void send(Output value) const { core_->send(std::move(value)); }
    void send(Completion<Failure> completion) const { core_->sendCompletion(std::move(completion)); }

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        core_->subscribe(std::move(subscriber));
    }

private:
    std::shared_ptr<detail::SubjectCore<Output, Failure>> core_;
};

} // namespace platform::combine
