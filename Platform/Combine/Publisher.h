#pragma once

#include "Platform/Combine/Scheduler.h"
#include "Platform/Concurrency/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace platform::combine {

/// The failure type of publishers that never fail. It has no values.
struct Never {
    Never() = delete;
};

/// How many more values a subscriber will take: a count, or unlimited. Arithmetic saturates, and
/// unlimited absorbs every change.
class Demand {
public:
    static constexpr Demand unlimited() { return Demand(kUnlimited); }
    static constexpr Demand none() { return Demand(0); }
    static constexpr Demand max(std::size_t count) { return Demand(std::min(count, kUnlimited - 1)); }

    constexpr bool isUnlimited() const { return count_ == kUnlimited; }
    /// The count, or nullopt when unlimited.
    constexpr std::optional<std::size_t> max() const {
        return isUnlimited() ? std::nullopt : std::optional<std::size_t>(count_);
    }
    constexpr bool isPositive() const { return count_ > 0; }

    constexpr Demand& operator+=(Demand other) {
        if (!isUnlimited()) {
            count_ = other.isUnlimited() || kUnlimited - count_ <= other.count_ ? kUnlimited
                                                                                : count_ + other.count_;
        }
        return *this;
    }
    friend constexpr Demand operator+(Demand a, Demand b) { return a += b; }
    /// One value delivered: unlimited stays unlimited, a count drops by one (never below zero).
    constexpr Demand& decrement() {
        if (!isUnlimited() && count_ > 0) {
            --count_;
        }
        return *this;
    }
    friend constexpr bool operator==(Demand, Demand) = default;

private:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
    constexpr explicit Demand(std::size_t count) : count_(count) {}
    std::size_t count_;
};

/// How a publisher ended: finished, or failed with a `Failure`.
template <typename Failure>
class Completion {
public:
    static Completion finished() { return Completion(); }
    static Completion failure(Failure error) { return Completion(std::move(error)); }

    bool isFinished() const { return !error_.has_value(); }
    /// The failure, or nullptr when finished.
    const Failure* failure() const { return error_ ? &*error_ : nullptr; }

    /// The same completion in another failure type; a failure converts through `convert`.
    template <typename Other, typename Convert>
    Completion<Other> mapError(Convert&& convert) const {
        if (!error_) {
            return Completion<Other>::finished();
        }
        return Completion<Other>::failure(std::forward<Convert>(convert)(*error_));
    }

private:
    Completion() = default;
    explicit Completion(Failure error) : error_(std::move(error)) {}
    std::optional<Failure> error_;
};

/// A finished completion of a never-failing publisher as a completion of any failure type.
template <typename Other>
Completion<Other> neverFailing(const Completion<Never>&) {
    return Completion<Other>::finished();
}

/// Something that can be cancelled, from any thread, any number of times.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

/// The link between a publisher and one subscriber: the subscriber asks for values through it and
/// cancels it. Once cancelled it delivers nothing more.
class Subscription : public Cancellable {
public:
    virtual void request(Demand demand) = 0;
};

using SubscriptionPointer = std::shared_ptr<Subscription>;

/// Receives the signals of one publisher, in order and never two at once: the subscription first,
/// then values (each answered with the additional demand it creates), then at most one completion.
///
/// Ownership: a publisher keeps the subscriber and the subscription it hands out alive for as long
/// as it may still deliver through them. Operators in between hold their upstream subscription
/// weakly, so a chain forms no reference cycle; the subscriber at the end (`sink`, the values
/// iterator) holds it strongly until it cancels or the completion arrives.
template <typename Input, typename Failure>
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void receiveSubscription(SubscriptionPointer subscription) = 0;
    virtual Demand receive(Input input) = 0;
    virtual void receiveCompletion(Completion<Failure> completion) = 0;
};

template <typename Input, typename Failure>
using SubscriberPointer = std::shared_ptr<Subscriber<Input, Failure>>;

/// A publisher: a value or handle with `Output` and `Failure` types that attaches subscribers with
/// `receive(subscriber)`. Every publisher of this library derives from `PublisherOperators`.
template <typename P>
concept Publisher = requires(const P& publisher,
                             SubscriberPointer<typename P::Output, typename P::Failure> s) {
    publisher.receive(s);
};

/// A subscription that delivers nothing: what a publisher that has already ended hands out.
class EmptySubscription final : public Subscription {
public:
    static SubscriptionPointer shared() {
        static const auto empty = std::make_shared<EmptySubscription>();
        return empty;
    }
    void request(Demand) override {}
    void cancel() override {}
};

/// Holds a subscription and cancels it when destroyed (or when `cancel()` is called). Move-only, so
/// that one owner decides when the subscription ends.
class AnyCancellable final : public Cancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    explicit AnyCancellable(std::shared_ptr<Cancellable> cancellable)
        : cancel_([cancellable = std::move(cancellable)] { cancellable->cancel(); }) {}
    AnyCancellable(AnyCancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    AnyCancellable& operator=(AnyCancellable&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;
    ~AnyCancellable() override { cancel(); }

    void cancel() override {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }

private:
    std::function<void()> cancel_;
};

namespace Publishers {
template <typename Upstream, typename Transform>
class Map;
template <typename Upstream, typename Transform>
class CompactMap;
template <typename Upstream>
class RemoveDuplicates;
template <typename Upstream, typename Result, typename Accumulate>
class Scan;
template <typename Upstream, typename NewFailure>
class SetFailureType;
template <typename Upstream>
class ReceiveOn;
template <typename Upstream>
class Timeout;
template <typename... Inputs>
class CombineLatestOf;
template <typename... Inputs>
class MergeOf;
template <typename Upstream, typename SubjectType>
class Multicast;
} // namespace Publishers

namespace Subscribers {
template <typename Input, typename Failure>
class Sink;
} // namespace Subscribers

template <typename Output, typename Failure>
class AnyPublisher;
template <typename Output, typename Failure>
class AsyncPublisher;

/// The operators every publisher offers, as members (the publisher extensions of the reactive
/// framework). `Derived` is the publisher. Each operator copies the publisher it is called on;
/// nothing is subscribed until a subscriber arrives. The operator types are declared here and defined
/// in their own headers; "Platform/Combine/Combine.h" brings them all.
template <typename Derived>
class PublisherOperators {
public:
    /// Each value transformed by `transform`.
    template <typename Transform>
    Publishers::Map<Derived, std::decay_t<Transform>> map(Transform&& transform) const {
        return {self(), std::forward<Transform>(transform)};
    }

    /// The values `transform` turns into something (it returns an optional); the others are dropped.
    template <typename Transform>
    Publishers::CompactMap<Derived, std::decay_t<Transform>> compactMap(Transform&& transform) const {
        return {self(), std::forward<Transform>(transform)};
    }

    /// Drops a value equal (by ==) to the value before it.
    Publishers::RemoveDuplicates<Derived> removeDuplicates() const { return {self(), std::equal_to<>()}; }

    /// Drops a value for which `predicate(previous, value)` holds.
    template <typename Predicate>
    Publishers::RemoveDuplicates<Derived> removeDuplicates(Predicate&& predicate) const {
        return {self(), std::forward<Predicate>(predicate)};
    }

    /// Each value folded into an accumulator that starts at `initial`; emits every new accumulator.
    template <typename Result, typename Accumulate>
    Publishers::Scan<Derived, Result, std::decay_t<Accumulate>> scan(Result initial,
                                                                     Accumulate&& accumulate) const {
        return {self(), std::move(initial), std::forward<Accumulate>(accumulate)};
    }

    /// The same values under the failure type `NewFailure`; only for publishers that never fail.
    template <typename NewFailure>
    Publishers::SetFailureType<Derived, NewFailure> setFailureType() const {
        return Publishers::SetFailureType<Derived, NewFailure>(self());
    }

    /// Values and completion re-delivered on `scheduler` (the main queue or a serial queue), in
    /// order (the framework's `receive(on:)`).
    Publishers::ReceiveOn<Derived> receiveOn(Scheduler scheduler) const {
        return {self(), std::move(scheduler)};
    }

    /// Finishes (or fails with `customError()`, when given) when no value arrives within `interval`
    /// of the subscription or of the value before, counted on `clock`; values are delivered on
    /// `scheduler`.
    template <typename Interval, typename D = Derived>
    Publishers::Timeout<Derived> timeout(Interval interval, Scheduler scheduler,
                                         std::function<typename D::Failure()> customError = nullptr,
                                         Clock& clock = Clock::continuous()) const {
        return {self(), std::chrono::duration_cast<std::chrono::nanoseconds>(interval), std::move(scheduler),
                clock, std::move(customError)};
    }

    /// The latest values of this publisher and the others, as a tuple, whenever any of them emits
    /// once all have.
    template <typename B>
    Publishers::CombineLatestOf<Derived, B> combineLatest(B b) const {
        return {self(), std::move(b)};
    }
    template <typename B, typename C>
    Publishers::CombineLatestOf<Derived, B, C> combineLatest(B b, C c) const {
        return {self(), std::move(b), std::move(c)};
    }
    template <typename B, typename C, typename D>
    Publishers::CombineLatestOf<Derived, B, C, D> combineLatest(B b, C c, D d) const {
        return {self(), std::move(b), std::move(c), std::move(d)};
    }

    /// The values of this publisher and the others, in arrival order.
    template <typename B>
    Publishers::MergeOf<Derived, B> merge(B b) const {
        return {self(), std::move(b)};
    }
    template <typename B, typename C>
    Publishers::MergeOf<Derived, B, C> merge(B b, C c) const {
        return {self(), std::move(b), std::move(c)};
    }

    /// One subscription to this publisher shared through `subject` once connected.
    template <typename Subject>
    Publishers::Multicast<Derived, Subject> multicast(Subject subject) const {
        return {self(), std::move(subject)};
    }

    template <typename D = Derived>
    AnyPublisher<typename D::Output, typename D::Failure> eraseToAnyPublisher() const {
        return AnyPublisher<typename D::Output, typename D::Failure>(self());
    }

    /// Subscribes with unlimited demand; `receiveCompletion` gets the completion, `receiveValue` every
    /// value. The subscription ends when the returned cancellable is destroyed.
    template <typename OnCompletion, typename OnValue>
    AnyCancellable sink(OnCompletion&& receiveCompletion, OnValue&& receiveValue) const {
        using Sink = Subscribers::Sink<typename Derived::Output, typename Derived::Failure>;
        auto sink = std::make_shared<Sink>(std::forward<OnCompletion>(receiveCompletion),
                                           std::forward<OnValue>(receiveValue));
        self().receive(sink);
        return AnyCancellable(std::shared_ptr<Cancellable>(std::move(sink)));
    }

    /// The same for a publisher that never fails: values only.
    template <typename OnValue, typename D = Derived>
    AnyCancellable sink(OnValue&& receiveValue) const requires std::is_same_v<typename D::Failure, Never> {
        return sink([](const Completion<Never>&) {}, std::forward<OnValue>(receiveValue));
    }

    /// The values as an asynchronous sequence: each `next()` asks for one value and waits for it;
    /// the end of the sequence is the publisher finishing, a failure is thrown. The subscription is
    /// made when the iterator is, and cancelled when it goes away.
    template <typename D = Derived>
    AsyncPublisher<typename D::Output, typename D::Failure> values() const {
        return AsyncPublisher<typename D::Output, typename D::Failure>(self());
    }

    template <typename D = Derived>
    void subscribe(SubscriberPointer<typename D::Output, typename D::Failure> subscriber) const {
        self().receive(std::move(subscriber));
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

} // namespace platform::combine
