#pragma once

#include "Platform/Foundation/FormatStyleParseError.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// A point in time, as Foundation's Date: seconds (double) since the reference date
/// 2001-01-01T00:00:00Z. Wall-clock; use ContinuousClock for durations.
class Date {
public:
    static constexpr double referenceToUnixEpoch = 978307200.0;

    Date(); // now
    static Date fromTimeIntervalSince1970(double seconds) { return Date(seconds - referenceToUnixEpoch, 0); }
    static Date fromTimeIntervalSinceReferenceDate(double seconds) { return Date(seconds, 0); }

    double timeIntervalSince1970() const { return sinceReference_ + referenceToUnixEpoch; }
    double timeIntervalSinceReferenceDate() const { return sinceReference_; }
    double timeIntervalSince(const Date& other) const { return sinceReference_ - other.sinceReference_; }
    Date addingTimeInterval(double seconds) const { return Date(sinceReference_ + seconds, 0); }

    /// "2024-05-01T12:00:00Z" (ISO 8601, UTC, whole seconds), as ISO8601DateFormatter prints it.
    std::string iso8601() const;

    /// Why a text is no date of an ISO8601FormatStyle.
    using ParseError = FormatStyleParseError;

    /// Foundation's Date.ISO8601FormatStyle for the internet date-time form: year, month and
    /// day, "T", hours, minutes and seconds, optionally a fraction of a second, then the time
    /// zone: "Z" or an offset ("+02:00", or "+0200" with the separator omitted).
    struct ISO8601FormatStyle {
        enum class TimeZoneSeparator { colon, omitted };

        /// Writes three fractional digits and requires at least one when parsing.
        bool includingFractionalSeconds = false;
        TimeZoneSeparator timeZoneSeparator = TimeZoneSeparator::colon;

        /// The date in UTC ("2024-05-01T12:30:45.123Z"), rounded to the nearest millisecond when
        /// the fraction is written, else cut to the second. Nothing for a date that is not finite
        /// or lies outside the years 1 to 9999.
        std::optional<std::string> format(const Date& date) const;
        /// The date the text names; throws ParseError for any other text.
        Date parse(std::string_view text) const;
    };

    std::size_t hashValue() const { return std::hash<double>{}(sinceReference_); }
    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;

private:
    Date(double sinceReference, int) : sinceReference_(sinceReference) {}
    double sinceReference_;
};

} // namespace platform

template <>
struct std::hash<platform::Date> {
    std::size_t operator()(const platform::Date& d) const noexcept { return d.hashValue(); }
};
