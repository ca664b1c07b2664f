#pragma once

#include "Platform/Security/OSStatusError.h"

#include <cstdint>
#include <string>

namespace platform::security {

/// A code-signing failure in the OSStatus domain, with the status codes the platform's
/// code-signing services use for the same conditions.
class CodeSigningError : public OSStatusError {
public:
    enum Status : std::int32_t {
        unsigned_ = -67062,          // no signature beside the executable
        signatureFailed = -67061,    // the signature does not cover these bytes, or is malformed
        untrusted = -67060,          // the signer does not chain to the maker's root, or is no code signer
        requirementFailed = -67050,  // signed and valid, but the requirement is not met
        requirementInvalid = -67052, // the requirement text does not parse
        staticCodeChanged = -67034,  // the file changed or was replaced while it was examined
        noSuchCode = -67065,         // no such process or executable
    };

    CodeSigningError(Status status, std::string description)
        : OSStatusError(status, std::move(description)) {}

    Status status() const { return static_cast<Status>(status_); }
};

} // namespace platform::security
