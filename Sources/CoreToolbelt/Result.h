#pragma once

#include "Platform/Concurrency/Executor.h"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace vtr {

/// A success value or the error that took its place (Swift's Result with any error as failure).
/// `Result<void>` carries no value on success.
template <typename T>
class Result {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    static Result success(Value value = {}) { return Result(std::move(value)); }
    static Result failure(std::exception_ptr error) { return Result(std::move(error)); }

    /// Runs `body` (returning Awaitable<T>) and captures its value or its error.
    template <typename F>
    static platform::Awaitable<Result> catching(F body) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body();
                co_return success();
            } else {
                co_return success(co_await body());
            }
        } catch (...) {
            co_return failure(std::current_exception());
        }
    }

    bool isSuccess() const { return std::holds_alternative<Value>(storage_); }
    /// The value, or the error rethrown (Swift's `get()`).
    T get() const& {
        rethrowError();
        if constexpr (!std::is_void_v<T>) {
            return std::get<Value>(storage_);
        }
    }
    /// The same, the value moved out rather than copied.
    T get() && {
        rethrowError();
        if constexpr (!std::is_void_v<T>) {
            return std::get<Value>(std::move(storage_));
        }
    }
    /// The error of a failure; null for a success.
    std::exception_ptr error() const {
        auto* error = std::get_if<std::exception_ptr>(&storage_);
        return error ? *error : nullptr;
    }

private:
    void rethrowError() const {
        if (auto* error = std::get_if<std::exception_ptr>(&storage_)) {
            std::rethrow_exception(*error);
        }
    }

    explicit Result(Value value) : storage_(std::move(value)) {}
    explicit Result(std::exception_ptr error) : storage_(std::move(error)) {}
    std::variant<Value, std::exception_ptr> storage_;
};

} // namespace vtr
