/*
 * Turns a date text of fixed layout into a point in time by reading it character by character. The
 * chosen form picks a chain of small readers that share one cursor and fill one set of fields; the
 * first mismatch ends the chain, and a text counts only if the cursor has used up all of it.
 * Offset limits are checked while reading, the other ranges in makeDate, which then turns the
 * fields into seconds since 1970 by way of a day count.
 */
#include "APICore/BackendDateParser.h"

#include <array>
#include <cstdint>

namespace vtr {

namespace {

/// Reads fixed-width fields from the front of a text; any mismatch leaves it failed.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool digits(std::size_t width, int& out) {
        // The position never passes the size, so this unsigned subtraction cannot wrap.
        if (text_.size() - position_ < width)
            return fail();
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text_[position_ + i];
            if (c < '0' || c > '9')
                return fail();
            value = value * 10 + (c - '0');
        }
        position_ += width;
        // Written only once the full width has proved to be digits, so a failed read leaves the
        // caller's field as it was.
        out = value;
        return ok_;
    }
    bool literal(char c) {
        if (position_ >= text_.size() || text_[position_] != c)
            return fail();
        ++position_;
        return ok_;
    }
    bool peek(char c) const { return position_ < text_.size() && text_[position_] == c; }
    bool atEnd() const { return ok_ && position_ == text_.size(); }
    bool ok() const { return ok_; }

private:
    bool fail() {
        // Moving to the end makes later reads fail too; the flag is what lets atEnd tell this from
        // a text that was read completely.
        ok_ = false;
        position_ = text_.size();
        return false;
    }
    std::string_view text_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int offsetSeconds = 0;
};

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, as it indexes the table; makeDate checks that first.
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

/// Days from 1970-01-01 to the given civil date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and year 399 of that era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // The -3 becomes unsigned and wraps, yet the sum comes out right: May gives 2, and May 1 is
    // day (153 * 2 + 2) / 5 = 61 after March 1.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years hold 146097 days, and the last term makes 1970-01-01 day 0. For 2024-05-01: 5 *
    // 146097 + 8827 - 719468 = 19844.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool readDate(Cursor& cursor, Fields& f) {
    return cursor.digits(4, f.year) && cursor.literal('-') && cursor.digits(2, f.month) &&
           cursor.literal('-') && cursor.digits(2, f.day);
}

bool readTime(Cursor& cursor, Fields& f) {
    return cursor.digits(2, f.hour) && cursor.literal(':') && cursor.digits(2, f.minute) &&
           cursor.literal(':') && cursor.digits(2, f.second);
}

bool readMilliseconds(Cursor& cursor, Fields& f) {
    return cursor.literal('.') && cursor.digits(3, f.millisecond);
}

/// "+HHMM" / "-HHMM", or with `colon` "+HH:MM" / "-HH:MM".
bool readOffset(Cursor& cursor, Fields& f, bool colon) {
    int sign = 0;
    if (cursor.peek('+'))
        sign = 1;
    else if (cursor.peek('-'))
        sign = -1;
    if (sign == 0 || !cursor.literal(sign > 0 ? '+' : '-'))
        return false;
    int hours = 0;
    int minutes = 0;
    if (!cursor.digits(2, hours) || (colon && !cursor.literal(':')) || !cursor.digits(2, minutes))
        return false;
    // This leaves the cursor unfailed, so callers must go by the returned value.
    if (hours > 23 || minutes > 59)
        return false;
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    f.offsetSeconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

/// The numeric zone field of a pattern: "+HHMM" / "-HHMM", and as the date library reads that field,
/// also "+HH:MM" / "-HH:MM" and "Z" for UTC (the form most servers write).
bool readZone(Cursor& cursor, Fields& f) {
    if (cursor.peek('Z'))
        return cursor.literal('Z');
    // A failed read spoils its cursor for good, so the colon form is tried on a copy and the
    // original stays usable for the second attempt.
    Cursor withColon = cursor;
    if (readOffset(withColon, f, true)) {
        cursor = withColon;
        return true;
    }
    return readOffset(cursor, f, false);
}

std::optional<platform::Date> makeDate(const Fields& f) {
    // The month test must precede daysInMonth, which relies on it. A leap second, written as 60,
    // is refused.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) || f.hour > 23 ||
        f.minute > 59 || f.second > 59)
        return std::nullopt;
    const std::int64_t days =
        daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
    // The offset is subtracted to reach UTC: 2024-05-01 12:30:45 at +0200 is 19844 * 86400 + 45045
    // - 7200 = 1714559445.
    const std::int64_t seconds = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offsetSeconds;
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(seconds) + f.millisecond / 1000.0);
}

} // namespace

std::optional<platform::Date> parseBackendDate(std::string_view text, BackendDateForm form) {
    Cursor cursor(text);
    Fields f;
    bool read = readDate(cursor, f);
    switch (form) {
    case BackendDateForm::millisecondsNoZone:
        read = read && cursor.literal('T') && readTime(cursor, f) && readMilliseconds(cursor, f);
        break;
    case BackendDateForm::millisecondsWithOffset:
        read = read && cursor.literal('T') && readTime(cursor, f) && readMilliseconds(cursor, f) &&
               readZone(cursor, f);
        break;
    case BackendDateForm::secondsNoZone:
        read = read && cursor.literal('T') && readTime(cursor, f);
        break;
    case BackendDateForm::internetDateTime:
        // The colon is required here, so "2024-05-01T12:30:45+0200" is refused.
        read = read && cursor.literal('T') && readTime(cursor, f) &&
               (cursor.peek('Z') ? cursor.literal('Z') : readOffset(cursor, f, true));
        break;
    case BackendDateForm::spaceMillisecondsWithOffset:
        read = read && cursor.literal(' ') && readTime(cursor, f) && readMilliseconds(cursor, f) &&
               readZone(cursor, f);
        break;
    case BackendDateForm::dateOnly:
        break;
    }
    // Without the end check, secondsNoZone would accept "2024-05-01T12:30:45.123" and drop the
    // fraction.
    if (!read || !cursor.atEnd())
        return std::nullopt;
    return makeDate(f);
}

std::optional<platform::Date> parseBackendDate(std::string_view text) {
    // The separator, fraction and zone tell the forms apart, so a text fits at most one of them
    // and the order does not change the result.
    for (const BackendDateForm form : backendDateForms) {
        if (auto date = parseBackendDate(text, form))
            return date;
    }
    return std::nullopt;
}

} // namespace vtr
