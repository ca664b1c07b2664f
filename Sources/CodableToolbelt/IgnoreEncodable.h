#pragma once

#include "CodableToolbelt/ResilientDefault.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <concepts>
#include <cstddef>
#include <utility>

namespace vtr {

/// A field that is read from documents but never written: decoding reads the value exactly as
/// the field would without the wrapper; encoding writes nothing at all (not even null).
template <typename T>
struct IgnoreEncodable {
    T wrappedValue;

    friend bool operator==(const IgnoreEncodable&, const IgnoreEncodable&) = default;
    std::size_t hashValue() const { return platform::hashValue(wrappedValue); }
};

/// A field that is written but never read: decoding reads nothing and gives the provider's
/// default, whatever the document holds there; encoding writes the value exactly as the field
/// would without the wrapper.
template <DefaultDecodableValueProvider P>
struct IgnoreDecodable {
    using Provider = P;
    using Value = typename P::Value;

    Value wrappedValue;

    /// The provider's default, read now.
    IgnoreDecodable() : wrappedValue(P::defaultValue()) {}
    IgnoreDecodable(Value value) : wrappedValue(std::move(value)) {}

    friend bool operator==(const IgnoreDecodable&, const IgnoreDecodable&) = default;
    std::size_t hashValue() const { return platform::hashValue(wrappedValue); }
};

/// What generic code needs to make an IgnoreDecodable without a decoder: its `Value`, a
/// default-holding constructor and one from a value.
template <typename W>
concept IgnoreDecodableProtocol = requires(typename W::Value value) {
    W();
    W(std::move(value));
    requires DefaultDecodableValueProvider<typename W::Provider>;
};

} // namespace vtr

template <typename T>
struct platform::coding::Coding<vtr::IgnoreEncodable<T>> {
    static void encode(const vtr::IgnoreEncodable<T>&, Encoder&) {}
    static vtr::IgnoreEncodable<T> decode(const Decoder& decoder) { return {Coding<T>::decode(decoder)}; }
};

template <typename P>
struct platform::coding::Coding<vtr::IgnoreDecodable<P>> {
    static void encode(const vtr::IgnoreDecodable<P>& value, Encoder& encoder) {
        Coding<typename P::Value>::encode(value.wrappedValue, encoder);
    }
    static vtr::IgnoreDecodable<P> decode(const Decoder&) { return {}; }
};
