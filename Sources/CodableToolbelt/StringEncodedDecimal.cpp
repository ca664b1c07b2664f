/*
 * Parses a single coded string into a decimal for both wrappers' decoding.
 */
#include "CodableToolbelt/StringEncodedDecimal.h"

namespace vtr::detail {

// The optional wrapper tests for null before calling this.
platform::Decimal decodeDecimalText(const platform::coding::Decoder& decoder) {
    const auto text = decoder.singleValueContainer().decode<std::string>();
    if (auto decimal = platform::Decimal::fromString(text))
        return *decimal;
    throw decoder.dataCorrupted("Invalid decimal string: " + text);
}

} // namespace vtr::detail
