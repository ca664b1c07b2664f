/*
 * Encodes an attribute value, either through the encode function stored when its type was known or
 * by asking the erased value what it holds. The dynamic path tries its cases in a fixed order and
 * stops at the first that fits. Entries and elements are wrapped as attribute values again, so
 * nested collections recurse through the same path.
 */
#include "VTRLogging/AnyAttributeValue.h"

#include <cstdint>

namespace vtr {
namespace {

using platform::Any;
using platform::coding::Encoder;

/// Encodes a stored `T` when the value is one.
template <typename... Ts>
bool encodeAnyOf(const Any& value, Encoder& encoder) {
    // The fold stops at the first type that matches, and the comma turns the encode call into
    // true, so at most one value is written.
    return ((value.is<Ts>() ? (encoder.encode(*value.get<Ts>()), true) : false) || ...);
}

/// The value types an erased value can be asked for by name: every arithmetic type the coding
/// layer encodes, text, and the platform's own values.
bool encodeKnownValue(const Any& value, Encoder& encoder) {
    return encodeAnyOf<bool, signed char, unsigned char, short, unsigned short, int, unsigned, long,
                       unsigned long, long long, unsigned long long, wchar_t, char8_t, char16_t, char32_t,
                       float, double>(value, encoder) ||
           encodeAnyOf<std::string, platform::UUID, platform::URL, platform::Date, platform::coding::Data,
                       platform::coding::Value>(value, encoder);
}

void encodeDynamic(const Any& value, Encoder& encoder) {
    // Each call peels off one optional layer, so a nested optional ends as its innermost payload
    // or as nil.
    if (value.isOptional()) {
        if (auto payload = value.unwrapped())
            encodeDynamic(*payload, encoder);
        else
            encoder.encodeNil();
        return;
    }
    // An attribute found inside the erased value goes through its own `encode`, which keeps using
    // its stored encode function if it has one.
    if (auto* attribute = value.get<AnyAttributeValue>()) {
        attribute->encode(encoder);
        return;
    }
    if (encodeKnownValue(value, encoder))
        return;
    if (auto entries = value.entries()) {
        auto container = encoder.container();
        for (const auto& [key, entry] : *entries)
            container.encode(key, AnyAttributeValue(entry));
        return;
    }
    if (auto elements = value.elements()) {
        auto container = encoder.unkeyedContainer();
        for (const auto& element : *elements)
            container.encode(AnyAttributeValue(element));
        return;
    }
    encoder.encode(value.description());
}

} // namespace

void AnyAttributeValue::encode(platform::coding::Encoder& encoder) const {
    if (encode_)
        encode_(value_, encoder);
    else
        encodeDynamic(value_, encoder);
}

} // namespace vtr
