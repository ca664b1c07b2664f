#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtr {

/// Severity of a record. No entry point filters by a minimum level; only `debug` is special:
/// records at `debug` never leave the logging layer.
enum class LogLevel : std::uint8_t { debug = 0, info = 1, notice = 2, warn = 3, error = 4, critical = 5 };

inline constexpr std::array<LogLevel, 6> allLogLevels{LogLevel::debug, LogLevel::info,  LogLevel::notice,
                                                      LogLevel::warn,  LogLevel::error, LogLevel::critical};

constexpr std::string_view rawValue(LogLevel level) {
    constexpr std::array<std::string_view, 6> names{"debug", "info", "notice", "warn", "error", "critical"};
    return names[static_cast<std::size_t>(level)];
}

/// The user a record is about. Two identities are equal when each field is.
struct LogUserIdentity {
    std::optional<std::string> id;
    std::optional<std::string> email;
    std::optional<std::string> accountID;

    friend bool operator==(const LogUserIdentity&, const LogUserIdentity&) = default;
};

} // namespace vtr
