#pragma once

#include <string>

namespace vtr {

/// The session object of the signed-in user.
class Auth {
public:
    /// Proof Key for Code Exchange (RFC 7636).
    struct PKCE {
        PKCE() = delete;

        struct Pair {
            std::string verifier;
            /// BASE64URL(SHA-256(verifier)), the S256 method.
            std::string challenge;
            friend bool operator==(const Pair&, const Pair&) = default;
        };

        /// A new pair: a verifier of 43 characters from 32 random bytes, and its S256 challenge.
        static Pair generate();
        /// The S256 challenge of `verifier`.
        static std::string challenge(const std::string& verifier);
    };
};

} // namespace vtr
