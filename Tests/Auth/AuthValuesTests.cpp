// The authentication vocabulary: tokens, connections, login models and their coded forms, the
// authorize parameters, errors, events and the proof-key pair.

#include "APIClient/Headers/RequestHeaders.h"
#include "Auth/Auth.h"
#include "Auth/AuthConstants.h"
#include "Auth/AuthError.h"
#include "Auth/AuthorizeParameters.h"
#include "Auth/LoginConnection.h"
#include "Auth/LoginModels.h"
#include "Auth/RestorableSession.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace vtr;
using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;

TEST(Token, ShowsNoValueAndComparesAllThreeFields) {
    // The values carry the word SECRET, so a description that printed one would not match the
    // redacted text below.
    const Token token{"access-SECRET", "id-SECRET", platform::Date::fromTimeIntervalSince1970(1800000000)};
    EXPECT_EQ(platform::describe(token),
              "Token(accessToken: Redacted<String>, idToken: Redacted<String>, expiration: Redacted<Date>)");
    using Header = std::pair<std::string, std::string>;
    EXPECT_EQ(token.authorizationHeader(), Header("Authorization", "Bearer access-SECRET"));
    // An empty access token is not refused: the header value is then the bare prefix, with its
    // trailing space.
    EXPECT_EQ((Token{"", "id", platform::Date()}.authorizationHeader().second), "Bearer ");

    // Each copy differs from `token` in a single field, here the expiration by one second and then
    // the ID token. An equality or a hash that left that field out would fail in the loop.
    auto later = token;
    later.expiration.wrappedValue = platform::Date::fromTimeIntervalSince1970(1800000001);
    auto otherID = token;
    otherID.idToken.wrappedValue = "id-2";
    for (const auto& other : {later, otherID}) {
        EXPECT_NE(other, token);
        EXPECT_NE(other.hashValue(), token.hashValue());
        // The usage method wraps the token, so its comparison has to reach the token's fields and
        // not stop at the case.
        EXPECT_NE(AuthUsageMethod::token(other), AuthUsageMethod::token(token));
    }
    // A separate copy of the token still compares equal, so the comparison is by value.
    EXPECT_EQ(AuthUsageMethod::token(token), AuthUsageMethod::token(Token(token)));
}

TEST(LoginConnection, NamesEveryConnectionBothWaysAndReadsTokenConnections) {
    struct Row {
        LoginConnection connection;
        const char* reportingName;
        // Empty for the connections that have no name at the identity service, `all` and
        // `unifiedAuth`.
        std::optional<std::string> identityConnectionName;
    };
    // An SSO connection carries its own name: "acme-saml" is passed to the identity service as it
    // stands and reported as "sso-acme-saml". The others have two fixed names that often differ,
    // such as "microsoft" and "windowslive".
    const Row rows[] = {
        {LoginConnection::sso("acme-saml"), "sso-acme-saml", "acme-saml"},
        {LoginConnection::apple(), "apple", "apple"},
        {LoginConnection::google(), "google", "google-oauth2"},
        {LoginConnection::microsoft(), "microsoft", "windowslive"},
        {LoginConnection::auth0(), "auth0", "password"},
        {LoginConnection::accountCreation(), "accountCreation", "Username-Password-Authentication"},
        {LoginConnection::all(), "all", std::nullopt},
        {LoginConnection::unifiedAuth(), "unifiedAuth", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.connection.reportingName(), row.reportingName);
        EXPECT_EQ(row.connection.identityConnectionName(), row.identityConnectionName) << row.reportingName;
    }
    // The carried name takes part in equality, and an SSO connection with an empty name is still
    // an SSO connection.
    EXPECT_NE(LoginConnection::sso("a"), LoginConnection::sso("b"));
    EXPECT_NE(LoginConnection::sso(""), LoginConnection::all());

    // Reading a claim is not the reverse of `identityConnectionName()`. "password", the identity
    // name of `auth0`, reads as nothing, and "apple" reads as `all`. Some connections accept two
    // spellings, while "samlp" and "oidc" become SSO connections named after the claim. The match
    // is exact, so a capital letter or a trailing space gives no connection.
    const std::pair<const char*, std::optional<LoginConnection>> claims[] = {
        {"auth0", LoginConnection::auth0()},
        {"google", LoginConnection::google()},
        {"google-oauth2", LoginConnection::google()},
        {"windowslive", LoginConnection::microsoft()},
        {"microsoft", LoginConnection::microsoft()},
        {"samlp", LoginConnection::sso("samlp")},
        {"oidc", LoginConnection::sso("oidc")},
        {"apple", LoginConnection::all()},
        {"Google", std::nullopt},
        {"google-oauth2 ", std::nullopt},
        {"", std::nullopt},
        {"password", std::nullopt},
    };
    for (const auto& [claim, expected] : claims)
        EXPECT_EQ(LoginConnection::fromTokenConnection(claim), expected) << '"' << claim << '"';
}

// An unknown value keeps its text and compares by it. Even when that text spells a named case, as
// "bluetooth" does, the two stay different values.
TEST(PasskeyOptions, UnknownTextIsNotTheNamedCase) {
    EXPECT_NE(PasskeyTransport::unknown("bluetooth"), PasskeyTransport(PasskeyTransportCase::bluetooth));
    EXPECT_EQ(PasskeyTransport::unknown("ble"), PasskeyTransport::unknown("ble"));
    EXPECT_NE(PasskeyAttestation(PasskeyAttestationCase::none),
              PasskeyAttestation(PasskeyAttestationCase::direct));
}

namespace {

/// The decoded value's JSON, or the decoding error's kind and text.
template <typename T>
std::string decoded(const std::string& json) {
    // Decoding and encoding again shows which parts of the input survived: ignored keys are gone
    // from the result. Success and failure both come back as text, so one table column can hold
    // either.
    try {
        return JSONEncoder().encode(JSONDecoder().decode<T>(json));
    } catch (const DecodingError& error) {
        // A missing key is reported by its name alone, which leaves the description's wording out
        // of the expectation.
        if (error.kind() == DecodingError::Kind::keyNotFound)
            return "keyNotFound " + error.key().stringValue;
        // The expected type is added for a mismatch because the two types tested below share the
        // same description text. Errors that are not a `DecodingError` are not caught and fail the
        // test.
        return (error.kind() == DecodingError::Kind::typeMismatch
                    ? "typeMismatch " + error.expectedType() + ": "
                    : "other: ") +
               error.debugDescription();
    }
}

} // namespace

// Both types are run over the same inputs, which brings out the one place where they differ:
// `LoginHint` knows an "unspecified" case and the display contact does not.
TEST(OneKeyForms, DecodeExactlyOneCaseKeyAndIgnoreOthers) {
    const std::string mismatch = ": Invalid number of keys found, expected one.";
    struct Row {
        std::string json;
        std::string hint;
        std::string contact;
    };
    // The count covers known case keys only. "email" beside "nope" counts as one and decodes;
    // "email" beside "phoneNumber" counts as two and fails; an empty object or a lone "other"
    // counts as zero and fails. The payload is read after the count, so {"phoneNumber":{}} passes
    // the count and then lacks "_0".
    const Row rows[] = {
        {R"({"email":{"_0":"a@b.c"}})", R"({"email":{"_0":"a@b.c"}})", R"({"email":{"_0":"a@b.c"}})"},
        {R"({"phoneNumber":{"_0":"+1555"},"other":1})", R"({"phoneNumber":{"_0":"+1555"}})",
         R"({"phoneNumber":{"_0":"+1555"}})"},
        {R"({"email":{"_0":"a@b.c","x":2},"nope":{}})", R"({"email":{"_0":"a@b.c"}})",
         R"({"email":{"_0":"a@b.c"}})"},
        {R"({"unspecified":{"_0":""}})", R"({"unspecified":{"_0":""}})",
         "typeMismatch RestorableSessionDisplayContact" + mismatch},
        {R"({})", "typeMismatch LoginHint" + mismatch,
         "typeMismatch RestorableSessionDisplayContact" + mismatch},
        {R"({"other":{}})", "typeMismatch LoginHint" + mismatch,
         "typeMismatch RestorableSessionDisplayContact" + mismatch},
        {R"({"email":{"_0":"a"},"phoneNumber":{"_0":"b"}})", "typeMismatch LoginHint" + mismatch,
         "typeMismatch RestorableSessionDisplayContact" + mismatch},
        {R"({"phoneNumber":{}})", "keyNotFound _0", "keyNotFound _0"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decoded<LoginHint>(row.json), row.hint) << row.json;
        EXPECT_EQ(decoded<RestorableSessionDisplayContact>(row.json), row.contact) << row.json;
    }
}

TEST(LoginModels, EncodeTheirDeclaredForms) {
    // A case without a payload is still an object with the case as its key, holding an empty
    // object.
    EXPECT_EQ(JSONEncoder().encode(AuthUsernameKind::phoneNumber()), R"({"phoneNumber":{}})");
    // Absent names are left out of the JSON, not written as null.
    EXPECT_EQ(JSONEncoder().encode(SignInWithAppleProfile{std::nullopt, std::nullopt, "a@b.c"}),
              R"({"email":"a@b.c"})");
    // An explicit null in the input reads the same as an absent name.
    EXPECT_EQ(
        JSONDecoder().decode<SignInWithAppleProfile>(R"({"givenName":null,"familyName":"F","email":"e"})"),
        (SignInWithAppleProfile{std::nullopt, "F", "e"}));
    // The email is the required field: a profile without it throws, where the missing names above
    // did not.
    EXPECT_THROW(JSONDecoder().decode<SignInWithAppleProfile>(R"({"givenName":"G"})"), DecodingError);

    EXPECT_EQ(platform::coding::fromRawValue<AuthSource>("retriggerSSO"), AuthSource::retriggerSSO);
    // Raw values are matched with their case, so a capital first letter finds nothing.
    EXPECT_EQ(platform::coding::fromRawValue<AuthSource>("RetriggerSSO"), std::nullopt);
}

TEST(FirstLaunchSnapshot, CodesItsValuesAndKeepsNothing) {
    using Store = FirstLaunchSessionSnapshotStore;
    // Has just the two required values; the three empty optionals must not show up in the JSON.
    const Store::RestorableSession minimal{platform::coding::Data{1, 2}, std::nullopt, std::nullopt,
                                           std::nullopt,
                                           platform::Date::fromTimeIntervalSince1970(1700000000)};
    const auto json = JSONEncoder().encode(minimal);
    // The bytes 1 and 2 become "AQI=" in base64. Dates are written as seconds since 1 January
    // 2001, which is 978307200 in Unix time, so 1700000000 - 978307200 = 721692800.
    EXPECT_EQ(json, R"({"archivedCredentials":"AQI=","createdAt":721692800})");
    EXPECT_EQ(JSONDecoder().decode<Store::RestorableSession>(json), minimal);
    // `createdAt` has no default: leaving it out is an error.
    EXPECT_THROW(JSONDecoder().decode<Store::RestorableSession>(R"({"archivedCredentials":"AQI="})"),
                 DecodingError);
    // The contact inside the session follows the same one-key rule, and its error comes out
    // through the outer decode. Searching for the message alone keeps the check independent of the
    // type name before it.
    EXPECT_NE(
        decoded<Store::RestorableSession>(
            R"({"archivedCredentials":"AQI=","createdAt":1,"contact":{"email":{"_0":"a"},"phoneNumber":{"_0":"b"}}})")
            .find("Invalid number of keys found, expected one."),
        std::string::npos);
    // The flags differ within each state, so a decoder that mixed them up would not give the state
    // back.
    for (const Store::RolloutState state :
         {Store::RolloutState{true, false}, Store::RolloutState{false, true}})
        EXPECT_EQ(JSONDecoder().decode<Store::RolloutState>(JSONEncoder().encode(state)), state);
    EXPECT_NE((Store::RolloutState{true, false}), (Store::RolloutState{false, true}));

    // Accepts a lambda or the address of a store function, starts it and waits for its result.
    const auto run = [](auto operation) { return platform::spawn(operation).blockingValue(); };
    // The updates must complete normally although nothing is kept: both loads afterwards come back
    // empty.
    run([&] { return Store::update(minimal); });
    run([] { return Store::update(Store::RolloutState{true, true}); });
    EXPECT_EQ(run(&Store::loadRestorableSession), std::nullopt);
    EXPECT_EQ(run(&Store::loadStoredRolloutState), std::nullopt);
    // Clearing has to work with nothing stored, so these calls pass simply by returning.
    run(&Store::clear);
    run(&Store::clearRolloutState);
    run(&Store::clearRestorableSessionArtifacts);
}

TEST(AuthorizeParameters, DescribeTheDeviceTheAttemptAndTheBuild) {
    // Wraps an error with a domain, the code 2 and the given description, the three parts that
    // show up in the "preauth_cookie_failed" parameter.
    const auto failure = [](std::string description) {
        return DeviceCheckCookie::failedToFetchCookie(
            std::make_exception_ptr(platform::GenericError("device-check.error", 2, std::move(description))));
    };
    struct Row {
        const char* what;
        DeviceCheckCookie cookie;
        bool condense;
        AuthorizeParameters expected;
    };
    // A row has either "preauth_cookie" or "preauth_cookie_failed", not both. The failure text is
    // "domain,code: description", and an empty description drops the colon as well, leaving
    // "device-check.error,2". Without condensing, "hydra_flow" is absent rather than set to
    // another value. Whole maps are compared, so an unexpected extra parameter fails too.
    const Row rows[] = {
        {"cookie",
         DeviceCheckCookie::cookie("dc-cookie"),
         false,
         {{"ios_device_id", "device-1"},
          {"auth_session_logging_id", "LOG-ID"},
          {"preauth_cookie", "dc-cookie"},
          {"auth_api_migration_enabled", "true"}}},
        {"condensed",
         DeviceCheckCookie::cookie("dc-cookie"),
         true,
         {{"ios_device_id", "device-1"},
          {"auth_session_logging_id", "LOG-ID"},
          {"preauth_cookie", "dc-cookie"},
          {"auth_api_migration_enabled", "true"},
          {"hydra_flow", "condense"}}},
        {"failure with a text",
         failure("Not supported"),
         false,
         {{"ios_device_id", "device-1"},
          {"auth_session_logging_id", "LOG-ID"},
          {"preauth_cookie_failed", "device-check.error,2: Not supported"},
          {"auth_api_migration_enabled", "true"}}},
        {"failure without a text",
         failure(""),
         false,
         {{"ios_device_id", "device-1"},
          {"auth_session_logging_id", "LOG-ID"},
          {"preauth_cookie_failed", "device-check.error,2"},
          {"auth_api_migration_enabled", "true"}}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(makeAuthorizeParameters(row.cookie, "LOG-ID", row.condense, "device-1"), row.expected)
            << row.what;

    // Starts with an old value to show that it is replaced, and with a foreign key that must
    // survive.
    AuthorizeParameters parameters{{"ios_app_version", "old"}, {"keep", "me"}};
    addAppVersionParameters(parameters,
                            {.buildNumber = "4711", .displayVersion = std::nullopt, .version = "1.2.3"});
    // "ios_app_version" carries the build number, while the version itself goes under
    // "requester_metadata_app_version". A missing display version is sent as "unknown", not left
    // out.
    EXPECT_EQ(parameters, (AuthorizeParameters{{"ios_app_version", "4711"},
                                               {"ios_app_display_version", "unknown"},
                                               {"requester_metadata_app_version", "1.2.3"},
                                               {"keep", "me"}}));
}

TEST(AuthErrors, BridgeWithTheirCodesAndMapWebAuthorizationFailures) {
    const AuthError missing(AuthError::Case::missingUserID);
    // Read through the base type, as by a caller that knows nothing of `AuthError`.
    const platform::Error& bridged = missing;
    EXPECT_EQ(bridged.domain(), "Auth.AuthError");
    EXPECT_EQ(bridged.code(), 10);
    // The apostrophe is the typographic one, and the comparison is by bytes, so a plain one would
    // not match.
    EXPECT_EQ(bridged.description(), "The operation couldn’t be completed. (Auth.AuthError error 10.)");
    // The code belongs to the case and not to its payload; a null cause is accepted here.
    EXPECT_EQ(AuthError::webAuthFailed(nullptr).code(), 0);
    EXPECT_EQ(AuthError::mismatchedUserID(UserID("u1"), UserID("u2")).code(), 1);

    using platform::identity::WebAuthError;
    const auto cause = std::make_exception_ptr(platform::URLError(platform::URLError::timedOut));
    // Cancelling keeps a case of its own, so callers can tell it from a failed authorization.
    const auto cancelled = authError(WebAuthError(WebAuthError::Kind::userCancelled));
    EXPECT_EQ(cancelled.kind(), AuthError::Case::userCancelled);

    const auto withCause = authError(WebAuthError(WebAuthError::Kind::other, cause));
    EXPECT_EQ(withCause.kind(), AuthError::Case::webAuthFailed);
    // Equal exception pointers refer to the same exception object, so the cause is handed on as it
    // is and not wrapped again.
    EXPECT_EQ(withCause.underlyingError(), cause);

    // Without a cause the web error itself becomes the underlying error, so its kind is not lost
    // in the mapping to `webAuthFailed`.
    for (auto kind : {WebAuthError::Kind::other, WebAuthError::Kind::pkceNotAllowed}) {
        const auto mapped = authError(WebAuthError(kind));
        // Stops before the rethrow when the mapping gave another case, since rethrowing a null
        // pointer is undefined.
        ASSERT_EQ(mapped.kind(), AuthError::Case::webAuthFailed);
        try {
            std::rethrow_exception(mapped.underlyingError());
        } catch (const WebAuthError& itself) {
            EXPECT_EQ(itself.kind(), kind);
        }
    }
    const std::pair<WebAuthError::Kind, const char*> codes[] = {
        {WebAuthError::Kind::noBundleIdentifier, "noBundleIdentifier"},
        {WebAuthError::Kind::transactionActiveAlready, "transactionActiveAlready"},
        {WebAuthError::Kind::invalidInvitationURL, "invalidInvitationURL"},
        {WebAuthError::Kind::userCancelled, "userCancelled"},
        {WebAuthError::Kind::noAuthorizationCode, "noAuthorizationCode"},
        {WebAuthError::Kind::pkceNotAllowed, "pkceNotAllowed"},
        {WebAuthError::Kind::idTokenValidationFailed, "idTokenValidationFailed"},
        {WebAuthError::Kind::other, "other"},
    };
    // Each error is given a cause here, which must not change its code.
    for (const auto& [kind, code] : codes)
        EXPECT_EQ(webAuthErrorCode(WebAuthError(kind, cause)), code);
}

TEST(AuthEvents, NameThemselvesUnderTheAuthPrefix) {
    EXPECT_EQ(AuthEvent::fromRawValue("login_cancelled"), AuthEvent(AuthEvent::Case::loginCancelled));
    // Raw names are lower case with underscores, and the match is exact.
    EXPECT_EQ(AuthEvent::fromRawValue("Logout"), std::nullopt);
    const AuthEvent keychain(AuthEvent::Case::siaKeychain);
    // The key and the display name are separate texts: the key holds the short "sia_keychain"
    // while the name spells out the Apple sign-in. For `loginAttempt` the name is simply the words
    // of the case.
    EXPECT_EQ(keychain.key(), "convora_ios_auth_sia_keychain");
    EXPECT_EQ(keychain.name(), "iOS: Auth: Sign in With Apple iCloud Keychain");
    EXPECT_FALSE(keychain.reservedFlag());
    EXPECT_FALSE(keychain.isExcludedFromStatsig());
    EXPECT_EQ(AuthEvent(AuthEvent::Case::loginAttempt).name(), "iOS: Auth: Login Attempt");

    // One string with single spaces between the scopes; a change in their order would fail here
    // too.
    EXPECT_EQ(
        Constants::Auth::scopes(),
        "openid email profile offline_access model.request model.read organization.read organization.write");
}

TEST(PKCE, DerivesTheS256ChallengeAndMakesFreshVerifiers) {
    // RFC 7636, Appendix B.
    EXPECT_EQ(Auth::PKCE::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const auto first = Auth::PKCE::generate();
    const auto second = Auth::PKCE::generate();
    // 43 characters is the shortest verifier that PKCE allows.
    EXPECT_EQ(first.verifier.size(), 43u);
    EXPECT_EQ(first.challenge, Auth::PKCE::challenge(first.verifier));
    EXPECT_NE(first.verifier, second.verifier);
    // Looks for the first character outside the set permitted in a verifier; `npos` means there is
    // none.
    EXPECT_EQ(first.verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
              std::string::npos);
}
