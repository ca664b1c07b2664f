#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace platform {

/// A time zone named by its tz database identifier ("Europe/Zurich"); equal when the identifiers are.
class TimeZone {
public:
    explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }

    /// The system's zone, read afresh: $TZ (without a leading ':'), else the zone /etc/localtime
    /// links to, else "UTC".
    static TimeZone current() {
        if (const char* tz = std::getenv("TZ"); tz && *tz) {
            std::string_view name(tz);
            if (name.front() == ':') {
                name.remove_prefix(1);
            }
            if (!name.empty()) {
                return TimeZone(std::string(name));
            }
        }
        char target[512];
        const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
        if (length > 0) {
            const std::string_view path(target, static_cast<std::size_t>(length));
            constexpr std::string_view marker = "zoneinfo/";
            if (const auto at = path.find(marker);
                at != std::string_view::npos && at + marker.size() < path.size()) {
                return TimeZone(std::string(path.substr(at + marker.size())));
            }
        }
        return TimeZone("UTC");
    }

    friend bool operator==(const TimeZone&, const TimeZone&) = default;

private:
    std::string identifier_;
};

} // namespace platform
