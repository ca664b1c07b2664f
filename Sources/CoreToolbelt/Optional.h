#pragma once

#include "CoreToolbelt/SourceLocation.h"

#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/Error.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace vtr {

/// The optional types (`std::optional<Wrapped>`).
template <typename T>
concept OptionalProtocol = platform::detail::IsOptional<std::remove_cvref_t<T>>::value;

template <OptionalProtocol T>
using OptionalWrapped = typename std::remove_cvref_t<T>::value_type;

/// Thrown by `unwrapped` when the optional holds nothing; names where the unwrap was asked.
class OptionalUnwrapFailedError : public platform::BridgedError {
public:
    OptionalUnwrapFailedError(std::string file, std::uint64_t line, std::string function)
        : platform::BridgedError("CoreToolbelt.OptionalUnwrapFailedError"), file(std::move(file)), line(line),
          function(std::move(function)) {}

    std::string file;
    std::uint64_t line;
    std::string function;
};

/// An error without fields.
class NonOptionalError : public platform::BridgedError {
public:
    NonOptionalError() : platform::BridgedError("CoreToolbelt.NonOptionalError") {}
};

/// The wrapped value; throws OptionalUnwrapFailedError with the given location when absent.
template <typename T>
T unwrapped(const std::optional<T>& optional, std::string file, std::uint64_t line, std::string function) {
    if (!optional)
        throw OptionalUnwrapFailedError(std::move(file), line, std::move(function));
    return *optional;
}

/// The wrapped value; when absent throws OptionalUnwrapFailedError naming the caller's file
/// identifier, line and function.
template <typename T>
T unwrapped(const std::optional<T>& optional, std::source_location loc = std::source_location::current()) {
    if (!optional)
        throw OptionalUnwrapFailedError(fileID(loc.file_name()), loc.line(), loc.function_name());
    return *optional;
}

/// The wrapped value; when absent calls `makeError` once and throws what it returns.
template <typename T, std::invocable F>
T unwrapped(const std::optional<T>& optional, F&& orThrow) {
    if (!optional)
        throw std::forward<F>(orThrow)();
    return *optional;
}

} // namespace vtr
