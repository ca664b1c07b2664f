#pragma once

#include <string>

namespace platform::security {

/// What a valid signature says about the code it covers.
struct SigningInformation {
    /// The signing team: the subject organisational unit (OU) of the leaf certificate.
    std::string teamIdentifier;
    /// The leaf certificate's subject common name.
    std::string signerName;

    friend bool operator==(const SigningInformation&, const SigningInformation&) = default;
};

} // namespace platform::security
