#include "Platform/Foundation/Date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

using platform::Date;

namespace {

std::string viaStrftime(double secondsSince1970) {
    const auto t = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

TEST(Date, ISO8601TextOfKnownInstants) {
    const struct {
        double secondsSince1970;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {-0.5, "1969-12-31T23:59:59Z"}, // whole seconds, rounded down
        {1714564800.999, "2024-05-01T12:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {4107542399, "2100-02-28T23:59:59Z"},
        {-30610224000, "1000-01-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Date::fromTimeIntervalSince1970(c.secondsSince1970).iso8601(), c.text)
            << c.secondsSince1970;
}

TEST(Date, ISO8601TextMatchesTheCLibraryAcrossTheYears) {
    // Steps of a prime number of seconds reach every time of day and every day of the month.
    for (std::int64_t seconds = -30610224000; seconds < 253402300800; seconds += 8'640'013)
        ASSERT_EQ(Date::fromTimeIntervalSince1970(static_cast<double>(seconds)).iso8601(),
                  viaStrftime(static_cast<double>(seconds)))
            << seconds;
}

} // namespace
