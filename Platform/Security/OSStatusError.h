#pragma once

#include "Platform/Foundation/Error.h"

#include <cstdint>
#include <string>

namespace platform::security {

/// A failure in the OSStatus domain: the status code of the platform's security services for the
/// condition, and what went wrong. The keychain's and code signing's errors name their codes.
class OSStatusError : public Error {
public:
    OSStatusError(std::int32_t status, std::string description)
        : status_(status), description_(std::move(description)) {}

    std::string description() const override { return description_; }
    std::string domain() const override { return "NSOSStatusErrorDomain"; }
    long code() const override { return status_; }

protected:
    std::int32_t status_;

private:
    std::string description_;
};

} // namespace platform::security
