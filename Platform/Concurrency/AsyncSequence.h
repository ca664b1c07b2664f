#pragma once

#include "Platform/Concurrency/Executor.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

/// An asynchronous sequence: `makeAsyncIterator()` gives an iterator whose `next()` is an
/// Awaitable<std::optional<Element>>: an element, or nullopt at the end; errors are thrown.
template <typename S>
concept AsyncSequence = requires(const S& sequence) {
    {sequence.makeAsyncIterator()};
    {sequence.makeAsyncIterator().next()};
};

/// The element type of an asynchronous sequence.
template <AsyncSequence S>
using AsyncSequenceElement = typename std::remove_cvref_t<
    decltype(std::declval<S&>().makeAsyncIterator().next())>::value_type::value_type;

/// A type-erased asynchronous sequence of `Element`. Holds one closure that makes a fresh iterator
/// of a copy of the base, so it can be iterated as often as its base can.
template <typename Element>
class AnyAsyncSequence {
public:
    /// The erased iterator. Copies share one position in the underlying sequence.
    class Iterator {
    public:
        explicit Iterator(std::function<Awaitable<std::optional<Element>>()> nextClosure)
            : nextClosure_(std::move(nextClosure)) {}

        /// Wraps any asynchronous iterator of `Element`; it moves into a shared heap box.
        template <typename BaseIterator>
        requires(!std::same_as<std::remove_cvref_t<BaseIterator>, Iterator>) static Iterator
            wrapping(BaseIterator iterator) {
            auto box = std::make_shared<BaseIterator>(std::move(iterator));
            return Iterator([box] { return advance(box); });
        }

        Awaitable<std::optional<Element>> next() { return nextClosure_(); }

    private:
        // A coroutine of its own so that the box lives in its frame while the base is awaited.
        template <typename BaseIterator>
        static Awaitable<std::optional<Element>> advance(std::shared_ptr<BaseIterator> box) {
            co_return co_await box->next();
        }

        std::function<Awaitable<std::optional<Element>>()> nextClosure_;
    };

    explicit AnyAsyncSequence(std::function<Iterator()> createAsyncIterator)
        : createAsyncIterator_(std::move(createAsyncIterator)) {}

    /// Erases `base`, keeping a copy of it.
    template <AsyncSequence Base>
    requires(!std::same_as<std::remove_cvref_t<Base>, AnyAsyncSequence>) static AnyAsyncSequence
        erasing(Base base) {
        return AnyAsyncSequence(
            [base = std::move(base)] { return Iterator::wrapping(base.makeAsyncIterator()); });
    }

    Iterator makeAsyncIterator() const { return createAsyncIterator_(); }

private:
    std::function<Iterator()> createAsyncIterator_;
};

} // namespace platform
