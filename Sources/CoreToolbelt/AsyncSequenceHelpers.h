#pragma once

#include "CoreToolbelt/Result.h"

#include "Platform/Concurrency/AsyncSequence.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vtr {

using platform::AnyAsyncSequence;

/// Wraps any asynchronous sequence in `AnyAsyncSequence` of its element type.
template <platform::AsyncSequence S>
AnyAsyncSequence<platform::AsyncSequenceElement<S>> eraseToAnyAsyncSequence(S sequence) {
    if constexpr (std::is_same_v<S, AnyAsyncSequence<platform::AsyncSequenceElement<S>>>) {
        return sequence;
    } else {
        return AnyAsyncSequence<platform::AsyncSequenceElement<S>>::erasing(std::move(sequence));
    }
}

/// All elements of `sequence`, in order; the sequence's error is thrown (elements gathered so far are
/// dropped).
template <platform::AsyncSequence S>
platform::Awaitable<std::vector<platform::AsyncSequenceElement<S>>> collect(S sequence) {
    std::vector<platform::AsyncSequenceElement<S>> elements;
    auto iterator = sequence.makeAsyncIterator();
    while (auto element = co_await iterator.next()) {
        elements.push_back(std::move(*element));
    }
    co_return elements;
}

namespace detail {

template <platform::AsyncSequence S, typename Continuation>
platform::Awaitable<void> pumpToCompletion(S base, Continuation continuation,
                                           std::function<void(const Result<void>&)> completion) {
    auto iterator = base.makeAsyncIterator();
    std::exception_ptr error;
    try {
        while (auto element = co_await iterator.next()) {
            continuation.yield(std::move(*element));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        completion(Result<void>::failure(error));
        // Handed over, not copied: the reader then drops the last reference to the error on its
        // own thread, after it has read it.
        continuation.finish(std::move(error));
    } else {
        completion(Result<void>::success());
        continuation.finish();
    }
}

} // namespace detail

/// A sequence with the elements of `sequence` that calls `completion` once the base has ended
/// (success) or failed (failure with the error), always before the reader sees that end or error.
/// The base is read from now on, by a task of its own, into an unbounded buffer; when the reader goes
/// away, that task is cancelled, and `completion` still gets the base's outcome. Single pass.
template <platform::AsyncSequence S>
AnyAsyncSequence<platform::AsyncSequenceElement<S>>
onComplete(S sequence, std::function<void(const Result<void>&)> completion) {
    using Element = platform::AsyncSequenceElement<S>;
    using Stream = platform::AsyncStream<Element>;
    Stream stream([&](typename Stream::Continuation continuation) {
        auto pump = platform::Task<void>::spawn(
            [sequence = std::move(sequence), continuation, completion = std::move(completion)]() mutable {
                return detail::pumpToCompletion(std::move(sequence), std::move(continuation),
                                                std::move(completion));
            });
        continuation.setOnTermination([pump](typename Stream::Termination) { pump.cancel(); });
    });
    return eraseToAnyAsyncSequence(std::move(stream));
}

/// The `???` operator: `value` when present, else the awaited result of `fallback` (a callable
/// returning Awaitable<A> or Awaitable<std::optional<A>>), which is not called at all otherwise. Its
/// error reaches the caller only when it was called.
template <typename A, typename F>
auto coalesce(std::optional<A> value, F fallback) -> std::invoke_result_t<F&> {
    if (value) {
        co_return std::move(*value);
    }
    co_return co_await fallback();
}

/// A sequence that yields the elements `prependElements()` returns, then those of `base`. The
/// closure runs once per iterator, at its first `next()`. A cancelled task's `next()` ends quietly.
template <platform::AsyncSequence Base>
class AsyncPrependSequence {
public:
    using Element = platform::AsyncSequenceElement<Base>;

    class Iterator {
    public:
        using BaseIterator = decltype(std::declval<const Base&>().makeAsyncIterator());

        Iterator(BaseIterator base, std::function<std::vector<Element>()> prependElements)
            : base_(std::move(base)), prependElements_(std::move(prependElements)) {}

        platform::Awaitable<std::optional<Element>> next() {
            if (co_await platform::isCancelled()) {
                co_return std::nullopt;
            }
            if (!remainingElements_) {
                auto elements = prependElements_();
                std::reverse(elements.begin(), elements.end());
                remainingElements_ = std::move(elements);
            }
            if (!remainingElements_->empty()) {
                auto element = std::move(remainingElements_->back());
                remainingElements_->pop_back();
                co_return element;
            }
            co_return co_await base_.next();
        }

    private:
        BaseIterator base_;
        std::function<std::vector<Element>()> prependElements_;
        std::optional<std::vector<Element>> remainingElements_; // reversed: the next one is last
    };

    AsyncPrependSequence(Base base, std::function<std::vector<Element>()> prependElements)
        : base_(std::move(base)), prependElements_(std::move(prependElements)) {}

    Iterator makeAsyncIterator() const { return Iterator(base_.makeAsyncIterator(), prependElements_); }

private:
    Base base_;
    std::function<std::vector<Element>()> prependElements_;
};

/// Runs `body` (returning Awaitable<T>) in a task of its own on the shared concurrent executor and
/// awaits its value or rethrows its error. Cancelling the caller does not cancel that task.
template <typename F>
auto asyncAutoreleasepool(F body) -> std::invoke_result_t<F&> {
    auto task = platform::spawn(std::move(body));
    co_return co_await task.value();
}

} // namespace vtr
