#pragma once

#include "Platform/Foundation/Error.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace vtr {

/// A failed device attestation; every case counts alike for retries. Domain
/// "APIClient.DeviceCheckError"; codes 2 (`validationFailed`), 0 (`deviceUnsupported`), 1
/// (`tokenGenerationFailed`).
class DeviceCheckError final : public platform::Error {
public:
    enum class Case { validationFailed, deviceUnsupported, tokenGenerationFailed };
    /// A case without payload (`validationFailed` then carries neither status nor message).
    explicit DeviceCheckError(Case c) : case_(c) {}
    static DeviceCheckError validationFailed(std::optional<std::int64_t> statusCode,
                                             std::optional<std::string> message) {
        DeviceCheckError error(Case::validationFailed);
        error.statusCode_ = statusCode;
        error.message_ = std::move(message);
        return error;
    }
    Case errorCase() const { return case_; }
    /// The backend's status and message of `validationFailed`.
    const std::optional<std::int64_t>& statusCode() const { return statusCode_; }
    const std::optional<std::string>& message() const { return message_; }

    /// "Failed with error <status or -1>, message: <message or nil>", "Device check is not
    /// supported on this device.", "Token generation failed."
    std::string description() const override;
    std::string domain() const override { return "APIClient.DeviceCheckError"; }
    long code() const override;

private:
    Case case_;
    std::optional<std::int64_t> statusCode_;
    std::optional<std::string> message_;
};

/// The standard answer to whether a failed network operation may run again: never for a
/// cancellation, a missing URL, a failed certificate check, a device-check error or an `APIError`
/// status in 400-499; always for the client's own retry requests and for any other error.
bool canBeRetried(const std::exception_ptr& error);

/// The answer for requests that must not run twice by accident: only the client's own retry
/// requests, an `APIError` with status 502 or 503, and the URL-loading failures that happen before
/// a server is reached (cannot find or connect to host, DNS lookup failed, not connected).
bool canBeRetriedForNonIdempotentRequest(const std::exception_ptr& error);

/// How a backend request may be repeated.
enum class RetryPolicy { none, standard, standardUserInitiated, nonIdempotentConservative };

/// The retry predicate of a policy: `none` repeats only the client's own retry requests,
/// `standard` is `canBeRetried`, `standardUserInitiated` is `canBeRetried` except when offline, and
/// `nonIdempotentConservative` is `canBeRetriedForNonIdempotentRequest`.
std::function<bool(const std::exception_ptr&)> retryPredicate(RetryPolicy policy);

} // namespace vtr
