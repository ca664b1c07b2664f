#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <utility>

namespace vtr {

/// The error value a record carries: any thrown error, kept alive for as long as the record waits
/// for its back-ends. Made from an error object (`LoggedError(PosixError(EIO))`) or, inside a catch
/// block, from `std::current_exception()`.
class LoggedError {
public:
    explicit LoggedError(std::exception_ptr error) : error_(std::move(error)) {}

    template <typename E>
    requires std::derived_from<std::remove_cvref_t<E>, std::exception> LoggedError(E&& error)
        : error_(std::make_exception_ptr(std::forward<E>(error))) {}

    /// The error's text: `description()` of a platform error, `what()` of any other exception.
    std::string description() const;
    /// The error domain and code of a platform error; the exception type's name and 0 otherwise.
    std::string domain() const;
    long code() const;

    const std::exception_ptr& exception() const { return error_; }

private:
    std::exception_ptr error_;
};

} // namespace vtr
