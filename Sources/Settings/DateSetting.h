#pragma once

#include "Platform/Foundation/Date.h"

#include <optional>
#include <string>

namespace vtr {

/// A setting value stored as a date's seconds since 1970 in decimal text (the shortest text that
/// reads back to the same number).
struct DateSetting {
    platform::Date date;

    std::string rawValue() const;
    /// `init(rawValue:)`: the whole text must be a floating-point number in the C locale; leading
    /// blanks, an empty text or trailing characters make no date.
    static std::optional<DateSetting> init(const std::string& rawValue);

    /// Equal when the raw texts are.
    friend bool operator==(const DateSetting& a, const DateSetting& b) {
        return a.rawValue() == b.rawValue();
    }
};

} // namespace vtr
