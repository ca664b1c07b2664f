#pragma once

#include "Platform/Foundation/Date.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::identity {

/// What the identity service issued at a sign-in or a renewal. Its descriptions show no token:
/// every text is a secret or names the user.
struct Credentials {
    std::string accessToken;
    std::string tokenType;
    std::string idToken;
    std::optional<std::string> refreshToken;
    /// When the access token expires.
    Date expiresAt;
    std::optional<std::string> scope;
    std::optional<std::string> recoveryCode;

    /// "Credentials(accessToken: <redacted>, ...)": which fields are there, none of their texts;
    /// the expiry date is shown.
    std::string description() const;
    std::string debugDescription() const { return description(); }

    friend bool operator==(const Credentials&, const Credentials&) = default;

    /// The archive of the credentials store: a binary property list holding a dictionary with
    /// "version" (the integer `archiveVersion`), the three texts "accessToken", "tokenType" and
    /// "idToken", the date "expiresAt" and, when present, the texts "refreshToken", "scope" and
    /// "recoveryCode". Dates keep microseconds.
    static constexpr std::int64_t archiveVersion = 1;
    static constexpr std::size_t maximumArchiveSize = 64 * 1024;
    std::vector<std::uint8_t> archivedData() const;
    /// Reads an archive strictly: any process of the user can write the item it comes from, so
    /// input longer than `maximumArchiveSize`, another version, a key outside the list or a value
    /// of another type fail with a DecodingError (dataCorrupted), whose text holds no value.
    static Credentials fromArchive(std::span<const std::uint8_t> bytes);
};

} // namespace platform::identity
