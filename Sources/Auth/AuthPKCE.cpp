#include "Auth/Auth.h"

#include "Platform/IdentityService/JWT.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace vtr {

Auth::PKCE::Pair Auth::PKCE::generate() {
    std::array<std::uint8_t, 32> entropy{};
    if (RAND_bytes(entropy.data(), static_cast<int>(entropy.size())) != 1)
        throw std::runtime_error("No random bytes for a code verifier");
    auto verifier = platform::identity::base64URLEncoded(entropy);
    auto derived = challenge(verifier);
    return Pair{std::move(verifier), std::move(derived)};
}

std::string Auth::PKCE::challenge(const std::string& verifier) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return platform::identity::base64URLEncoded(digest);
}

} // namespace vtr
