#pragma once

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/Error.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace platform::identity {

namespace detail {
/// " (cause: <domain> <code>)" for a platform error, " (cause: an error)" for another, "" without one.
std::string causeText(const std::exception_ptr& cause);
} // namespace detail

/// An error of the identity client of one of `KindType`'s kinds, with what made it fail when the
/// client knows. The descriptions name the kind, and of a cause its domain and code: never a URL,
/// code, token or body, nor the cause's own text, which may quote what the server sent.
template <typename KindType>
class IdentityClientError : public Error {
public:
    using Kind = KindType;

    explicit IdentityClientError(Kind kind, std::exception_ptr cause = nullptr)
        : kind_(kind), cause_(std::move(cause)) {}

    Kind kind() const { return kind_; }
    const std::exception_ptr& cause() const { return cause_; }
    long code() const override { return static_cast<long>(kind_); }

protected:
    /// `typeAndCase` ("WebAuthError.other") and the cause's domain and code.
    std::string describedWithCause(std::string_view typeAndCase) const {
        return std::string(typeAndCase) + detail::causeText(cause_);
    }

private:
    Kind kind_;
    std::exception_ptr cause_;
};

enum class WebAuthErrorKind {
    noBundleIdentifier,
    transactionActiveAlready,
    invalidInvitationURL,
    userCancelled,
    noAuthorizationCode,
    pkceNotAllowed,
    idTokenValidationFailed,
    other,
};

/// A failed web authorization.
class WebAuthError : public IdentityClientError<WebAuthErrorKind> {
public:
    using IdentityClientError::IdentityClientError;

    /// The kind's name: "noBundleIdentifier", ..., "other".
    std::string_view caseName() const;
    std::string description() const override;
    /// "WebAuthError.other (cause: <domain> <code>)".
    std::string debugDescription() const;
    std::string domain() const override { return "IdentityService.WebAuthError"; }
};

enum class CredentialsManagerErrorKind {
    noCredentials,
    noRefreshToken,
    renewFailed,
    storeFailed,
    revokeFailed,
    biometricsFailed,
    largeMinTTL,
};

/// A failure of the credentials manager: the stored credentials, their renewal or revocation.
class CredentialsManagerError : public IdentityClientError<CredentialsManagerErrorKind> {
public:
    using IdentityClientError::IdentityClientError;

    std::string description() const override;
    /// "CredentialsManagerError.revokeFailed (cause: <domain> <code>)".
    std::string debugDescription() const;
    std::string domain() const override { return "IdentityService.CredentialsManagerError"; }
};

/// An error answer of the identity service: the HTTP status and the body's JSON object. The
/// description gives the status and the answer's "error" code when it is a plain word, nothing
/// else of the body.
class AuthenticationError : public Error {
public:
    AuthenticationError(int statusCode, coding::Object info)
        : statusCode_(statusCode), info_(std::move(info)) {}

    int statusCode() const { return statusCode_; }
    const coding::Object& info() const { return info_; }
    /// The answer's "error" text ("invalid_grant"), when there is one.
    std::optional<std::string> errorCode() const;

    std::string description() const override;
    std::string domain() const override { return "IdentityService.AuthenticationError"; }
    long code() const override { return statusCode_; }

private:
    int statusCode_;
    coding::Object info_;
};

} // namespace platform::identity
