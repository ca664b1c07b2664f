#pragma once

#include "Platform/Combine/Publisher.h"

#include <functional>
#include <utility>

namespace platform::combine {

/// A publisher of `Output` and `Failure` whose concrete type is hidden: it keeps a copy of the
/// publisher it was made from and subscribes each subscriber to that copy.
template <typename OutputType, typename FailureType>
class AnyPublisher : public PublisherOperators<AnyPublisher<OutputType, FailureType>> {
public:
    using Output = OutputType;
    using Failure = FailureType;

    template <Publisher P>
    requires(std::is_same_v<typename P::Output, Output>&& std::is_same_v<typename P::Failure, Failure> &&
             !std::is_same_v<P, AnyPublisher>) explicit AnyPublisher(P publisher)
        : subscribe_([publisher = std::move(publisher)](SubscriberPointer<Output, Failure> subscriber) {
              publisher.receive(std::move(subscriber));
          }) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const { subscribe_(std::move(subscriber)); }

private:
    std::function<void(SubscriberPointer<Output, Failure>)> subscribe_;
};

} // namespace platform::combine
