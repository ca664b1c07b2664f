#pragma once

#include "VTRLogging/LogLevel.h"

#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vtr {

/// The user identity in the keys of the flag access loggers: the logging layer's identity copied
/// field by field, with equality and hashing, so that each identity has its own last reported values.
struct FlagAccessUserIdentity {
    std::optional<std::string> id;
    std::optional<std::string> email;
    std::optional<std::string> accountID;

    /// The key part for `identity`; absent for an absent identity, which differs from every present one.
    static std::optional<FlagAccessUserIdentity> from(const std::optional<LogUserIdentity>& identity) {
        if (!identity)
            return std::nullopt;
        return FlagAccessUserIdentity{identity->id, identity->email, identity->accountID};
    }

    friend bool operator==(const FlagAccessUserIdentity&, const FlagAccessUserIdentity&) = default;
    std::size_t hashValue() const { return platform::hashValues(id, email, accountID); }
};

} // namespace vtr
