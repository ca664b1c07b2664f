/*
 * Bundles the account, the prompt and the settings for one turn into a plain value that travels as
 * the payload of the "startTurn" request. LoginState is coded through a table of value and string
 * pairs, and codingFields lists the members with their keys.
 */
#pragma once

#include "VeskXPCInterface/Identifiers.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtr::VeskXPC {

/// Everything a client hands the agent host to start one agent turn. Nothing is validated: what a
/// field means is settled between the client and the agent host.
struct VeskAgentStartConfig {
    enum class LoginState { loggedIn, loggedOut };
    // Each value is paired with its string, so the order of the pairs does not decide the mapping.
    friend constexpr auto codingRawValues(LoginState) {
        return platform::coding::rawValues(std::pair{LoginState::loggedIn, "loggedIn"},
                                           std::pair{LoginState::loggedOut, "loggedOut"});
    }

    AccountID accountID;
    // May be absent, while the account id is always present.
    std::optional<UserID> userID;
    std::string prompt;
    // Can be empty; order counts when two configs are compared.
    std::vector<std::string> filePaths;
    // Starts as loggedIn, so a client that is logged out has to set it.
    LoginState loginState = LoginState::loggedIn;
    // A signed number that is only carried; nothing here compares it.
    std::int64_t version = 0;
    std::optional<std::string> tabGroupName;

    static auto codingFields() {
        using platform::coding::field;
        using Self = VeskAgentStartConfig;
        return platform::coding::fields(field("accountID", &Self::accountID), field("userID", &Self::userID),
                                        field("prompt", &Self::prompt), field("filePaths", &Self::filePaths),
                                        field("loginState", &Self::loginState),
                                        field("version", &Self::version),
                                        field("tabGroupName", &Self::tabGroupName));
    }
    friend bool operator==(const VeskAgentStartConfig&, const VeskAgentStartConfig&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
