#pragma once

#include <exception>
#include <string>
#include <utility>

namespace platform {

/// Base of every error our code throws: the stand-in of Swift's `Error` bridged to
/// `NSError`, with a user-facing description, an error domain and a numeric code.
class Error : public std::exception {
public:
    ~Error() override = default;

    /// The user-facing text (`localizedDescription`).
    virtual std::string description() const = 0;
    /// The error domain, by default the dynamic type's name as the runtime bridges it.
    virtual std::string domain() const = 0;
    virtual long code() const = 0;

    /// what() returns description(); cached so the pointer stays valid.
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

/// The description the runtime gives an error that has none of its own:
/// "The operation couldn’t be completed. (<domain> error <code>.)".
std::string bridgedErrorDescription(const std::string& domain, long code);

/// An error that bridges as the runtime bridges an error type declaring no domain, code or
/// description of its own: the domain is the module-qualified type name
/// ("CoreToolbelt.NonOptionalError"), the code 1 unless given (an enumeration's case position),
/// the description `bridgedErrorDescription`. A subclass may still describe itself.
class BridgedError : public Error {
public:
    explicit BridgedError(std::string qualifiedTypeName, long code = 1)
        : domain_(std::move(qualifiedTypeName)), code_(code) {}

    std::string description() const override { return bridgedErrorDescription(domain_, code_); }
    std::string domain() const override { return domain_; }
    long code() const override { return code_; }

private:
    std::string domain_;
    long code_;
};

/// A ready-made error for stand-ins and tests: fixed domain, code and description.
class GenericError : public Error {
public:
    GenericError(std::string domain, long code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    std::string description() const override { return description_; }
    std::string domain() const override { return domain_; }
    long code() const override { return code_; }

private:
    std::string domain_;
    long code_;
    std::string description_;
};

/// An error of the POSIX domain ("NSPOSIXErrorDomain"), code = errno value.
class PosixError : public Error {
public:
    explicit PosixError(int errnoValue, std::string context = {});
    std::string description() const override;
    std::string domain() const override { return "NSPOSIXErrorDomain"; }
    long code() const override { return errno_; }
    int errnoValue() const { return errno_; }

private:
    int errno_;
    std::string context_;
};

} // namespace platform
