#pragma once

#include "VTRLogging/Attributes.h"

#include <optional>
#include <string>

namespace vtr {

/// Attributes of the flag service's log records about account-scoped clients.
struct StatsigLogAttributes {
    StatsigLogAttributes() = delete;

    /// The attribute-key prefix of flag-service records.
    static constexpr const char* attributeKeyPrefix = "ios.statsig";

    /// {"account_id": id}; empty without an id.
    static Attributes accountIDAttributes(const std::optional<std::string>& accountID) {
        if (!accountID)
            return {};
        return {{"account_id", *accountID}};
    }
};

} // namespace vtr
