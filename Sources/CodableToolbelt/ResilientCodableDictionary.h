#pragma once

#include "CodableToolbelt/ResilientCodableEnum.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace vtr {

/// A JSON object keyed by an enumeration with String raw values that keeps the entries whose
/// keys the enumeration does not know (under `unknown` keys). A null value leaves its key out;
/// a value that fails to decode fails the whole dictionary. Keys pass through the coder's key
/// strategy like any other keys.
template <platform::coding::HasRawValues Key, typename Value>
struct ResilientCodableDictionary {
    std::unordered_map<ResilientCodableEnum<Key>, Value> values;

    friend bool operator==(const ResilientCodableDictionary&, const ResilientCodableDictionary&) = default;
    /// The entry count, then the entries combined regardless of order, as equality ignores it.
    std::size_t hashValue() const {
        std::uint64_t entries = 0;
        for (const auto& [key, value] : values)
            entries += platform::hashValues(key, value);
        return platform::hashValues(values.size(), entries);
    }
};

} // namespace vtr

template <typename Key, typename Value>
struct platform::coding::Coding<vtr::ResilientCodableDictionary<Key, Value>> {
    static void encode(const vtr::ResilientCodableDictionary<Key, Value>& dictionary, Encoder& encoder) {
        auto container = encoder.container();
        for (const auto& [key, value] : dictionary.values)
            container.encode(key.stringValue(), value);
    }
    static vtr::ResilientCodableDictionary<Key, Value> decode(const Decoder& decoder) {
        const auto container = decoder.container();
        vtr::ResilientCodableDictionary<Key, Value> result;
        for (const auto& key : container.allKeys()) {
            if (auto value = container.template decodeIfPresent<Value>(key))
                result.values.insert_or_assign(vtr::ResilientCodableEnum<Key>::fromStringValue(key),
                                               std::move(*value));
        }
        return result;
    }
};
