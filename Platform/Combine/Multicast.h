#pragma once

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/Sink.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::combine::Publishers {

template <typename Upstream>
class Autoconnect;

/// Shares one subscription to the upstream among its subscribers through a subject: subscribers
/// attach to the subject, and `connect` subscribes the subject to the upstream (with unlimited
/// demand) until the returned cancellable is cancelled. A handle: copies share the subject.
template <typename Upstream, typename SubjectType>
class Multicast : public PublisherOperators<Multicast<Upstream, SubjectType>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;

    Multicast(Upstream upstream, SubjectType subject)
        : upstream_(std::move(upstream)), subject_(std::move(subject)) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        subject_.receive(std::move(subscriber));
    }

    /// Subscribes the subject to the upstream; cancelling the result ends that subscription.
    AnyCancellable connect() const {
        auto subject = subject_;
        return upstream_.sink([subject](const Completion<Failure>& completion) { subject.send(completion); },
                              [subject](Output value) { subject.send(std::move(value)); });
    }

    /// Connects when the first subscriber arrives and disconnects when the last one leaves.
    Autoconnect<Multicast> autoconnect() const { return Autoconnect<Multicast>(*this); }

private:
    Upstream upstream_;
    SubjectType subject_;
};

/// A connectable publisher that counts its subscribers: the first subscriber connects it (after it
/// has attached, so it sees the first value) and the last one to cancel or to be completed
/// disconnects it; a later subscriber connects again. A handle: copies share the count.
template <typename Upstream>
class Autoconnect : public PublisherOperators<Autoconnect<Upstream>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;

    explicit Autoconnect(Upstream upstream) : state_(std::make_shared<State>(std::move(upstream))) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        bool first;
        {
            std::lock_guard lock(state_->mutex);
            first = state_->subscribers++ == 0;
        }
        state_->upstream.receive(std::make_shared<Counted>(std::move(subscriber), state_));
        if (!first) {
            return;
        }
        auto connection = std::make_shared<AnyCancellable>(state_->upstream.connect());
        std::unique_lock lock(state_->mutex);
        if (state_->subscribers > 0 && !state_->connection) {
            state_->connection = std::move(connection);
        } else {
            lock.unlock();
            connection->cancel(); // every subscriber left while connecting
        }
    }

    /// Subscribers attached now.
    std::size_t subscriberCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->subscribers;
    }

private:
    struct State {
        explicit State(Upstream u) : upstream(std::move(u)) {}

        // One subscriber has left; the last one takes the connection down, outside the lock.
        void release() {
            std::shared_ptr<AnyCancellable> connection;
            {
                std::lock_guard lock(mutex);
                if (--subscribers == 0) {
                    connection = std::move(this->connection);
                }
            }
            if (connection) {
                connection->cancel();
            }
        }

        Upstream upstream;
        std::mutex mutex;
        std::size_t subscribers = 0;
        std::shared_ptr<AnyCancellable> connection;
    };

    // Between the subject and one subscriber: tells the state once when the subscriber leaves, by
    // cancelling or by the completion.
    class Counted final : public Subscriber<Output, Failure>,
                          public Subscription,
                          public std::enable_shared_from_this<Counted> {
    public:
        Counted(SubscriberPointer<Output, Failure> downstream, std::shared_ptr<State> state)
            : downstream_(std::move(downstream)), state_(std::move(state)) {}

        void receiveSubscription(SubscriptionPointer subscription) override {
            {
                std::lock_guard lock(mutex_);
                upstream_ = subscription;
            }
            downstream_->receiveSubscription(this->shared_from_this());
        }
        Demand receive(Output value) override { return downstream_->receive(std::move(value)); }
        void receiveCompletion(Completion<Failure> completion) override {
            downstream_->receiveCompletion(std::move(completion));
            leave();
        }

        void request(Demand demand) override {
            SubscriptionPointer upstream;
            {
                std::lock_guard lock(mutex_);
                upstream = upstream_;
            }
            if (upstream) {
                upstream->request(demand);
            }
        }
        void cancel() override {
            SubscriptionPointer upstream;
            {
                std::lock_guard lock(mutex_);
                upstream = std::move(upstream_);
            }
            if (upstream) {
                upstream->cancel();
            }
            leave();
        }

    private:
        void leave() {
            std::shared_ptr<State> state;
            {
                std::lock_guard lock(mutex_);
                state = std::move(state_);
            }
            if (state) {
                state->release();
            }
        }

        SubscriberPointer<Output, Failure> downstream_;
        std::mutex mutex_;
        SubscriptionPointer upstream_;
        std::shared_ptr<State> state_; // null once this subscriber has left
    };

    std::shared_ptr<State> state_;
};

} // namespace platform::combine::Publishers
