#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Decimal.h"
#include "Platform/Foundation/Hasher.h"

#include <optional>

namespace vtr {

/// An exact decimal amount coded as JSON text ("12.50" reads as 12.5 and writes as "12.5").
/// Text that is no number fails with dataCorrupted "Invalid decimal string: <text>".
struct StringEncodedDecimal {
    platform::Decimal wrappedValue;

    friend bool operator==(const StringEncodedDecimal&, const StringEncodedDecimal&) = default;
    std::size_t hashValue() const { return wrappedValue.hashValue(); }
};

/// As StringEncodedDecimal, for an amount that may be null: null reads as no amount, and no
/// amount writes nothing at all.
struct StringEncodedOptionalDecimal {
    std::optional<platform::Decimal> wrappedValue;

    friend bool operator==(const StringEncodedOptionalDecimal&,
                           const StringEncodedOptionalDecimal&) = default;
    std::size_t hashValue() const { return platform::hashValue(wrappedValue); }
};

namespace detail {
platform::Decimal decodeDecimalText(const platform::coding::Decoder& decoder);
} // namespace detail

} // namespace vtr

template <>
struct platform::coding::Coding<vtr::StringEncodedDecimal> {
    static void encode(const vtr::StringEncodedDecimal& value, Encoder& encoder) {
        encoder.singleValueContainer().encode(value.wrappedValue.description());
    }
    static vtr::StringEncodedDecimal decode(const Decoder& decoder) {
        return {vtr::detail::decodeDecimalText(decoder)};
    }
};

template <>
struct platform::coding::Coding<vtr::StringEncodedOptionalDecimal> {
    static void encode(const vtr::StringEncodedOptionalDecimal& value, Encoder& encoder) {
        if (value.wrappedValue)
            encoder.singleValueContainer().encode(value.wrappedValue->description());
    }
    static vtr::StringEncodedOptionalDecimal decode(const Decoder& decoder) {
        if (decoder.singleValueContainer().decodeNil())
            return {};
        return {vtr::detail::decodeDecimalText(decoder)};
    }
};
