/*
 * Forwards PKCE generation and challenge derivation to the platform's identity service, moving the
 * generated values into the module's own pair.
 */
#include "Auth/Auth.h"

#include "Platform/IdentityService/WebAuth.h"

namespace vtr {

Auth::PKCE::Pair Auth::PKCE::generate() {
    auto pair = platform::identity::PKCE::generate();
    return Pair{std::move(pair.verifier), std::move(pair.challenge)};
}

std::string Auth::PKCE::challenge(const std::string& verifier) {
    return platform::identity::PKCE::challengeOf(verifier);
}

} // namespace vtr
