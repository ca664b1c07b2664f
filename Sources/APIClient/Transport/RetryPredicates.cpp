/*
 * Turns a stored exception into a yes or no on running the request again. The predicates recover
 * the concrete error type through errorAs and test one type after another, and the first match
 * decides. They differ in what is left over: canBeRetried accepts an error it doesn't recognise,
 * while canBeRetriedForNonIdempotentRequest refuses it. retryPredicate maps a policy to one of
 * them or to a small variation.
 */
#include "APIClient/Transport/RetryPredicates.h"

#include "APIClient/Client/BaseAPI.h"
#include "APICore/APIError.h"
#include "CoreToolbelt/ErrorClassification.h"

#include "Platform/Foundation/URLError.h"

#include <optional>

namespace vtr {

std::string DeviceCheckError::description() const {
    switch (case_) {
    case Case::validationFailed:
        return "Failed with error " + std::to_string(statusCode_.value_or(-1)) +
               ", message: " + message_.value_or("nil");
    case Case::deviceUnsupported:
        return "Device check is not supported on this device.";
    case Case::tokenGenerationFailed:
        return "Token generation failed.";
    }
    return "";
}

long DeviceCheckError::code() const {
    switch (case_) {
    case Case::validationFailed:
        return 2;
    case Case::deviceUnsupported:
        return 0;
    case Case::tokenGenerationFailed:
        return 1;
    }
    return 0;
}

namespace {

// Rethrows the error and catches it by type, so a class derived from E matches too; null means
// another type. The pointer is valid only while an exception_ptr holds the error, and `error` must
// not be null.
template <typename E>
const E* errorAs(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E& typed) {
        // The exception object outlives this frame: `error` keeps it alive.
        return &typed;
    } catch (...) {
        return nullptr;
    }
}

/// The client's own retry requests say yes, its other internal errors no; none for other errors.
std::optional<bool> internalRequestAnswer(const std::exception_ptr& error) {
    const auto* internal = errorAs<BaseAPI::InternalRequestError>(error);
    if (!internal)
        return std::nullopt;
    using Case = BaseAPI::InternalRequestError::Case;
    return internal->errorCase() == Case::retryNeededAfterDeviceCheckRefresh ||
           internal->errorCase() == Case::retryNeededAfterCredentialRenewal;
}

} // namespace

bool canBeRetried(const std::exception_ptr& error) {
    if (isTaskOrURLCancellation(error))
        return false;
    // This has to come before the final `return true`, which would otherwise also accept the
    // internal errors that must not be repeated.
    if (auto answer = internalRequestAnswer(error))
        return *answer;
    if (const auto* apiError = errorAs<APIError>(error))
        return apiError->canBeRetried();
    if (errorAs<DeviceCheckError>(error))
        return false;
    return true;
}

bool canBeRetriedForNonIdempotentRequest(const std::exception_ptr& error) {
    if (auto answer = internalRequestAnswer(error))
        return *answer;
    if (const auto* apiError = errorAs<APIError>(error))
        return apiError->canBeRetriedForNonIdempotentRequest();
    // Codes are compared only within the URL-loading domain, since the same number can mean
    // something else in another domain.
    if (const auto* platformError = errorAs<platform::Error>(error);
        platformError && platformError->domain() == platform::NSURLErrorDomain) {
        switch (platformError->code()) {
        case platform::URLError::cannotFindHost:
        case platform::URLError::cannotConnectToHost:
        case platform::URLError::dnsLookupFailed:
        case platform::URLError::notConnectedToInternet:
            return true;
        default:
            // A timeout or a lost connection lands here: the server may already have acted on the
            // request.
            return false;
        }
    }
    return false;
}

std::function<bool(const std::exception_ptr&)> retryPredicate(RetryPolicy policy) {
    switch (policy) {
    case RetryPolicy::none:
        return [](const std::exception_ptr& error) { return internalRequestAnswer(error).value_or(false); };
    case RetryPolicy::standard:
        return &canBeRetried;
    case RetryPolicy::standardUserInitiated:
        return [](const std::exception_ptr& error) {
            // Being offline is refused first, because canBeRetried would let that error through to
            // its final `true`.
            return !isNotConnectedToInternet(error) && canBeRetried(error);
        };
    case RetryPolicy::nonIdempotentConservative:
        return &canBeRetriedForNonIdempotentRequest;
    }
    // Reached only by a value outside the enumerators, which is treated as `standard`.
    return &canBeRetried;
}

} // namespace vtr
