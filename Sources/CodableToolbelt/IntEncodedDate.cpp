/*
 * Converts between dates and whole seconds since 1970, with one pair of functions serving both the
 * required and the optional date wrapper.
 */
#include "CodableToolbelt/IntEncodedDate.h"

#include <cmath>
#include <string>

namespace vtr::detail {

platform::Date decodeIntegerDate(const platform::coding::Decoder& decoder) {
    const auto seconds = decoder.singleValueContainer().decode<std::int64_t>();
    // A double holds whole numbers exactly only up to 2^53, so larger counts may be rounded.
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(seconds));
}

void encodeIntegerDate(const platform::Date& date, platform::coding::Encoder& encoder) {
    const double seconds = date.timeIntervalSince1970();
    // [-2^63, 2^63): the doubles whose truncation fits a 64-bit signed integer.
    if (!std::isfinite(seconds) || seconds < -9223372036854775808.0 || seconds >= 9223372036854775808.0) {
        throw platform::coding::EncodingError::invalidValue(
            std::to_string(seconds), {encoder.codingPath(),
                                      "Date with " + std::to_string(seconds) +
                                          " seconds since 1970 cannot be encoded as a 64-bit integer.",
                                      {}});
    }
    // The range check must come first, because casting a NaN or an out-of-range double to an
    // integer is undefined behaviour.
    encoder.singleValueContainer().encode(static_cast<std::int64_t>(seconds));
}

} // namespace vtr::detail
