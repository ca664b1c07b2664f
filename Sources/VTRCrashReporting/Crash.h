#pragma once

#include "Platform/Foundation/Date.h"

#include <optional>
#include <string>

namespace vtr {

/// The crash of the previous run.
struct Crash {
    /// Time stamp of the crash event.
    platform::Date date;
    /// Type of the crash event's first exception.
    std::optional<std::string> type;
    /// Value (message) of that exception.
    std::optional<std::string> value;
    /// Release name of the build that crashed.
    std::string releaseName;

    friend bool operator==(const Crash&, const Crash&) = default;
};

} // namespace vtr
