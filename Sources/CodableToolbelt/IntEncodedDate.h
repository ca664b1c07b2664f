#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Date.h"

#include <cstdint>
#include <optional>

namespace vtr {

/// A date coded as a whole number of seconds since 1970-01-01 00:00:00 UTC. Encoding truncates
/// toward zero (1.9 s after 1970 writes 1, 1.9 s before it -1); a date whose seconds are not
/// finite or do not fit a 64-bit integer fails with an invalid-value encoding error.
struct IntEncodedDate {
    platform::Date wrappedValue;
};

/// As IntEncodedDate for a date that may be absent: null reads as no date, and no date writes
/// nothing at all (not even null).
struct IntEncodedOptionalDate {
    std::optional<platform::Date> wrappedValue;
};

namespace detail {
platform::Date decodeIntegerDate(const platform::coding::Decoder& decoder);
void encodeIntegerDate(const platform::Date& date, platform::coding::Encoder& encoder);
} // namespace detail

} // namespace vtr

template <>
struct platform::coding::Coding<vtr::IntEncodedDate> {
    static void encode(const vtr::IntEncodedDate& value, Encoder& encoder) {
        vtr::detail::encodeIntegerDate(value.wrappedValue, encoder);
    }
    static vtr::IntEncodedDate decode(const Decoder& decoder) {
        return {vtr::detail::decodeIntegerDate(decoder)};
    }
};

template <>
struct platform::coding::Coding<vtr::IntEncodedOptionalDate> {
    static void encode(const vtr::IntEncodedOptionalDate& value, Encoder& encoder) {
        if (value.wrappedValue)
            vtr::detail::encodeIntegerDate(*value.wrappedValue, encoder);
    }
    static vtr::IntEncodedOptionalDate decode(const Decoder& decoder) {
        if (decoder.singleValueContainer().decodeNil())
            return {};
        return {vtr::detail::decodeIntegerDate(decoder)};
    }
};
