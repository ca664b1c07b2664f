#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vtr {

/// The identity-service connection a login goes through: a named single-sign-on connection, a
/// social provider, the password connection, account creation, or the service's own choice (`all`,
/// `unifiedAuth`). No coded form: where one is stored, it is stored as text.
class LoginConnection {
public:
    enum class Kind { sso, apple, google, microsoft, auth0, accountCreation, all, unifiedAuth };

    static LoginConnection sso(std::string name) { return LoginConnection(Kind::sso, std::move(name)); }
    /// Declared for completeness: nothing on this platform makes it, and no claim reads as it.
    static LoginConnection apple() { return LoginConnection(Kind::apple); }
    static LoginConnection google() { return LoginConnection(Kind::google); }
    static LoginConnection microsoft() { return LoginConnection(Kind::microsoft); }
    static LoginConnection auth0() { return LoginConnection(Kind::auth0); }
    static LoginConnection accountCreation() { return LoginConnection(Kind::accountCreation); }
    static LoginConnection all() { return LoginConnection(Kind::all); }
    static LoginConnection unifiedAuth() { return LoginConnection(Kind::unifiedAuth); }

    /// `init(tokenConnection:)`: the connection of an ID token's connection claim, compared
    /// exactly: "auth0"; "google" or "google-oauth2"; "windowslive" or "microsoft"; "samlp" and
    /// "oidc" as `sso` of that name; "apple" as `all`; nothing for any other text.
    static std::optional<LoginConnection> fromTokenConnection(std::string_view claim);

    Kind kind() const { return kind_; }
    /// The name of an `sso` connection; empty for the others.
    const std::string& ssoName() const { return name_; }

    /// The connection the authorization request names: "google-oauth2", "windowslive",
    /// "password", "Username-Password-Authentication", "apple", the `sso` name; none for `all`
    /// and `unifiedAuth`.
    std::optional<std::string> identityConnectionName() const;
    /// What login events and log messages call it: the case name, "sso-<name>" for `sso`.
    std::string reportingName() const;

    friend bool operator==(const LoginConnection&, const LoginConnection&) = default;

private:
    explicit LoginConnection(Kind kind, std::string name = {}) : kind_(kind), name_(std::move(name)) {}

    Kind kind_;
    std::string name_;
};

/// The WebAuthn vocabulary of passkeys: each enumeration has its listed cases and `unknown`, which
/// carries any other text. Equality only: the same case, and for `unknown` the same text. Nothing
/// converts them to or from the WebAuthn strings.
template <typename Known>
struct PasskeyOption {
    struct Unknown {
        std::string value;
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    std::variant<Known, Unknown> value;

    PasskeyOption(Known known) : value(known) {}
    static PasskeyOption unknown(std::string text) { return PasskeyOption(Unknown{std::move(text)}); }

    friend bool operator==(const PasskeyOption&, const PasskeyOption&) = default;

private:
    explicit PasskeyOption(Unknown unknown) : value(std::move(unknown)) {}
};

enum class PasskeyCredentialTypeCase { publicKey };
enum class PasskeyTransportCase { usb, nfc, bluetooth, hybrid, internalTransport };
enum class PasskeyAuthenticatorAttachmentCase { platform, crossPlatform };
enum class PasskeyResidentKeyRequirementCase { required, preferred, discouraged };
enum class PasskeyUserVerificationRequirementCase { required, preferred, discouraged };
enum class PasskeyAttestationCase { none, direct, indirect, enterprise };

using PasskeyCredentialType = PasskeyOption<PasskeyCredentialTypeCase>;
using PasskeyTransport = PasskeyOption<PasskeyTransportCase>;
using PasskeyAuthenticatorAttachment = PasskeyOption<PasskeyAuthenticatorAttachmentCase>;
using PasskeyResidentKeyRequirement = PasskeyOption<PasskeyResidentKeyRequirementCase>;
using PasskeyUserVerificationRequirement = PasskeyOption<PasskeyUserVerificationRequirementCase>;
using PasskeyAttestation = PasskeyOption<PasskeyAttestationCase>;

} // namespace vtr
