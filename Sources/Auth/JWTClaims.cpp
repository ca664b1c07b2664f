/*
 * Reads what the login and profile code needs from a decoded token. The API host setting gives the
 * name of a claim, the claim is looked up as an object, and its members are then read by type; the
 * login connection comes from the standard subject instead. A missing setting, claim or member, or
 * one of the wrong type, ends in an empty or false result rather than an error. Nothing is cached
 * between calls.
 */
#include "Auth/JWTClaims.h"

#include "VTRDiagnosticsRecord/DiagnosticsSettings.h"

namespace vtr {

namespace {

std::optional<platform::URL> claimURL(const char* path) {
    auto host = diagnosticsURLSetting("FERNE_API_HOST_URL");
    if (!host)
        return std::nullopt;
    return platform::URL::fromString("https://" + host->host() + path);
}

// Returns the pointer the token's lookup gave, not a copy, so it is to be used only while the
// token lives.
const platform::coding::Object* objectClaim(const platform::identity::JWT& token,
                                            const std::optional<platform::URL>& name) {
    if (!name)
        return nullptr;
    const auto* claim = token.claim(name->absoluteString());
    return claim != nullptr ? claim->getIf<platform::coding::Object>() : nullptr;
}

std::optional<std::string> stringMember(const platform::coding::Object& object, std::string_view key) {
    if (const auto* value = object.find(key))
        if (const auto* text = value->getIf<std::string>())
            return *text;
    return std::nullopt;
}

// Missing, false and wrongly typed all read as false: the text "true" does not count as a Boolean.
bool boolMember(const platform::coding::Object& object, std::string_view key) {
    if (const auto* value = object.find(key))
        if (const auto* flag = value->getIf<bool>())
            return *flag;
    return false;
}

// Shows whether a name is there without putting its text into descriptions, which may end up in
// logs.
std::string presence(const std::optional<std::string>& text) {
    return text ? "<redacted>" : "nil";
}

} // namespace

std::optional<platform::URL> VeltraJWTConstants::authClaimURL() {
    return claimURL("/auth");
}

std::optional<platform::URL> VeltraJWTConstants::profileClaimURL() {
    return claimURL("/profile");
}

std::optional<std::string> Auth0ProfileClaim::ContactPoint::emailAddress() const {
    if (const auto* email = getIf<Email>())
        return email->email;
    if (const auto* both = getIf<EmailAndPhoneNumber>())
        return both->email;
    return std::nullopt;
}

std::string Auth0ProfileClaim::description() const {
    return "Auth0ProfileClaim(contactPoint: " + contactPoint.debugDescription() +
           ", emailVerified: " + (emailVerified ? "true" : "false") +
           ", phoneNumberVerified: " + (phoneNumberVerified ? "true" : "false") +
           ", familyName: " + presence(familyName) + ", givenName: " + presence(givenName) + ")";
}

namespace jwtclaims {

std::optional<std::string> userID(const platform::identity::JWT& token) {
    const auto* auth = objectClaim(token, VeltraJWTConstants::authClaimURL());
    return auth != nullptr ? stringMember(*auth, "user_id") : std::nullopt;
}

bool isSignup(const platform::identity::JWT& token) {
    const auto* auth = objectClaim(token, VeltraJWTConstants::authClaimURL());
    return auth != nullptr && boolMember(*auth, "is_signup");
}

std::optional<std::string> loginConnection(const platform::identity::JWT& token) {
    const auto* subject = token.claim("sub");
    const auto* text = subject != nullptr ? subject->getIf<std::string>() : nullptr;
    if (text == nullptr)
        return std::nullopt;
    // "auth0|abc" gives "auth0", and "|abc" skips the empty first piece and gives "abc". A subject
    // without "|" is returned whole; an empty one, or "|" alone, gives nothing.
    std::size_t start = 0;
    while (start < text->size()) {
        const auto end = std::min(text->find('|', start), text->size());
        if (end > start)
            return text->substr(start, end - start);
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<Auth0ProfileClaim> profileClaim(const platform::identity::JWT& token) {
    const auto* profile = objectClaim(token, VeltraJWTConstants::profileClaimURL());
    if (profile == nullptr)
        return std::nullopt;
    auto email = stringMember(*profile, "email");
    auto phone = stringMember(*profile, "phone_number");
    std::optional<Auth0ProfileClaim::ContactPoint> contact;
    // The case with both is tested first; testing the e-mail alone before it would drop the phone
    // number.
    if (email && phone)
        contact = Auth0ProfileClaim::ContactPoint::emailAndPhoneNumber(std::move(*email), std::move(*phone));
    else if (email)
        contact = Auth0ProfileClaim::ContactPoint::email(std::move(*email));
    else if (phone)
        contact = Auth0ProfileClaim::ContactPoint::phoneNumber(std::move(*phone));
    else
        return std::nullopt;
    // Reached only with a contact point, so a profile holding just names yields no claim at all.
    return Auth0ProfileClaim{.contactPoint = {std::move(*contact)},
                             .emailVerified = boolMember(*profile, "email_verified"),
                             .phoneNumberVerified = boolMember(*profile, "phone_verified"),
                             .familyName = stringMember(*profile, "family_name"),
                             .givenName = stringMember(*profile, "given_name")};
}

} // namespace jwtclaims

} // namespace vtr
