#include "VTRLogging/AnyAttributeValue.h"

#include <cstdint>

namespace vtr {
namespace {

using platform::Any;
using platform::coding::Encoder;

/// Encodes a stored `T` when the value is one.
template <typename... Ts>
bool encodeAnyOf(const Any& value, Encoder& encoder) {
    return ((value.is<Ts>() ? (encoder.encode(*value.get<Ts>()), true) : false) || ...);
}

void encodeDynamic(const Any& value, Encoder& encoder) {
    if (value.isOptional()) {
        if (auto payload = value.unwrapped())
            encodeDynamic(*payload, encoder);
        else
            encoder.encodeNil();
        return;
    }
    if (auto* attribute = value.get<AnyAttributeValue>()) {
        attribute->encode(encoder);
        return;
    }
    if (encodeAnyOf<bool, int, long, long long, unsigned, unsigned long, unsigned long long, double, float,
                    std::string, platform::UUID, platform::URL, platform::Date>(value, encoder))
        return;
    if (auto* dictionary = value.get<std::map<std::string, Any>>()) {
        auto container = encoder.container();
        for (const auto& [key, entry] : *dictionary)
            container.encode(key, AnyAttributeValue(entry));
        return;
    }
    if (auto* array = value.get<std::vector<Any>>()) {
        auto container = encoder.unkeyedContainer();
        for (const auto& element : *array)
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
