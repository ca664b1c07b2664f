/*
 * Translates a token's connection claim into a login connection, and a login connection into two
 * texts: the name an authorization request uses and the name for reports. The directions are not
 * inverses: the claim "microsoft" comes in, but "windowslive" goes out, and `auth0` goes out as
 * "password", which no claim reads back.
 */
#include "Auth/LoginConnection.h"

namespace vtr {

std::optional<LoginConnection> LoginConnection::fromTokenConnection(std::string_view claim) {
    if (claim == "auth0")
        return auth0();
    if (claim == "google" || claim == "google-oauth2")
        return google();
    if (claim == "windowslive" || claim == "microsoft")
        return microsoft();
    // The claim itself becomes the name, so "samlp" later gives the request name "samlp" and the
    // reporting name "sso-samlp".
    if (claim == "samlp" || claim == "oidc")
        return sso(std::string(claim));
    // Sign in with Apple is not offered here: a token of that connection reads as the service's
    // own choice.
    if (claim == "apple")
        return all();
    return std::nullopt;
}

std::optional<std::string> LoginConnection::identityConnectionName() const {
    switch (kind_) {
    case Kind::sso:
        return name_;
    case Kind::apple:
        return "apple";
    case Kind::google:
        return "google-oauth2";
    case Kind::microsoft:
        return "windowslive";
    case Kind::auth0:
        return "password";
    case Kind::accountCreation:
        return "Username-Password-Authentication";
    case Kind::all:
    case Kind::unifiedAuth:
        return std::nullopt;
    }
    // Reached only when `kind_` holds no listed case, since each one returns above.
    return std::nullopt;
}

std::string LoginConnection::reportingName() const {
    switch (kind_) {
    case Kind::sso:
        return "sso-" + name_;
    case Kind::apple:
        return "apple";
    case Kind::google:
        return "google";
    case Kind::microsoft:
        return "microsoft";
    case Kind::auth0:
        return "auth0";
    case Kind::accountCreation:
        return "accountCreation";
    case Kind::all:
        return "all";
    case Kind::unifiedAuth:
        return "unifiedAuth";
    }
    return {};
}

} // namespace vtr
