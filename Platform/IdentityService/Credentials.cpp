/*
 * Turns credentials into the property-list archive kept in storage, reads them back, and describes
 * them without their texts. The writer and the reader share one dictionary layout: an absent
 * optional field is left out on writing, and a missing optional key reads as an absent field.
 * Reading checks the name and type of the keys it finds, then that the required ones are there,
 * then the version, and takes the fields out only after that. A new field has to go into the key
 * table, the writer and the reader together.
 */
#include "Platform/IdentityService/Credentials.h"

#include "Platform/Coding/PropertyList.h"
#include "Platform/Foundation/Description.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace platform::identity {

namespace {

constexpr std::array<std::string_view, 5> kRequiredKeys = {"version", "accessToken", "tokenType", "idToken",
                                                           "expiresAt"};
// A key in neither table makes the whole archive unreadable, so code without a newly added key
// refuses archives that carry it.
constexpr std::array<std::string_view, 3> kOptionalKeys = {"refreshToken", "scope", "recoveryCode"};

coding::DecodingError corrupted(coding::CodingPath path, std::string description) {
    return coding::DecodingError::dataCorrupted({std::move(path), std::move(description), nullptr});
}

// Tells only whether a field is there: "scope" with false gives "scope: nil", with true "scope:
// <redacted>".
std::string presence(const char* name, bool present) {
    return std::string(name) + ": " + (present ? "<redacted>" : "nil");
}

} // namespace

std::string Credentials::description() const {
    return "Credentials(" + presence("accessToken", true) + ", " + presence("tokenType", true) + ", " +
           presence("idToken", true) + ", " + presence("refreshToken", refreshToken.has_value()) +
           ", expiresAt: " + describeDate(expiresAt) + ", " + presence("scope", scope.has_value()) + ", " +
           presence("recoveryCode", recoveryCode.has_value()) + ")";
}

std::vector<std::uint8_t> Credentials::archivedData() const {
    coding::Object archive{{"version", coding::Value(archiveVersion)},
                           {"accessToken", coding::Value(accessToken)},
                           {"tokenType", coding::Value(tokenType)},
                           {"idToken", coding::Value(idToken)},
                           {"expiresAt", coding::Value(expiresAt)}};
    // Presence decides here, not content: an empty text is still written and comes back as a
    // present field.
    if (refreshToken)
        archive.set("refreshToken", *refreshToken);
    if (scope)
        archive.set("scope", *scope);
    if (recoveryCode)
        archive.set("recoveryCode", *recoveryCode);
    const auto bytes = coding::PropertyListEncoder().write(coding::Value(std::move(archive)));
    return {bytes.begin(), bytes.end()};
}

Credentials Credentials::fromArchive(std::span<const std::uint8_t> bytes) {
    coding::PropertyListDecoder decoder;
    // The limit has to be set before parse, which is where the decoder applies it.
    decoder.maxSize = maximumArchiveSize;
    const auto tree =
        decoder.parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto& archive = tree.asObject();
    for (const auto& [key, value] : archive) {
        const bool known =
            std::find(kRequiredKeys.begin(), kRequiredKeys.end(), key) != kRequiredKeys.end() ||
            std::find(kOptionalKeys.begin(), kOptionalKeys.end(), key) != kOptionalKeys.end();
        // The path stays empty, so the unknown key's own text, which comes from the input, does
        // not reach the error.
        if (!known)
            throw corrupted({}, "The credentials archive holds a key it does not have.");
        // Keys other than these two must hold text; a new field of another type needs its own
        // branch here.
        const bool typed = key == "version"     ? value.kind() == coding::Value::Kind::integer
                           : key == "expiresAt" ? value.kind() == coding::Value::Kind::date
                                                : value.kind() == coding::Value::Kind::string;
        if (!typed)
            throw corrupted({coding::CodingKey(key)}, "The credentials archive holds " +
                                                          std::string(value.kindDescription()) +
                                                          " under this key.");
    }
    for (auto key : kRequiredKeys) {
        if (!archive.contains(key))
            throw corrupted({coding::CodingKey(std::string(key))}, "The credentials archive lacks this key.");
    }
    // The dereferences rely on the loops above: the key is known to be there and to hold an
    // integer.
    if (*archive.find("version")->getIf<std::int64_t>() != archiveVersion)
        throw corrupted({coding::CodingKey("version")}, "The credentials archive is of another version.");
    // Used for required keys only, since it dereferences the lookup without testing it.
    auto text = [&](std::string_view key) { return *archive.find(key)->getIf<std::string>(); };
    auto optionalText = [&](std::string_view key) -> std::optional<std::string> {
        if (const auto* value = archive.find(key))
            return *value->getIf<std::string>();
        return std::nullopt;
    };
    return Credentials{.accessToken = text("accessToken"),
                       .tokenType = text("tokenType"),
                       .idToken = text("idToken"),
                       .refreshToken = optionalText("refreshToken"),
                       .expiresAt = *archive.find("expiresAt")->getIf<Date>(),
                       .scope = optionalText("scope"),
                       .recoveryCode = optionalText("recoveryCode")};
}

} // namespace platform::identity
