#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vtr::VeskXPC {

/// How an agent turn ends: the closing message, the files handed back, and the coding-agent
/// thread and turn the work ran in (plain strings, either may be absent).
struct VeskAgentFinalResponse {
    std::string assistantMessage;
    std::vector<std::string> files;
    std::optional<std::string> ferneWrenkThreadId;
    std::optional<std::string> ferneWrenkTurnId;

    static auto codingFields() {
        using platform::coding::field;
        using Self = VeskAgentFinalResponse;
        return platform::coding::fields(field("assistantMessage", &Self::assistantMessage),
                                        field("files", &Self::files),
                                        field("ferneWrenkThreadId", &Self::ferneWrenkThreadId),
                                        field("ferneWrenkTurnId", &Self::ferneWrenkTurnId));
    }
    friend bool operator==(const VeskAgentFinalResponse&, const VeskAgentFinalResponse&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
