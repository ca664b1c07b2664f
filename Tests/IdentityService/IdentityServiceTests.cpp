// The identity client's vocabulary: the claims-only JWT reader, the credentials archive, and error
// texts that never carry what the client sent or received.

#include "Platform/Coding/PropertyList.h"
#include "Platform/IdentityService/Credentials.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"
#include "Platform/IdentityService/JWT.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::identity;
namespace coding = platform::coding;

namespace {

// Turns text into one token part. The text need not be JSON, so the same helper builds both
// well-formed parts and parts that decode but do not parse.
std::string part(const std::string& json) {
    return base64URLEncoded(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// A header that decodes without complaint. Tokens built on it can be refused for their body,
// signature, length or number of parts, but not for their header.
const std::string kHeader = part(R"({"alg":"RS256","typ":"JWT"})");

std::string bytesText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each token carries the word SECRET, so one search of a description finds a leak of any of them.
// The half second in the expiry is exact in binary and shows whether the archive keeps fractions,
// and the empty recovery code covers an absent field.
const Credentials kCredentials{.accessToken = "access-SECRET-1",
                               .tokenType = "Bearer",
                               .idToken = "id-SECRET-2",
                               .refreshToken = "refresh-SECRET-3",
                               .expiresAt = platform::Date::fromTimeIntervalSince1970(1800000000.5),
                               .scope = "openid offline_access",
                               .recoveryCode = std::nullopt};

} // namespace

TEST(JWT, ReadsTheClaimsOfThreeBase64URLParts) {
    // "?" in the JSON makes "/" in standard Base64, which base64url spells "_".
    const auto token = kHeader + "." + part(R"({"sub":"auth0|u?","n":1,"o":{"k":[true]}})") + ".c2ln";
    const auto decoded = JWT::decode(token);
    // A claim comes back as a pointer, null when the name is absent, and the text type is asked
    // for separately.
    EXPECT_EQ(*decoded.claim("sub")->getIf<std::string>(), "auth0|u?");
    EXPECT_EQ(decoded.claim("o")->asObject().find("k")->asArray().at(0), coding::Value(true));
    EXPECT_EQ(decoded.claim("missing"), nullptr);
    EXPECT_EQ(*decoded.header().find("alg")->getIf<std::string>(), "RS256");
    // An unsigned token (empty signature) is read too: nothing here checks signatures.
    EXPECT_NO_THROW(JWT::decode(kHeader + "." + part("{}") + "."));
}

TEST(JWT, RefusesMalformedTokensWithoutQuotingThem) {
    // Brackets are balanced, so the text is valid JSON and its depth is the one thing wrong with
    // it: 128 arrays inside the outer object make 129 levels.
    std::string deep = "{\"a\":";
    for (int i = 0; i < 128; ++i)
        deep += "[";
    deep += "1";
    for (int i = 0; i < 128; ++i)
        deep += "]";
    deep += "}";
    // The label `what` names the row in a failure message. The expected `part` is empty where the
    // token as a whole is at fault.
    struct Case {
        const char* what;
        std::string token;
        JWTDecodeError::Kind kind;
        const char* part;
    };
    // Rows vary one thing at a time. In "standard Base64", e30 alone is the encoding of {}, and
    // the added + makes a full group of four characters, so only the alphabet is wrong. In "too
    // long", 65544 bytes of JSON become 87392 characters.
    const Case cases[] = {
        {"empty", "", JWTDecodeError::Kind::invalidPartCount, ""},
        {"two parts", kHeader + "." + part("{}"), JWTDecodeError::Kind::invalidPartCount, ""},
        {"four parts", kHeader + "." + part("{}") + ".c2ln.c2ln", JWTDecodeError::Kind::invalidPartCount, ""},
        {"standard Base64", kHeader + ".e30+.c2ln", JWTDecodeError::Kind::invalidBase64URL, "body"},
        {"padded body", kHeader + "." + part(R"({"a":1})") + "=.c2ln", JWTDecodeError::Kind::invalidBase64URL,
         "body"},
        {"body not JSON", kHeader + "." + part("SECRETSECRET") + ".c2ln", JWTDecodeError::Kind::invalidJSON,
         "body"},
        {"body an array", kHeader + "." + part("[1]") + ".c2ln", JWTDecodeError::Kind::invalidJSON, "body"},
        {"header not JSON", part("x") + "." + part("{}") + ".c2ln", JWTDecodeError::Kind::invalidJSON,
         "header"},
        {"signature not base64url", kHeader + "." + part("{}") + ".a+b",
         JWTDecodeError::Kind::invalidBase64URL, "signature"},
        {"body too deep", kHeader + "." + part(deep) + ".c2ln", JWTDecodeError::Kind::invalidJSON, "body"},
        {"too long", kHeader + "." + part("{\"p\":\"" + std::string(64 * 1024, 'x') + "\"}") + ".c2ln",
         JWTDecodeError::Kind::tooLong, ""},
    };
    for (const auto& c : cases) {
        // A token that is read after all records a failure without throwing, so the remaining rows
        // still run. An exception of another type is not caught here and fails the test.
        try {
            JWT::decode(c.token);
            ADD_FAILURE() << c.what << " was read";
        } catch (const JWTDecodeError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.what;
            EXPECT_EQ(error.part(), c.part) << c.what;
            // Only the "body not JSON" row decodes to this word, so that row catches a parse
            // message that quotes its input.
            EXPECT_EQ(error.description().find("SECRET"), std::string::npos) << c.what;
        }
    }
}

TEST(CredentialsArchive, RoundTripsAsABinaryPropertyListAndDescribesNoToken) {
    // The second sample lacks the refresh token and the scope as well as the recovery code, so
    // absent optional fields must survive the archive as absent.
    auto minimal = kCredentials;
    minimal.refreshToken.reset();
    minimal.scope.reset();
    for (const auto& credentials : {kCredentials, minimal}) {
        const auto archive = credentials.archivedData();
        // These eight characters are the signature and version that open a binary property list.
        EXPECT_TRUE(bytesText(archive).starts_with("bplist00"));
        EXPECT_EQ(Credentials::fromArchive(archive), credentials);
    }
    const auto text = kCredentials.description();
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    // A field that is present shows as redacted and an absent one as nil, so the text tells which
    // tokens exist without showing them.
    EXPECT_NE(text.find("refreshToken: <redacted>"), std::string::npos) << text;
    EXPECT_NE(text.find("recoveryCode: nil"), std::string::npos) << text;
}

TEST(CredentialsArchive, TakesOnlyItsKeysAndTypes) {
    // The rows start from a real archive parsed into a value tree, so what gets each one refused
    // is the single change made to it.
    const auto valid = coding::PropertyListDecoder().parse(bytesText(kCredentials.archivedData()));
    // Copies the parsed archive at each call, so one row's change does not reach the next, then
    // encodes the result again as a property list.
    auto changed = [&](auto change) {
        auto archive = valid;
        change(archive.asObject());
        const auto bytes = coding::PropertyListEncoder().write(archive);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // The expiry row holds a plausible time but as a number, not a date. The payload row keeps the
    // right type and differs by its 65536 characters. The last row is an empty JSON object, which
    // is not a property list at all.
    const Case cases[] = {
        {"an extra key", changed([](coding::Object& o) { o.set("admin", true); })},
        {"a token of another type", changed([](coding::Object& o) { o.set("accessToken", 7); })},
        {"the expiry as a number", changed([](coding::Object& o) { o.set("expiresAt", 1800000000.0); })},
        {"no ID token", changed([](coding::Object& o) { o.erase("idToken"); })},
        {"no version", changed([](coding::Object& o) { o.erase("version"); })},
        {"another version", changed([](coding::Object& o) { o.set("version", 2); })},
        {"a payload", changed([](coding::Object& o) { o.set("scope", std::string(64 * 1024, 's')); })},
        {"no property list", {'{', '}'}},
    };
    for (const auto& c : cases) {
        try {
            Credentials::fromArchive(c.bytes);
            ADD_FAILURE() << c.what << " was read";
        } catch (const coding::DecodingError& error) {
            // Missing keys, wrong types and unreadable bytes must all surface as the same kind, so
            // a caller has one case to handle.
            EXPECT_EQ(error.kind(), coding::DecodingError::Kind::dataCorrupted) << c.what;
            EXPECT_EQ(error.debugDescription().find("SECRET"), std::string::npos) << c.what;
        }
    }
}

TEST(IdentityServiceErrors, DescribeTheFailureAndNothingTheClientSentOrReceived) {
    // The third argument stands for text received from a server. The expected strings below keep
    // the domain and number, "Server 400", and drop that text.
    const auto cause = std::make_exception_ptr(platform::GenericError("Server", 400, "code=SECRET-CODE"));
    const WebAuthError webAuth(WebAuthError::Kind::other, cause);
    EXPECT_EQ(webAuth.debugDescription(), "WebAuthError.other (cause: Server 400)");
    const CredentialsManagerError revoke(CredentialsManagerError::Kind::revokeFailed, cause);
    EXPECT_EQ(revoke.debugDescription(), "CredentialsManagerError.revokeFailed (cause: Server 400)");
    for (const std::string& text : {webAuth.description(), revoke.description()})
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;

    // The short error code may appear in the description, while the free text beside it may not.
    const AuthenticationError grant(
        403,
        coding::Object{{"error", "invalid_grant"}, {"error_description", "refresh token SECRET revoked"}});
    EXPECT_EQ(grant.description(), "The identity service answered with status 403 (invalid_grant).");
    EXPECT_EQ(grant.errorCode(), "invalid_grant");
    // Here the error value itself is a sentence rather than a code such as invalid_grant, so the
    // description falls back to the status alone.
    const AuthenticationError echoed(400, coding::Object{{"error", "bad code SECRET"}});
    EXPECT_EQ(echoed.description(), "The identity service answered with status 400.");
}
