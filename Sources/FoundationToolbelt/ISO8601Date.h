#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Date.h"

#include <cstddef>

namespace vtr {

/// A date coded as ISO 8601 text with milliseconds in UTC ("2024-05-01T12:30:45.123Z"). Reading
/// accepts, in this order, whatever the decoder's own date rule reads, then the text with and
/// without fractional seconds (time zone "Z" or an offset such as "+0200"); other text fails with
/// dataCorrupted "Invalid ISO8601 date: <text>; parse error: <error>". A date that is not finite
/// or lies outside the years 1 to 9999 fails to encode.
struct ISO8601Date {
    platform::Date wrappedValue;

    friend bool operator==(const ISO8601Date&, const ISO8601Date&) = default;
    std::size_t hashValue() const { return wrappedValue.hashValue(); }
};

/// A date read by the decoder's own date rule and rounded to a whole multiple of two seconds
/// since 1970 (halves away from zero): 1001.0 reads as 1002. Written unchanged by the encoder's
/// date rule.
struct SecondPrecisionDate {
    platform::Date wrappedValue;

    friend bool operator==(const SecondPrecisionDate&, const SecondPrecisionDate&) = default;
    std::size_t hashValue() const { return wrappedValue.hashValue(); }
};

} // namespace vtr

template <>
struct platform::coding::Coding<vtr::ISO8601Date> {
    static void encode(const vtr::ISO8601Date& value, Encoder& encoder);
    static vtr::ISO8601Date decode(const Decoder& decoder);
};

template <>
struct platform::coding::Coding<vtr::SecondPrecisionDate> {
    static void encode(const vtr::SecondPrecisionDate& value, Encoder& encoder);
    static vtr::SecondPrecisionDate decode(const Decoder& decoder);
};
