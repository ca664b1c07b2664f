#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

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
