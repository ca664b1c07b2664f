#pragma once

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::identity {

/// Why a text is not a JSON Web Token. The description names the part that failed and never holds
/// any of the token's text.
class JWTDecodeError : public Error {
public:
    enum class Kind { tooLong, invalidPartCount, invalidBase64URL, invalidJSON };

    JWTDecodeError(Kind kind, std::string part) : kind_(kind), part_(std::move(part)) {}

    Kind kind() const { return kind_; }
    /// "header", "body" or "signature"; empty for the kinds about the whole token.
    const std::string& part() const { return part_; }

    std::string description() const override;
    std::string domain() const override { return "IdentityService.JWTDecodeError"; }
    long code() const override { return static_cast<long>(kind_); }

private:
    Kind kind_;
    std::string part_;
};

/// The claims of a JSON Web Token, read without checking its signature or its expiry: what a
/// token says binds it to a user, it grants nothing. A token is three parts separated by dots,
/// each base64url without padding; the header and the body are JSON objects. Texts longer than
/// `maximumLength` and JSON nested deeper than `maximumDepth` are refused. The token's text is not
/// kept.
class JWT {
public:
    static constexpr std::size_t maximumLength = 64 * 1024;
    static constexpr std::size_t maximumDepth = 128;

    /// Throws JWTDecodeError.
    static JWT decode(std::string_view token);

    const coding::Object& header() const { return header_; }
    /// Every claim by name.
    const coding::Object& body() const { return body_; }
    /// The claim named `name`, or nullptr.
    const coding::Value* claim(std::string_view name) const { return body_.find(name); }

private:
    JWT(coding::Object header, coding::Object body) : header_(std::move(header)), body_(std::move(body)) {}

    coding::Object header_;
    coding::Object body_;
};

/// The bytes of base64url text (RFC 4648 section 5), padding optional; nothing for any other text.
std::optional<std::vector<std::uint8_t>> base64URLDecoded(std::string_view text);
/// Base64url text of `bytes`, without padding.
std::string base64URLEncoded(std::span<const std::uint8_t> bytes);

} // namespace platform::identity
