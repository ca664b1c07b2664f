/*
 * Checks the ISO 8601 text of Date in both directions. iso8601() is compared with known instants
 * and with the C library, and the format style is tested as a strict parser and as a writer. The
 * writers differ at the edges: iso8601() goes on past the year 9999, while the style gives no text
 * outside the years 1 to 9999.
 */
#include "Platform/Foundation/Date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

using platform::Date;

namespace {

// Produces the expected text through the C library. The cast cuts toward zero, so this suits whole
// seconds only: -0.5 would become 0 and land in 1970, where iso8601() rounds down into 1969.
std::string viaStrftime(double secondsSince1970) {
    const auto t = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Four-digit years need 20 characters and the terminating NUL, so 32 bytes leave room.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

TEST(Date, ISO8601TextOfKnownInstants) {
    // The last two cases lie one second apart, across the point where the year grows to five
    // digits.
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

// Each step is 100 days and 13 seconds, so the time of day drifts while the date moves through the
// months, giving about 33,000 instants. The bounds keep years at four digits.
TEST(Date, ISO8601TextMatchesTheCLibraryAcrossTheYears) {
    // Steps of a prime number of seconds reach every time of day and every day of the month.
    for (std::int64_t seconds = -30610224000; seconds < 253402300800; seconds += 8'640'013)
        ASSERT_EQ(Date::fromTimeIntervalSince1970(static_cast<double>(seconds)).iso8601(),
                  viaStrftime(static_cast<double>(seconds)))
            << seconds;
}

using Style = Date::ISO8601FormatStyle;
// The first value says whether the seconds carry a fraction, the second whether an offset reads
// +02:00 or +0200. Parsing accepts only the chosen form, as the refusal cases below show.
constexpr Style whole{false, Style::TimeZoneSeparator::colon};
constexpr Style fractional{true, Style::TimeZoneSeparator::colon};
constexpr Style compactZone{false, Style::TimeZoneSeparator::omitted};

TEST(Date, ISO8601StyleReadsTheInstantATextNames) {
    // Offsets are subtracted to reach UTC: 14:30:45+02:00 and 10:00:45-02:30 both name 12:30:45Z.
    // Fractions may have one digit or many; a tenth digit is still accepted.
    const struct {
        Style style;
        const char* text;
        double secondsSince1970;
    } cases[] = {
        {whole, "2024-05-01T12:30:45Z", 1714566645},
        {whole, "2024-05-01T14:30:45+02:00", 1714566645},
        {whole, "2024-05-01T10:00:45-02:30", 1714566645},
        {compactZone, "2024-05-01T14:30:45+0200", 1714566645},
        {whole, "2024-01-31T23:59:59Z", 1706745599},
        {whole, "2000-02-29T00:00:00Z", 951782400},
        {whole, "0001-01-01T00:00:00Z", -62135596800},
        {fractional, "2024-05-01T12:30:45.5Z", 1714566645.5},
        {fractional, "1970-01-01T00:00:01.123456789Z", 1.123456789},
        {fractional, "1970-01-01T00:00:01.1234567899Z", 1.123456789},
    };
    for (const auto& c : cases)
        // A Date counts from 2001, so near 1970 it holds about a tenth of a microsecond.
        EXPECT_NEAR(c.style.parse(c.text).timeIntervalSince1970(), c.secondsSince1970, 2e-7) << c.text;
}

TEST(Date, ISO8601StyleRefusesTextsThatNameNoInstant) {
    // Covers days the month does not have (1900 was no leap year), times and offsets out of range,
    // a leap second, a missing zone, a fraction without digits, and texts written for another
    // style.
    const std::pair<Style, const char*> cases[] = {
        {whole, "1900-02-29T00:00:00Z"},
        {whole, "2023-02-29T00:00:00Z"},
        {whole, "2024-04-31T00:00:00Z"},
        {whole, "2024-05-01T24:00:00Z"},
        {whole, "2024-05-01T23:60:00Z"},
        {whole, "2024-05-01T23:59:60Z"},
        {whole, "2024-05-01T12:30:45+02x00"},
        {whole, "2024-05-01T12:30:45+24:00"},
        {whole, "2024-05-01T12:30:45+02:60"},
        {whole, "2024-05-01T12:30:45+0200"},
        {compactZone, "2024-05-01T12:30:45+02:00"},
        {whole, "2024-05-01T12:30:45"},
        {fractional, "2024-05-01T12:30:45.Z"},
        {fractional, "2024-05-01T12:30:45Z"},
        {whole, "2024-05-01T12:30:45.5Z"},
    };
    for (const auto& [style, text] : cases)
        EXPECT_THROW(style.parse(text), Date::ParseError) << text;
}

TEST(Date, ISO8601StyleWritesUTCWithinTheYearsOneTo9999) {
    const struct {
        Style style;
        double secondsSince1970;
        // Empty where the style cannot write the instant: format() signals this by nullopt,
        // whereas parse() throws.
        std::optional<std::string> text;
    } cases[] = {
        {whole, 1714566645.9, "2024-05-01T12:30:45Z"},
        {whole, -1, "1969-12-31T23:59:59Z"},
        {fractional, -0.5, "1969-12-31T23:59:59.500Z"},
        {fractional, 1.9996, "1970-01-01T00:00:02.000Z"},
        {fractional, 1714566645.123, "2024-05-01T12:30:45.123Z"},
        {whole, -62135596800, "0001-01-01T00:00:00Z"},
        {whole, -62135596801, std::nullopt},
        {fractional, 253402300799.999, "9999-12-31T23:59:59.999Z"},
        {fractional, 253402300799.9996, std::nullopt},
        {whole, std::nan(""), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.style.format(Date::fromTimeIntervalSince1970(c.secondsSince1970)), c.text)
            << c.secondsSince1970;
}

} // namespace
