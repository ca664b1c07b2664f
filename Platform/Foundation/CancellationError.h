#pragma once

#include "Platform/Foundation/Error.h"

namespace platform {

/// Thrown by cooperative cancellation points when the current task has been cancelled
/// (Swift's CancellationError).
class CancellationError : public Error {
public:
    std::string description() const override { return "The operation was cancelled."; }
    std::string domain() const override { return "Swift.CancellationError"; }
    long code() const override { return 1; }
};

} // namespace platform
