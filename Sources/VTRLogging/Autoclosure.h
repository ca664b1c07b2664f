#pragma once

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vtr {

/// An argument that is evaluated only when the callee needs it: either a ready value or a
/// function returning one. `log.log(level, [&] { return expensive(); })` builds the text only
/// when the record is kept.
template <typename T>
class Autoclosure {
public:
    Autoclosure() : storage_(T{}) {}
    Autoclosure(T value) : storage_(std::move(value)) {}

    template <typename U>
    requires(std::convertible_to<U, T> && !std::same_as<std::remove_cvref_t<U>, T> &&
             !std::same_as<std::remove_cvref_t<U>, Autoclosure>) Autoclosure(U&& value)
        : storage_(T(std::forward<U>(value))) {}

    template <typename F>
    requires(!std::convertible_to<F, T> && std::invocable<F&> &&
             std::convertible_to<std::invoke_result_t<F&>, T> &&
             !std::same_as<std::remove_cvref_t<F>, Autoclosure>) Autoclosure(F&& function)
        : storage_(std::function<T()>(std::forward<F>(function))) {}

    /// The value; a function is called each time.
    T operator()() const& {
        if (auto* value = std::get_if<T>(&storage_))
            return *value;
        return std::get<std::function<T()>>(storage_)();
    }
    /// The value, moved out when it is a ready one.
    T operator()() && {
        if (auto* value = std::get_if<T>(&storage_))
            return std::move(*value);
        return std::get<std::function<T()>>(storage_)();
    }

private:
    std::variant<T, std::function<T()>> storage_;
};

} // namespace vtr
