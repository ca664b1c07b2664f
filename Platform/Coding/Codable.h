#pragma once

#include "Platform/Coding/Decoder.h"
#include "Platform/Coding/Encoder.h"
#include "Platform/Coding/KeyedEnum.h"
#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Coding/Record.h"
#include "Platform/Coding/Tagged.h"
#include "Platform/Foundation/TypeName.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace platform::coding {

/// A type that codes itself by hand (Swift's encode(to:) / init(from:)).
template <typename T>
concept HasMemberCoding = requires(const T& value, Encoder& encoder, const Decoder& decoder) {
    value.encode(encoder);
    { T::decode(decoder) } -> std::same_as<T>;
};

/// A type that only encodes itself (an encodable, not decodable, value).
template <typename T>
concept HasMemberEncode = requires(const T& value, Encoder& encoder) {
    value.encode(encoder);
};

template <typename T>
concept Codable = requires(const T& value, Encoder& encoder, const Decoder& decoder) {
    Coding<T>::encode(value, encoder);
    { Coding<T>::decode(decoder) } -> std::same_as<T>;
};

template <typename T>
inline constexpr bool alwaysFalse = false;

namespace detail {
/// The double whose shortest form is the float's shortest form (0.1f -> 0.1), so a Float prints
/// as the platform prints it, not with the digits of its binary widening.
double widenFloat(float value);
} // namespace detail

/// Single values, records, keyed enumerations, raw-value enumerations and hand-coded types.
template <typename T>
struct Coding {
    using PrimaryTemplate = void; // marks the fallback, for Encodable below
    static void encode(const T& value, Encoder& encoder) {
        if constexpr (std::is_same_v<T, bool>) {
            encoder.encodeValue(Value(value));
        } else if constexpr (std::is_same_v<T, float>) {
            encoder.encodeValue(Value(detail::widenFloat(value)));
        } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
            encoder.encodeValue(Value(value));
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, platform::UUID> ||
                             std::is_same_v<T, platform::URL> || std::is_same_v<T, Data> ||
                             std::is_same_v<T, Value>) {
            encoder.encodeValue(Value(value));
        } else if constexpr (std::is_same_v<T, platform::Date>) {
            encoder.encodeDate(value);
        } else if constexpr (HasCodingFields<T>) {
            encodeRecord(value, encoder);
        } else if constexpr (HasCodingCases<T>) {
            encodeKeyedEnum(value, encoder);
        } else if constexpr (HasRawValues<T>) {
            encoder.encodeValue(Value(rawValue(value)));
        } else if constexpr (HasMemberCoding<T> || HasMemberEncode<T>) {
            value.encode(encoder);
        } else {
            static_assert(alwaysFalse<T>, "T states no coding: give it a field table, a case table, "
                                          "raw values, encode/decode members or a Coding specialisation");
        }
    }

    static T decode(const Decoder& decoder) {
        if constexpr (std::is_same_v<T, bool>) {
            return decoder.decodeBool();
        } else if constexpr (std::is_integral_v<T>) {
            if constexpr (std::is_signed_v<T>) {
                return static_cast<T>(decoder.decodeSigned(sizeof(T) * 8, typeName<T>()));
            } else {
                return static_cast<T>(decoder.decodeUnsigned(sizeof(T) * 8, typeName<T>()));
            }
        } else if constexpr (std::is_same_v<T, double>) {
            return decoder.decodeDouble();
        } else if constexpr (std::is_same_v<T, float>) {
            return decoder.decodeFloat();
        } else if constexpr (std::is_same_v<T, std::string>) {
            return decoder.decodeString();
        } else if constexpr (std::is_same_v<T, platform::UUID>) {
            return decoder.decodeUUID();
        } else if constexpr (std::is_same_v<T, platform::URL>) {
            return decoder.decodeURL();
        } else if constexpr (std::is_same_v<T, platform::Date>) {
            return decoder.decodeDate();
        } else if constexpr (std::is_same_v<T, Data>) {
            return decoder.decodeData();
        } else if constexpr (std::is_same_v<T, Value>) {
            return decoder.node();
        } else if constexpr (HasCodingFields<T>) {
            return decodeRecord<T>(decoder);
        } else if constexpr (HasCodingCases<T>) {
            return decodeKeyedEnum<T>(decoder);
        } else if constexpr (HasIntegerRawValues<T>) {
            const std::int64_t raw = decoder.decodeSigned(64, typeName<T>());
            if (auto e = fromRawValue<T>(raw))
                return *e;
            throw decoder.dataCorrupted("Cannot initialize " + typeName<T>() + " from invalid Int value " +
                                        std::to_string(raw));
        } else if constexpr (HasRawValues<T>) {
            const std::string raw = decoder.decodeString();
            if (auto e = fromRawValue<T>(raw))
                return *e;
            throw decoder.dataCorrupted("Cannot initialize " + typeName<T>() + " from invalid String value " +
                                        raw);
        } else if constexpr (HasMemberCoding<T>) {
            return T::decode(decoder);
        } else {
            static_assert(alwaysFalse<T>, "T states no coding");
        }
    }
};

/// A typed identifier codes as its bare raw value.
template <typename Tag, typename Raw>
struct Coding<Tagged<Tag, Raw>> {
    static void encode(const Tagged<Tag, Raw>& value, Encoder& encoder) {
        Coding<Raw>::encode(value.rawValue, encoder);
    }
    static Tagged<Tag, Raw> decode(const Decoder& decoder) {
        return Tagged<Tag, Raw>(Coding<Raw>::decode(decoder));
    }
};

/// As a whole node, an absent optional is null. (Fields use encodeIfPresent/decodeIfPresent.)
template <typename T>
struct Coding<std::optional<T>> {
    static void encode(const std::optional<T>& value, Encoder& encoder) {
        if (value) {
            Coding<T>::encode(*value, encoder);
        } else {
            encoder.encodeNil();
        }
    }
    static std::optional<T> decode(const Decoder& decoder) {
        if (decoder.decodeNil())
            return std::nullopt;
        return Coding<T>::decode(decoder);
    }
};

/// An array is an unkeyed container; one element that fails fails the whole array.
template <typename T, typename A>
struct Coding<std::vector<T, A>> {
    static void encode(const std::vector<T, A>& value, Encoder& encoder) {
        auto container = encoder.unkeyedContainer();
        for (const auto& element : value)
            container.encode(element);
    }
    static std::vector<T, A> decode(const Decoder& decoder) {
        auto container = decoder.unkeyedContainer();
        std::vector<T, A> result;
        result.reserve(*container.count());
        while (!container.isAtEnd())
            result.push_back(container.template decode<T>());
        return result;
    }
};

namespace detail {
template <typename Map>
void encodeStringMap(const Map& value, Encoder& encoder) {
    auto container = encoder.container();
    for (const auto& [key, element] : value)
        container.encode(key, element);
}
template <typename Map>
Map decodeStringMap(const Decoder& decoder) {
    const auto container = decoder.container();
    Map result;
    for (const auto& key : container.allKeys()) {
        result.emplace(key, container.template decode<typename Map::mapped_type>(key));
    }
    return result;
}
} // namespace detail

/// A dictionary with string keys is a keyed container.
template <typename T, typename C, typename A>
struct Coding<std::map<std::string, T, C, A>> {
    using Map = std::map<std::string, T, C, A>;
    static void encode(const Map& value, Encoder& encoder) { detail::encodeStringMap(value, encoder); }
    static Map decode(const Decoder& decoder) { return detail::decodeStringMap<Map>(decoder); }
};

template <typename T, typename H, typename E, typename A>
struct Coding<std::unordered_map<std::string, T, H, E, A>> {
    using Map = std::unordered_map<std::string, T, H, E, A>;
    static void encode(const Map& value, Encoder& encoder) { detail::encodeStringMap(value, encoder); }
    static Map decode(const Decoder& decoder) { return detail::decodeStringMap<Map>(decoder); }
};

namespace detail {
/// A type with a Coding specialisation of its own.
template <typename T>
concept HasOwnCoding = !requires {
    typename Coding<T>::PrimaryTemplate;
};

/// What the primary template encodes (every arithmetic type but `char` and `long double`, which
/// the value tree does not hold) and types with a Coding of their own; the containers below are
/// encodable when their elements are.
template <typename T>
struct IsEncodable
    : std::bool_constant<(std::is_arithmetic_v<T> && !std::is_same_v<T, char> &&
                          !std::is_same_v<T, long double>) ||
                         std::is_same_v<T, std::string> || std::is_same_v<T, platform::UUID> ||
                         std::is_same_v<T, platform::URL> || std::is_same_v<T, platform::Date> ||
                         std::is_same_v<T, Data> || std::is_same_v<T, Value> || HasCodingFields<T> ||
                         HasCodingCases<T> || HasRawValues<T> || HasMemberCoding<T> || HasOwnCoding<T>> {};
template <typename T>
struct IsEncodable<std::optional<T>> : IsEncodable<T> {};
template <typename T, typename A>
struct IsEncodable<std::vector<T, A>> : IsEncodable<T> {};
template <typename T, typename C, typename A>
struct IsEncodable<std::map<std::string, T, C, A>> : IsEncodable<T> {};
template <typename T, typename H, typename E, typename A>
struct IsEncodable<std::unordered_map<std::string, T, H, E, A>> : IsEncodable<T> {};
template <typename Tag, typename Raw>
struct IsEncodable<Tagged<Tag, Raw>> : IsEncodable<Raw> {};
} // namespace detail

/// Whether the layer can encode a T, decided without instantiating its coding: a type that
/// states its coding, a type with its own Coding specialisation, or a container of such types.
template <typename T>
concept Encodable = detail::IsEncodable<T>::value;

} // namespace platform::coding
