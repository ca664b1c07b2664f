#pragma once

#include "Auth/LoginConnection.h"

#include "Platform/Coding/Codable.h"
#include "Platform/IdentityService/Credentials.h"

#include <memory>
#include <optional>
#include <string>

namespace vtr {

/// The parts of a person's name, as a login may supply them.
struct PersonNameComponents {
    std::optional<std::string> namePrefix;
    std::optional<std::string> givenName;
    std::optional<std::string> middleName;
    std::optional<std::string> familyName;
    std::optional<std::string> nameSuffix;
    std::optional<std::string> nickname;

    friend bool operator==(const PersonNameComponents&, const PersonNameComponents&) = default;
};

/// What a successful login gives: the identity service's credentials and the user's name when the
/// login supplied one. No equality.
struct LoginResult {
    std::shared_ptr<const platform::identity::Credentials> credentials;
    std::optional<PersonNameComponents> name;
};

/// What pre-fills the login page. Coded in the one-key form: {"email": {"_0": "<address>"}}; of
/// the keys of a coded hint only the case names count, and exactly one must be there.
struct LoginHintEmail {
    std::string _0;
    friend bool operator==(const LoginHintEmail&, const LoginHintEmail&) = default;
};
struct LoginHintPhoneNumber {
    std::string _0;
    friend bool operator==(const LoginHintPhoneNumber&, const LoginHintPhoneNumber&) = default;
};
struct LoginHintUnspecified {
    std::string _0;
    friend bool operator==(const LoginHintUnspecified&, const LoginHintUnspecified&) = default;
};

struct LoginHint : platform::coding::KeyedEnum<LoginHintEmail, LoginHintPhoneNumber, LoginHintUnspecified> {
    using KeyedEnum::KeyedEnum;

    static LoginHint email(std::string text) { return LoginHintEmail{std::move(text)}; }
    static LoginHint phoneNumber(std::string text) { return LoginHintPhoneNumber{std::move(text)}; }
    static LoginHint unspecified(std::string text) { return LoginHintUnspecified{std::move(text)}; }

    /// The text the hint carries, whatever its case.
    const std::string& text() const {
        return visit([](const auto& payload) -> const std::string& { return payload._0; });
    }

    static auto codingCases() {
        using namespace platform::coding;
        return cases(caseOf<LoginHintEmail>("email", field("_0", &LoginHintEmail::_0)),
                     caseOf<LoginHintPhoneNumber>("phoneNumber", field("_0", &LoginHintPhoneNumber::_0)),
                     caseOf<LoginHintUnspecified>("unspecified", field("_0", &LoginHintUnspecified::_0)));
    }
};

/// Where a login was started; raw values are the case names.
enum class AuthSource { authScreen, retriggerSSO, mfa };
constexpr auto codingRawValues(AuthSource) {
    return platform::coding::rawValues(std::pair{AuthSource::authScreen, "authScreen"},
                                       std::pair{AuthSource::retriggerSSO, "retriggerSSO"},
                                       std::pair{AuthSource::mfa, "mfa"});
}

/// Which kind of user name was entered. Encoded as {"email": {}} or {"phoneNumber": {}}.
struct AuthUsernameKindEmail {
    friend bool operator==(const AuthUsernameKindEmail&, const AuthUsernameKindEmail&) = default;
};
struct AuthUsernameKindPhoneNumber {
    friend bool operator==(const AuthUsernameKindPhoneNumber&, const AuthUsernameKindPhoneNumber&) = default;
};

struct AuthUsernameKind : platform::coding::KeyedEnum<AuthUsernameKindEmail, AuthUsernameKindPhoneNumber> {
    using KeyedEnum::KeyedEnum;

    static AuthUsernameKind email() { return AuthUsernameKindEmail{}; }
    static AuthUsernameKind phoneNumber() { return AuthUsernameKindPhoneNumber{}; }

    static auto codingCases() {
        using namespace platform::coding;
        return cases(caseOf<AuthUsernameKindEmail>("email"),
                     caseOf<AuthUsernameKindPhoneNumber>("phoneNumber"));
    }
};

/// The profile a sign-in with Apple returns. The names are written only when present; "email" is
/// required.
struct SignInWithAppleProfile {
    std::optional<std::string> givenName;
    std::optional<std::string> familyName;
    std::string email;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("givenName", &SignInWithAppleProfile::givenName),
                                        field("familyName", &SignInWithAppleProfile::familyName),
                                        field("email", &SignInWithAppleProfile::email));
    }
    friend bool operator==(const SignInWithAppleProfile&, const SignInWithAppleProfile&) = default;
};

} // namespace vtr
