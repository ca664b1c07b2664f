#pragma once

#include <exception>

namespace vtr {

/// Adopted by error types some of whose values stand for a cancelled operation.
class CustomCancellationError {
public:
    virtual ~CustomCancellationError() = default;
    virtual bool isCancellation() const = 0;
};

// Classification of failures, the one place that names the platform's cancelled, connection-lost
// and offline domains and codes. A platform::Error is read through its domain() and code(); any
// other exception has no domain of ours and matches none of the domain tests.

/// Domain "NSURLErrorDomain", code -999.
bool isURLCancellation(const std::exception& error);
/// A CustomCancellationError reporting isCancellation(), or platform::CancellationError.
bool isCancelledError(const std::exception& error);
/// isURLCancellation, else isCancelledError.
bool isTaskOrURLCancellation(const std::exception& error);
/// Domain "NSPOSIXErrorDomain" with ECONNABORTED, or "NSURLErrorDomain" with
/// URLError::networkConnectionLost.
bool isNetworkConnectionLostError(const std::exception& error);
/// Domain "NSURLErrorDomain", code -1009.
bool isNotConnectedToInternet(const std::exception& error);

/// The same questions about a caught exception_ptr (false for a null one and for a thrown
/// value that is not a std::exception).
bool isURLCancellation(const std::exception_ptr& error);
bool isCancelledError(const std::exception_ptr& error);
bool isTaskOrURLCancellation(const std::exception_ptr& error);
bool isNetworkConnectionLostError(const std::exception_ptr& error);
bool isNotConnectedToInternet(const std::exception_ptr& error);

} // namespace vtr
