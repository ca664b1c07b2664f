/*
 * Codes two date wrappers whose reading and writing differ. One writes a fixed text form but reads
 * several, trying each in turn until one succeeds. The other rounds on reading and leaves writing
 * to the encoder.
 */
#include "FoundationToolbelt/ISO8601Date.h"

#include <cmath>

namespace platform::coding {

namespace {

Date::ISO8601FormatStyle style(bool includingFractionalSeconds) {
    return {includingFractionalSeconds, Date::ISO8601FormatStyle::TimeZoneSeparator::omitted};
}

} // namespace

void Coding<vtr::ISO8601Date>::encode(const vtr::ISO8601Date& value, Encoder& encoder) {
    const auto text = style(true).format(value.wrappedValue);
    // An empty result means the date has no such text; throwing here keeps anything from being
    // written for it.
    if (!text) {
        const std::string seconds = std::to_string(value.wrappedValue.timeIntervalSince1970());
        throw EncodingError::invalidValue(
            seconds,
            {encoder.codingPath(),
             "Date with " + seconds + " seconds since 1970 has no ISO 8601 form of the years 1 to 9999.",
             {}});
    }
    encoder.singleValueContainer().encode(*text);
}

vtr::ISO8601Date Coding<vtr::ISO8601Date>::decode(const Decoder& decoder) {
    const auto container = decoder.singleValueContainer();
    try {
        return {decoder.decodeDate()};
    } catch (const DecodingError&) {
        // Not a date for the decoder's own rule: read it as text.
    }
    // Outside any `try`, so a value that is not text fails with the container's own error.
    const auto text = container.decode<std::string>();
    try {
        // A failure here is dropped, so the final message carries the parse error of the form
        // without fractions.
        return {style(true).parse(text)};
    } catch (const Date::ParseError&) {
    }
    try {
        return {style(false).parse(text)};
    } catch (const Date::ParseError& error) {
        throw decoder.dataCorrupted("Invalid ISO8601 date: " + text +
                                    "; parse error: " + error.description());
    }
}

void Coding<vtr::SecondPrecisionDate>::encode(const vtr::SecondPrecisionDate& value, Encoder& encoder) {
    // Not rounded here: a value built in code at 1001 seconds is written as 1001 and may read back
    // as 1002.
    encoder.encodeDate(value.wrappedValue);
}

vtr::SecondPrecisionDate Coding<vtr::SecondPrecisionDate>::decode(const Decoder& decoder) {
    const double seconds = decoder.decodeDate().timeIntervalSince1970();
    // Halving, rounding and doubling gives even seconds: 1000.9 becomes 500.45, then 500, then
    // 1000.
    return {Date::fromTimeIntervalSince1970(std::round(seconds / 2) * 2)};
}

} // namespace platform::coding
