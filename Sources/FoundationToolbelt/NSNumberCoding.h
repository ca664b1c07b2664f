#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Coding/CodingErrors.h"
#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/NSNumber.h"

namespace platform::coding {

/// A number encodes by its stored type: the signed integer types as a 64-bit integer, the
/// floating-point types as a double, the Boolean type as a Boolean; any other type fails with an
/// invalid-value error, "NSNumber contains a type that cannot be encoded".
template <>
struct Coding<platform::NSNumber> {
    static void encode(const platform::NSNumber& number, Encoder& encoder) {
        using T = platform::NSNumber::StoredType;
        auto container = encoder.singleValueContainer();
        switch (number.storedType()) {
        case T::sInt8:
        case T::sInt16:
        case T::sInt32:
        case T::sInt64:
        case T::short_:
        case T::int_:
        case T::long_:
        case T::longLong:
        case T::cfIndex:
        case T::nsInteger:
            container.encode(number.int64Value());
            return;
        case T::float32:
        case T::float64:
        case T::float_:
        case T::double_:
        case T::cgFloat:
            container.encode(number.doubleValue());
            return;
        case T::char_:
            container.encode(number.boolValue());
            return;
        case T::other:
            break;
        }
        throw EncodingError::invalidValue(
            platform::describeDouble(number.doubleValue()),
            {encoder.codingPath(), "NSNumber contains a type that cannot be encoded", {}});
    }
};

} // namespace platform::coding
