#pragma once

#include "Platform/Foundation/Error.h"

#include <exception>
#include <functional>

namespace vtr {

/// A failed device attestation; every case counts alike for retries.
class DeviceCheckError final : public platform::BridgedError {
public:
    enum class Case { validationFailed, deviceUnsupported, tokenGenerationFailed };
    explicit DeviceCheckError(Case c)
        : BridgedError("APIClient.DeviceCheckError", static_cast<long>(c)), case_(c) {}
    Case errorCase() const { return case_; }

private:
    Case case_;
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
