#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace platform::statsig {

/// A custom-field value of the flag client's user: text, Boolean or floating-point number.
using CustomValue = std::variant<std::string, bool, double>;

/// The flag client's record of the user, as it goes to the flag service.
struct StatsigUser {
    std::optional<std::string> userID;
    std::optional<std::string> email;
    std::optional<std::string> ip;
    std::optional<std::string> country;
    std::optional<std::string> locale;
    std::optional<std::string> appVersion;
    std::map<std::string, CustomValue> custom;
    std::map<std::string, std::string> privateAttributes;
    /// Leaves out the metadata the client would add about the device.
    bool optOutNonSdkMetadata = false;
    std::map<std::string, std::string> customIDs;
    std::optional<std::string> userAgent;

    friend bool operator==(const StatsigUser&, const StatsigUser&) = default;
};

} // namespace platform::statsig
