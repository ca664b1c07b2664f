#pragma once

#include "CodableToolbelt/LosslessStringConvertible.h"
#include "CoreToolbelt/JSON/JSONValue.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vtr {

template <LosslessStringConvertible Key, LosslessStringConvertible Value>
using JSONEncodedMap = std::unordered_map<Key, Value, platform::Hash>;

namespace detail {

/// The text of a JSON object's value: a text as it is, an integer in decimal, a double in its
/// shortest form without a trailing ".0", a Boolean as "true"/"false"; nothing for an object, an
/// array or null.
std::optional<std::string> jsonEntryText(const JSONValue& value);

/// A JSON object read as a map: entries whose key or value makes no Key or Value are dropped
/// silently; a later key equal to an earlier one replaces it.
template <typename Key, typename Value>
JSONEncodedMap<Key, Value> mapFromJSONObject(const JSONValue::Object& object) {
    JSONEncodedMap<Key, Value> result;
    result.reserve(object.size());
    for (const auto& [keyText, entry] : object) {
        auto key = LosslessText<Key>::fromDescription(keyText);
        if (!key)
            continue;
        const auto text = jsonEntryText(entry);
        if (!text)
            continue;
        if (auto value = LosslessText<Value>::fromDescription(*text))
            result.insert_or_assign(std::move(*key), std::move(*value));
    }
    return result;
}

/// Throws EncodingError when two keys of the map have the same text form.
[[noreturn]] void throwDuplicateKeyText(const std::string& keyText, const platform::coding::Encoder& encoder);

/// The map as a JSON object of texts.
template <typename Key, typename Value>
JSONValue jsonObjectFromMap(const JSONEncodedMap<Key, Value>& map, const platform::coding::Encoder& encoder) {
    JSONValue::Object object;
    for (const auto& [key, value] : map) {
        std::string keyText = LosslessText<Key>::description(key);
        if (object.contains(keyText))
            throwDuplicateKeyText(keyText, encoder);
        object.set(std::move(keyText), JSONValue(LosslessText<Value>::description(value)));
    }
    return object;
}

/// "Expected dictionary to decode JSON object." at the decoder's path.
[[noreturn]] void throwExpectedJSONObject(const platform::coding::Decoder& decoder);

template <typename Map>
std::size_t unorderedMapHash(const Map& map) {
    std::uint64_t entries = 0;
    for (const auto& [key, value] : map)
        entries += platform::hashValues(key, value);
    return platform::hashValues(map.size(), entries);
}

} // namespace detail

/// A map of simple values coded as a JSON object whose values are texts ({"a":"5"}), read
/// leniently from objects whose values are texts, numbers or Booleans. Anything but an object
/// fails with dataCorrupted "Expected dictionary to decode JSON object."; entries that make no
/// Key or Value are dropped silently. Two keys with the same text form fail encoding with an
/// invalid-value error.
template <LosslessStringConvertible Key, LosslessStringConvertible Value>
struct JSONEncodedDictionary {
    JSONEncodedMap<Key, Value> wrappedValue;

    friend bool operator==(const JSONEncodedDictionary&, const JSONEncodedDictionary&) = default;
    std::size_t hashValue() const { return detail::unorderedMapHash(wrappedValue); }
};

/// As JSONEncodedDictionary, for a map that may be absent: null or anything but an object reads
/// as no map, without error; no map writes null.
template <LosslessStringConvertible Key, LosslessStringConvertible Value>
struct JSONEncodedOptionalDictionary {
    std::optional<JSONEncodedMap<Key, Value>> wrappedValue;

    friend bool operator==(const JSONEncodedOptionalDictionary&,
                           const JSONEncodedOptionalDictionary&) = default;
    std::size_t hashValue() const {
        return wrappedValue ? platform::hashValues(1, detail::unorderedMapHash(*wrappedValue))
                            : platform::hashValue(0);
    }
};

} // namespace vtr

template <typename Key, typename Value>
struct platform::coding::Coding<vtr::JSONEncodedDictionary<Key, Value>> {
    static void encode(const vtr::JSONEncodedDictionary<Key, Value>& value, Encoder& encoder) {
        auto object = vtr::detail::jsonObjectFromMap(value.wrappedValue, encoder);
        encoder.singleValueContainer().encode(object);
    }
    static vtr::JSONEncodedDictionary<Key, Value> decode(const Decoder& decoder) {
        const auto json = decoder.singleValueContainer().template decode<vtr::JSONValue>();
        const auto* object = json.asObject();
        if (!object)
            vtr::detail::throwExpectedJSONObject(decoder);
        return {vtr::detail::mapFromJSONObject<Key, Value>(*object)};
    }
};

template <typename Key, typename Value>
struct platform::coding::Coding<vtr::JSONEncodedOptionalDictionary<Key, Value>> {
    static void encode(const vtr::JSONEncodedOptionalDictionary<Key, Value>& value, Encoder& encoder) {
        auto container = encoder.singleValueContainer();
        if (!value.wrappedValue) {
            container.encodeNil();
            return;
        }
        container.encode(vtr::detail::jsonObjectFromMap(*value.wrappedValue, encoder));
    }
    static vtr::JSONEncodedOptionalDictionary<Key, Value> decode(const Decoder& decoder) {
        const auto container = decoder.singleValueContainer();
        if (container.decodeNil())
            return {};
        const auto json = container.template decode<vtr::JSONValue>();
        const auto* object = json.asObject();
        if (!object)
            return {};
        return {vtr::detail::mapFromJSONObject<Key, Value>(*object)};
    }
};
