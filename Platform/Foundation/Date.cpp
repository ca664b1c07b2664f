/*
 * Converts between a count of seconds and ISO 8601 text in UTC. Both writers split the seconds
 * into a day number and a second within that day, rounding towards the past so that moments before
 * 1970 fall on the right day, and then turn the day number into year, month and day. Parsing goes
 * the other way: it checks the fields, counts the days, and takes the zone offset off. Writing a
 * date outside the supported years gives nothing, while parsing a bad text throws.
 */
#include "Platform/Foundation/Date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

Date::Date() {
    using namespace std::chrono;
    // The clock counts from 1970, so the constant moves the count to the 2001 reference that the
    // field holds.
    auto now = duration<double>(system_clock::now().time_since_epoch()).count();
    sinceReference_ = now - referenceToUnixEpoch;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March here, so January and February belong to the year before and the
    // leap day comes last.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year, 0 for March 1. The month term yields the days before the
    // month: 0 for March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 = 719468,
    // so the result is 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Civil {
    long long year;
    unsigned month;
    unsigned day;
};

Civil civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Taking the leap days out first makes every year 365 long for the division. The last day of
    // an era, 146096, becomes 145999 and gives year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February move back to the calendar year that follows their March-based one.
    return {static_cast<long long>(yoe) + era * 400 + (m <= 2), m, d};
}

// The month must be 1 to 12, since it indexes the table unchecked.
unsigned daysInMonth(long long year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::string Date::iso8601() const {
    const auto seconds = std::floor(timeIntervalSince1970());
    // Years 1000 to 9999, the dates a program meets, are written here; strftime writes the rest.
    if (seconds >= -30610224000.0 && seconds < 253402300800.0) {
        const auto whole = static_cast<long long>(seconds);
        // Division truncates towards zero, so negative values are shifted first. For -1 this gives
        // day -1 and second 86399, which is 1969-12-31T23:59:59.
        const auto days = (whole >= 0 ? whole : whole - 86399) / 86400;
        const auto ofDay = static_cast<unsigned>(whole - days * 86400);
        const auto civil = civilFromDays(days);
        char text[] = "0000-00-00T00:00:00Z";
        const auto put = [&](std::size_t at, unsigned value, std::size_t width) {
            // Fills from the last digit backwards and writes the full width, so 5 in two places
            // becomes 05.
            for (std::size_t i = width; i-- > 0; value /= 10)
                text[at + i] = static_cast<char>('0' + value % 10);
        };
        put(0, static_cast<unsigned>(civil.year), 4);
        put(5, civil.month, 2);
        put(8, civil.day, 2);
        put(11, ofDay / 3600, 2);
        put(14, ofDay / 60 % 60, 2);
        put(17, ofDay % 60, 2);
        return std::string(text, sizeof text - 1);
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

namespace {

// Reads exactly `count` digits at `at`; -1 when they are not all there.
long digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return -1;
    long value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The first and one past the last day of the years 1 to 9999, in seconds since 1970.
constexpr double firstFormattableSecond = -62135596800.0;
constexpr double endOfFormattableSeconds = 253402300800.0;

} // namespace

std::optional<std::string> Date::ISO8601FormatStyle::format(const Date& date) const {
    const double seconds = date.timeIntervalSince1970();
    // The half-millisecond margin keeps the rounding below from carrying 9999-12-31T23:59:59.9996
    // into the year 10000.
    if (!std::isfinite(seconds) || seconds < firstFormattableSecond ||
        seconds >= endOfFormattableSeconds - 0.0005)
        return std::nullopt;
    // To the nearest millisecond: a Date of the year 9999 holds about 30 microseconds, so this is
    // what makes every written text read back to itself.
    const auto milliseconds = includingFractionalSeconds ? static_cast<long long>(std::llround(seconds * 1e3))
                                                         : static_cast<long long>(std::floor(seconds)) * 1000;
    // Rounds towards the past, so the fraction is never negative: -1 ms becomes second -1 with
    // fraction 999. The days are derived the same way.
    const long long wholeSeconds = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
    const long long fraction = milliseconds - wholeSeconds * 1000;
    const long long days = wholeSeconds >= 0 ? wholeSeconds / 86400 : -((-wholeSeconds + 86399) / 86400);
    const long long inDay = wholeSeconds - days * 86400;
    const Civil civil = civilFromDays(days);
    if (civil.year < 1 || civil.year > 9999)
        return std::nullopt;
    char buffer[40];
    int length = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", civil.year,
                               civil.month, civil.day, inDay / 3600, inDay / 60 % 60, inDay % 60);
    // The fraction starts where the first write ended, overwriting its terminating null.
    if (includingFractionalSeconds)
        length += std::snprintf(buffer + length, sizeof buffer - length, ".%03lld", fraction);
    return std::string(buffer, static_cast<std::size_t>(length)) + "Z";
}

Date Date::ISO8601FormatStyle::parse(std::string_view text) const {
    const auto fail = [&](const char* reason) { return ParseError(text, reason); };
    // Nineteen characters of date and time plus at least one for the zone; the length is tested
    // first so that the fixed positions exist.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        throw fail("expected a date and time of the form 2024-05-01T12:30:45");
    const long year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const long hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    // A field that is not all digits arrives as -1 and fails here too. The month is tested before
    // daysInMonth uses it. A leap second, 60, is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<long>(daysInMonth(year, static_cast<unsigned>(month))) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        throw fail("a date or time field is out of range");
    std::size_t at = 19;
    double fraction = 0;
    if (includingFractionalSeconds) {
        if (at >= text.size() || text[at] != '.')
            throw fail("expected fractional seconds");
        // Up to nine digits count (nanoseconds); later ones are read and dropped.
        long long digits = 0;
        double scale = 1;
        const std::size_t first = ++at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            // The cap keeps the digits within a long long; .25 gives 25 / 100.
            if (at - first < 9) {
                digits = digits * 10 + (text[at] - '0');
                scale *= 10;
            }
        }
        if (at == first)
            throw fail("expected fractional seconds");
        fraction = static_cast<double>(digits) / scale;
    }
    // Without the fraction option a period ends up at the start of the zone and is refused there.
    const std::string_view zone = text.substr(at);
    long offset = 0;
    const bool colon = timeZoneSeparator == TimeZoneSeparator::colon;
    if (zone == "Z") {
        // The length is compared before any character is read, so an empty zone is refused without
        // being indexed.
        offset = 0;
    } else if (zone.size() == (colon ? 6u : 5u) && (zone[0] == '+' || zone[0] == '-') &&
               (!colon || zone[3] == ':')) {
        const long hours = digitsAt(zone, 1, 2), minutes = digitsAt(zone, colon ? 4 : 3, 2);
        if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59)
            throw fail("the time zone offset is out of range");
        offset = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        throw fail(colon ? "expected the time zone Z or an offset such as +02:00"
                         : "expected the time zone Z or an offset such as +0200");
    }
    const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time minus its offset is UTC: 12:30 at +02:00 becomes 10:30.
    const long long whole = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    return fromTimeIntervalSince1970(static_cast<double>(whole) + fraction);
}

} // namespace platform
