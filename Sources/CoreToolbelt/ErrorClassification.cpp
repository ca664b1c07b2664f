/*
 * Decides whether a failure means cancellation, a lost connection or being offline. The tests on a
 * std::exception either compare the domain and code of a platform::Error or look at the dynamic
 * type. The exception_ptr overloads go through classify, which rethrows the stored exception to
 * get at the object and hands it to the matching std::exception overload, so each rule is written
 * once.
 */
#include "CoreToolbelt/ErrorClassification.h"

#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URLError.h"

#include <cerrno>
#include <string>

namespace vtr {

namespace {

bool hasDomainAndCode(const std::exception& error, const char* domain, long code) {
    // The pointer form of dynamic_cast gives null for an exception that is no platform::Error, so
    // such an exception simply does not match.
    auto* bridged = dynamic_cast<const platform::Error*>(&error);
    return bridged && bridged->code() == code && bridged->domain() == domain;
}

template <typename Predicate>
bool classify(const std::exception_ptr& error, Predicate predicate) {
    // Rethrowing a null exception_ptr is undefined, so null is answered before the try.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The predicate runs inside the handler, while the exception object is certain to be
        // alive.
        return predicate(e);
    } catch (...) {
        return false;
    }
}

} // namespace

bool isURLCancellation(const std::exception& error) {
    return hasDomainAndCode(error, platform::NSURLErrorDomain, platform::URLError::cancelled);
}

bool isCancelledError(const std::exception& error) {
    // The interface is asked first and its answer is final: an error that adopts it and reports
    // false is not cancelled, whatever other type it has.
    if (auto* custom = dynamic_cast<const CustomCancellationError*>(&error))
        return custom->isCancellation();
    return dynamic_cast<const platform::CancellationError*>(&error) != nullptr;
}

bool isTaskOrURLCancellation(const std::exception& error) {
    return isURLCancellation(error) || isCancelledError(error);
}

bool isNetworkConnectionLostError(const std::exception& error) {
    return hasDomainAndCode(error, platform::NSPOSIXErrorDomain, ECONNABORTED) ||
           hasDomainAndCode(error, platform::NSURLErrorDomain, platform::URLError::networkConnectionLost);
}

bool isNotConnectedToInternet(const std::exception& error) {
    return hasDomainAndCode(error, platform::NSURLErrorDomain, platform::URLError::notConnectedToInternet);
}

bool isURLCancellation(const std::exception_ptr& error) {
    return classify(error, [](const std::exception& e) { return isURLCancellation(e); });
}
bool isCancelledError(const std::exception_ptr& error) {
    return classify(error, [](const std::exception& e) { return isCancelledError(e); });
}
bool isTaskOrURLCancellation(const std::exception_ptr& error) {
    return classify(error, [](const std::exception& e) { return isTaskOrURLCancellation(e); });
}
bool isNetworkConnectionLostError(const std::exception_ptr& error) {
    return classify(error, [](const std::exception& e) { return isNetworkConnectionLostError(e); });
}
bool isNotConnectedToInternet(const std::exception_ptr& error) {
    return classify(error, [](const std::exception& e) { return isNotConnectedToInternet(e); });
}

} // namespace vtr
