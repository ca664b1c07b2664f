#pragma once

#include "CoreToolbelt/Redacted.h"

#include "Platform/Foundation/URL.h"
#include "Platform/IdentityService/JWT.h"

#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// The names of the maker's own claims: URLs of the API host, "https://<host>/auth" and
/// "https://<host>/profile". The host is the deployment setting `FERNE_API_HOST_URL` (an https
/// URL, which the API client reads too), read at each use; without it neither claim is read.
struct VeltraJWTConstants {
    VeltraJWTConstants() = delete;
    static std::optional<platform::URL> authClaimURL();
    static std::optional<platform::URL> profileClaimURL();
};

/// The contact details and names of the profile claim. Its descriptions show neither the contact
/// point nor the names.
struct Auth0ProfileClaim {
    /// How the user can be reached. Each case is reached through `getIf` and made by its maker.
    struct ContactPoint {
        struct Email {
            std::string email;
            friend bool operator==(const Email&, const Email&) = default;
        };
        struct PhoneNumber {
            std::string phoneNumber;
            friend bool operator==(const PhoneNumber&, const PhoneNumber&) = default;
        };
        struct EmailAndPhoneNumber {
            std::string email;
            std::string phone;
            friend bool operator==(const EmailAndPhoneNumber&, const EmailAndPhoneNumber&) = default;
        };

        std::variant<Email, PhoneNumber, EmailAndPhoneNumber> value;

        static ContactPoint email(std::string address) { return {Email{std::move(address)}}; }
        static ContactPoint phoneNumber(std::string number) { return {PhoneNumber{std::move(number)}}; }
        static ContactPoint emailAndPhoneNumber(std::string address, std::string phone) {
            return {EmailAndPhoneNumber{std::move(address), std::move(phone)}};
        }
        /// The payload when the value is of that case, else nullptr.
        template <typename Case>
        const Case* getIf() const {
            return std::get_if<Case>(&value);
        }
        /// The e-mail address of the `email` and `emailAndPhoneNumber` cases.
        std::optional<std::string> emailAddress() const;

        friend bool operator==(const ContactPoint&, const ContactPoint&) = default;
    };

    Redacted<ContactPoint> contactPoint;
    bool emailVerified = false;
    bool phoneNumberVerified = false;
    std::optional<std::string> familyName;
    std::optional<std::string> givenName;

    /// "Auth0ProfileClaim(contactPoint: Redacted<ContactPoint>, emailVerified: true, ...)", the
    /// names only as present or not.
    std::string description() const;
    std::string debugDescription() const { return description(); }
    friend bool operator==(const Auth0ProfileClaim&, const Auth0ProfileClaim&) = default;
};

/// The claims of a decoded token. None of them fails: a claim of the wrong shape reads as missing.
namespace jwtclaims {
/// "user_id" of the auth claim when it is a string.
std::optional<std::string> userID(const platform::identity::JWT& token);
/// "is_signup" of the auth claim when it is a Boolean; false otherwise.
bool isSignup(const platform::identity::JWT& token);
/// The first non-empty piece of the subject split at "|".
std::optional<std::string> loginConnection(const platform::identity::JWT& token);
/// The profile claim; nothing when it has neither "email" nor "phone_number" as a string.
std::optional<Auth0ProfileClaim> profileClaim(const platform::identity::JWT& token);
} // namespace jwtclaims

} // namespace vtr
