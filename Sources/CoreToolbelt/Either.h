#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <exception>
#include <utility>
#include <variant>

namespace vtr {

/// Both failures of decoding an Either: the Left attempt's, then the Right attempt's.
class EitherCodableError : public platform::BridgedError {
public:
    EitherCodableError(std::exception_ptr leftError, std::exception_ptr rightError)
        : platform::BridgedError("CoreToolbelt.EitherCodableError"), leftError(std::move(leftError)),
          rightError(std::move(rightError)) {}

    std::exception_ptr leftError;
    std::exception_ptr rightError;
};

/// A choice of two: `left(Left)` or `right(Right)` (the two types may be the same).
template <typename Left, typename Right>
class Either {
public:
    static Either left(Left value) { return Either(std::in_place_index<0>, std::move(value)); }
    static Either right(Right value) { return Either(std::in_place_index<1>, std::move(value)); }

    bool isLeft() const { return storage_.index() == 0; }
    bool isRight() const { return storage_.index() == 1; }
    /// 0 for left, 1 for right.
    std::size_t caseIndex() const { return storage_.index(); }
    const Left* leftValue() const { return std::get_if<0>(&storage_); }
    const Right* rightValue() const { return std::get_if<1>(&storage_); }

    /// Calls `onLeft` or `onRight` with the payload.
    template <typename L, typename R>
    decltype(auto) match(L&& onLeft, R&& onRight) const {
        return isLeft() ? std::forward<L>(onLeft)(std::get<0>(storage_))
                        : std::forward<R>(onRight)(std::get<1>(storage_));
    }

    /// Same case, equal payloads.
    friend bool operator==(const Either&, const Either&) = default;
    /// The case index, then the payload.
    std::size_t hashValue() const {
        return isLeft() ? platform::hashValues(std::size_t{0}, std::get<0>(storage_))
                        : platform::hashValues(std::size_t{1}, std::get<1>(storage_));
    }

    /// Encodes the payload itself: no wrapper, key or case name.
    template <typename Encoder>
    void encode(Encoder& encoder) const {
        match([&](const Left& value) { encoder.encode(value); },
              [&](const Right& value) { encoder.encode(value); });
    }
    /// Tries Left, then Right; the first success decides. Both failing throws EitherCodableError.
    template <typename Decoder>
    static Either decode(const Decoder& decoder) {
        auto container = decoder.singleValueContainer();
        std::exception_ptr leftError, rightError;
        try {
            return left(container.template decode<Left>());
        } catch (...) {
            leftError = std::current_exception();
        }
        try {
            return right(container.template decode<Right>());
        } catch (...) {
            rightError = std::current_exception();
        }
        throw EitherCodableError(leftError, rightError);
    }

private:
    template <std::size_t I, typename T>
    Either(std::in_place_index_t<I> tag, T&& value) : storage_(tag, std::forward<T>(value)) {}
    std::variant<Left, Right> storage_;
};

} // namespace vtr
