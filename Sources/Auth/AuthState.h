#pragma once

#include "APIClient/Headers/RequestHeaders.h"

#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// The state of the signed-in session: `token` (signed in, with usable tokens), `resolvingToken`
/// (the session is still finding out, with an optional description) or `noToken` (signed out).
/// Equal when the case is and its payload is: the three token fields; both descriptions absent or
/// equal texts.
class AuthState {
public:
    static AuthState token(Token token) { return AuthState(TokenCase{std::move(token)}); }
    static AuthState resolvingToken(std::optional<std::string> debugDescription = std::nullopt) {
        return AuthState(ResolvingTokenCase{std::move(debugDescription)});
    }
    static AuthState noToken() { return AuthState(NoTokenCase{}); }

    bool isToken() const { return std::holds_alternative<TokenCase>(value_); }
    bool isResolvingToken() const { return std::holds_alternative<ResolvingTokenCase>(value_); }
    bool isNoToken() const { return std::holds_alternative<NoTokenCase>(value_); }
    /// The token of the `token` case, else nullptr.
    const Token* tokenValue() const {
        const auto* signedIn = std::get_if<TokenCase>(&value_);
        return signedIn != nullptr ? &signedIn->token : nullptr;
    }
    /// "token", "resolvingToken" or "noToken": no token text.
    std::string description() const {
        return isToken() ? "token" : isResolvingToken() ? "resolvingToken" : "noToken";
    }

    friend bool operator==(const AuthState&, const AuthState&) = default;

private:
    struct TokenCase {
        Token token;
        friend bool operator==(const TokenCase&, const TokenCase&) = default;
    };
    struct ResolvingTokenCase {
        std::optional<std::string> debugDescription;
        friend bool operator==(const ResolvingTokenCase&, const ResolvingTokenCase&) = default;
    };
    struct NoTokenCase {
        friend bool operator==(const NoTokenCase&, const NoTokenCase&) = default;
    };
    using Value = std::variant<TokenCase, ResolvingTokenCase, NoTokenCase>;

    explicit AuthState(Value value) : value_(std::move(value)) {}
    Value value_;
};

} // namespace vtr
