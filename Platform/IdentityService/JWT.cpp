/*
 * Splits a compact token into its three parts and decodes the header and body into JSON objects,
 * with the base64url conversions this needs. JWT::decode checks length and part count first, then
 * passes header and body through jsonObject, which reports the part that failed. The signature is
 * checked only for being base64url text; whether it matches the token is not decided here.
 */
#include "Platform/IdentityService/JWT.h"

#include "Platform/Coding/JSON.h"

#include <algorithm>

namespace platform::identity {

std::string JWTDecodeError::description() const {
    switch (kind_) {
    case Kind::tooLong:
        return "The token is longer than " + std::to_string(JWT::maximumLength) + " characters.";
    case Kind::invalidPartCount:
        return "The token is not three parts separated by dots.";
    case Kind::invalidBase64URL:
        return "The token's " + part_ + " is not base64url text.";
    case Kind::invalidJSON:
        return "The token's " + part_ + " is not a JSON object.";
    }
    return "The token is malformed.";
}

std::optional<std::vector<std::uint8_t>> base64URLDecoded(std::string_view text) {
    // Translated to the standard alphabet and padded, the strict decoder of Data does the rest.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string standard;
    standard.reserve(text.size() + 3);
    bool padding = false;
    for (char c : text) {
        if (c == '=') {
            padding = true;
            standard += c;
            continue;
        }
        // Nothing but more padding may follow a '=', and the standard alphabet's own '+' and '/'
        // are refused, so that they don't pass as '-' and '_'.
        if (padding || c == '+' || c == '/')
            return std::nullopt;
        standard += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // Fills up to a multiple of four: "QQ" becomes "QQ==", and the outer modulo adds nothing when
    // the length already fits.
    if (!padding)
        standard.append((4 - standard.size() % 4) % 4, '=');
    auto data = coding::Data::fromBase64(standard);
    if (!data)
        return std::nullopt;
    return std::move(data->bytes);
}

std::string base64URLEncoded(std::span<const std::uint8_t> bytes) {
    std::string text =
        coding::Data(std::vector<std::uint8_t>(bytes.begin(), bytes.end())).base64EncodedString();
    // The bytes FB FF encode as "+/8=", which becomes "-_8" once the padding is gone and the two
    // characters are swapped.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

namespace {

coding::Object jsonObject(std::string_view encoded, const char* part) {
    auto bytes = base64URLDecoded(encoded);
    // base64URLDecoded accepts padding, but token parts are written without it, so a '=' is
    // refused here.
    if (!bytes || encoded.find('=') != std::string_view::npos)
        throw JWTDecodeError(JWTDecodeError::Kind::invalidBase64URL, part);
    coding::JSONDecoder decoder;
    decoder.maxDepth = JWT::maximumDepth;
    try {
        auto tree =
            decoder.parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        // A parse error and valid JSON that is not an object, such as an array, both end in the
        // invalidJSON throw below.
        if (tree.isObject())
            return std::move(tree.asObject());
    } catch (const coding::DecodingError&) {
    }
    throw JWTDecodeError(JWTDecodeError::Kind::invalidJSON, part);
}

} // namespace

JWT JWT::decode(std::string_view token) {
    if (token.size() > maximumLength)
        throw JWTDecodeError(JWTDecodeError::Kind::tooLong, "");
    const auto first = token.find('.');
    // Without a first dot the second search is skipped and npos carries over. In "a.b.c" the dots
    // are at 1 and 3, so the body starts at 2 with length 3 - 1 - 1 = 1; a third dot is refused.
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        throw JWTDecodeError(JWTDecodeError::Kind::invalidPartCount, "");
    auto header = jsonObject(token.substr(0, first), "header");
    auto body = jsonObject(token.substr(first + 1, second - first - 1), "body");
    const auto signature = token.substr(second + 1);
    if (!base64URLDecoded(signature) || signature.find('=') != std::string_view::npos)
        throw JWTDecodeError(JWTDecodeError::Kind::invalidBase64URL, "signature");
    return JWT(std::move(header), std::move(body));
}

} // namespace platform::identity
