#pragma once

#include <map>
#include <optional>
#include <string>

namespace vtr {

// The feature-flag client's records that the flag layer hands to the schema-message sinks.

/// The flag client's description of itself and the device.
struct StatsigSDKMetadata {
    std::optional<std::string> stableID;
    std::optional<std::string> sdkType;
    std::optional<std::string> sdkVersion;
    std::optional<std::string> sessionID;
    std::optional<std::string> appIdentifier;
    std::optional<std::string> appVersion;
    std::optional<std::string> deviceModel;
    std::optional<std::string> deviceOS;
    std::optional<std::string> locale;
    std::optional<std::string> language;
    std::optional<std::string> systemVersion;
    std::optional<std::string> systemName;
    friend bool operator==(const StatsigSDKMetadata&, const StatsigSDKMetadata&) = default;
};

/// The user the flag client evaluates for.
struct StatsigUser {
    std::optional<std::string> userID;
    std::optional<std::string> email;
    std::optional<std::string> ip;
    std::optional<std::string> country;
    std::optional<std::string> locale;
    std::optional<std::string> appVersion;
    std::map<std::string, std::string> custom;
    std::map<std::string, std::string> privateAttributes;
    bool optOutNonSdkMetadata = false;
    std::map<std::string, std::string> customIDs;
    std::optional<std::string> userAgent;
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> deviceEnvironment;
    friend bool operator==(const StatsigUser&, const StatsigUser&) = default;
};

} // namespace vtr
