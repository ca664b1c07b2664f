#pragma once

#include "CodableToolbelt/ResilientCodableEnum.h"
#include "CodableToolbelt/ResilientDecodableArray.h"
#include "CoreToolbelt/EmptyValue.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/Locale.h"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

/// A type that gives the default of a field the document leaves out or sends as null: a `Value`
/// type and a static `defaultValue()`, read each time a default is needed.
template <typename P>
concept DefaultDecodableValueProvider = requires {
    typename P::Value;
    { P::defaultValue() } -> std::convertible_to<typename P::Value>;
};

namespace ResilientDefault {

template <typename P>
concept EmptyArrayProtocol = requires {
    typename P::Element;
    requires std::same_as<typename P::Value, std::vector<typename P::Element>>;
};
template <typename P>
concept EmptySetProtocol = requires {
    typename P::Element;
    requires std::same_as<typename P::Value, std::set<typename P::Element>>;
};
template <typename P>
concept EmptyDictionaryProtocol = requires {
    typename P::Key;
    typename P::DictionaryValue;
    requires std::same_as<typename P::Value, std::map<typename P::Key, typename P::DictionaryValue>>;
};

} // namespace ResilientDefault

namespace detail {
/// The element type of a list literal for a list value; a type no literal has otherwise.
template <typename V>
struct ListLiteralElement {
    struct None {};
    using type = None;
};
template <typename E, typename A>
struct ListLiteralElement<std::vector<E, A>> {
    using type = E;
};
} // namespace detail

/// A field whose absent key or null value decodes as `P::defaultValue()` (with `isDefaultValue`
/// set) instead of failing; a value of the wrong kind still fails. A default value encodes as
/// nothing at all, so a default that was never sent is not sent back.
template <DefaultDecodableValueProvider P>
struct ResilientDefaultValueDecodable {
    using Value = typename P::Value;

    Value wrappedValue;
    /// Whether `wrappedValue` came from the provider rather than from a document or the program.
    /// Assigning `wrappedValue` leaves it as it is; encoding looks only at this flag.
    bool isDefaultValue;

    ResilientDefaultValueDecodable() : wrappedValue(P::defaultValue()), isDefaultValue(true) {}
    ResilientDefaultValueDecodable(Value value, bool isDefault)
        : wrappedValue(std::move(value)), isDefaultValue(isDefault) {}
    /// A value from the program (a literal): not a default.
    ResilientDefaultValueDecodable(Value value) : wrappedValue(std::move(value)), isDefaultValue(false) {}
    /// A list literal, for a list provider.
    ResilientDefaultValueDecodable(std::initializer_list<typename detail::ListLiteralElement<Value>::type>
                                       elements) requires ResilientDefault::EmptyArrayProtocol<P>
        : wrappedValue(elements), isDefaultValue(false) {}

    /// Compares `wrappedValue` only.
    friend bool operator==(const ResilientDefaultValueDecodable& a, const ResilientDefaultValueDecodable& b) {
        return a.wrappedValue == b.wrappedValue;
    }
    std::size_t hashValue() const { return platform::hashValue(wrappedValue); }
};

/// The usual default providers.
namespace ResilientDefault {

struct False {
    using Value = bool;
    static Value defaultValue() { return false; }
};
struct True {
    using Value = bool;
    static Value defaultValue() { return true; }
};
struct EmptyString {
    using Value = std::string;
    static Value defaultValue() { return {}; }
};
template <typename E>
struct EmptyArray {
    using Element = E;
    using Value = std::vector<E>;
    static Value defaultValue() { return {}; }
};
template <typename E>
struct EmptyResilientArray {
    using Value = ResilientDecodableArray<E>;
    static Value defaultValue() { return {}; }
};
template <typename E>
struct EmptySet {
    using Element = E;
    using Value = std::set<E>;
    static Value defaultValue() { return {}; }
};
template <typename K, typename V>
struct EmptyDictionary {
    using Key = K;
    using DictionaryValue = V;
    using Value = std::map<K, V>;
    static Value defaultValue() { return {}; }
};
struct Zero {
    using Value = std::int64_t;
    static Value defaultValue() { return 0; }
};
/// A new T each time the default is read.
template <TrivialInitializable T>
struct TrivialInit {
    using Value = T;
    static Value defaultValue() { return T(); }
};
/// `unknown` holding the provider P's raw value.
template <platform::coding::HasRawValues T, DefaultDecodableValueProvider P>
requires std::same_as<typename P::Value, typename ResilientCodableEnum<T>::RawValue>
struct UnknownCase {
    using Value = ResilientCodableEnum<T>;
    static Value defaultValue() { return Value::unknown(P::defaultValue()); }
};
/// The user's current locale, read from the user's settings each time a default is needed, so
/// that a later change of them shows in the next default.
struct LocaleCurrent {
    using Value = platform::Locale;
    static Value defaultValue() { return platform::Locale::current(); }
};
template <typename T>
struct Nil {
    using Value = std::optional<T>;
    static Value defaultValue() { return std::nullopt; }
};

} // namespace ResilientDefault

} // namespace vtr

/// A locale codes as an object holding its identifier ({"identifier":"nl_NL"}); other keys are
/// ignored when read.
template <>
struct platform::coding::Coding<platform::Locale> {
    static void encode(const platform::Locale& locale, Encoder& encoder) {
        encoder.container().encode("identifier", locale.identifier());
    }
    static platform::Locale decode(const Decoder& decoder) {
        return platform::Locale(decoder.container().decode<std::string>("identifier"));
    }
};

template <typename P>
struct platform::coding::Coding<vtr::ResilientDefaultValueDecodable<P>> {
    using Wrapper = vtr::ResilientDefaultValueDecodable<P>;

    static void encode(const Wrapper& value, Encoder& encoder) {
        if (value.isDefaultValue)
            return;
        encoder.singleValueContainer().encode(value.wrappedValue);
    }
    static Wrapper decode(const Decoder& decoder) {
        const auto container = decoder.singleValueContainer();
        if (container.decodeNil())
            return Wrapper();
        return Wrapper(container.template decode<typename Wrapper::Value>(), false);
    }
    /// An absent key reads as the default, like null.
    static Wrapper missingKeyValue() { return Wrapper(); }
};
