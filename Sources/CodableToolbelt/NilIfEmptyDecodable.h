#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vtr {

/// True when the text is empty or made only of characters with the Unicode White_Space property
/// (line breaks included): "   " is empty in this sense although it has three characters.
bool isEmpty(std::string_view text);

/// Values that know when they count as empty: `isEmpty(value)`, found beside the type.
template <typename T>
concept EmptyInitializable = requires(const T& value) {
    { isEmpty(value) } -> std::same_as<bool>;
};

/// Collections made empty by their default constructor that tell whether they are empty.
template <typename T>
concept EmptyCollectionInitializable = std::default_initializable<T> && requires(const T& value) {
    { value.empty() } -> std::convertible_to<bool>;
};

namespace detail {
/// `isEmpty` as found from here: this namespace's text overload, or the type's own.
template <EmptyInitializable T>
bool valueIsEmpty(const T& value) {
    return isEmpty(value);
}
} // namespace detail

/// A field whose empty or blank value reads as absent: a text of spaces decodes as no value; any
/// other text is kept whole, spaces and all. Null is not accepted (it fails as any value that is
/// not a T). An absent value encodes as null.
template <EmptyInitializable T>
struct NilIfEmptyDecodable {
    std::optional<T> wrappedValue;

    friend bool operator==(const NilIfEmptyDecodable&, const NilIfEmptyDecodable&) = default;
    std::size_t hashValue() const { return platform::hashValue(wrappedValue); }
};

/// A collection field that is not written at all when it is empty, and reads null as empty.
template <EmptyCollectionInitializable T>
struct NilIfEmptyEncodable {
    T wrappedValue;

    friend bool operator==(const NilIfEmptyEncodable&, const NilIfEmptyEncodable&) = default;
    std::size_t hashValue() const { return platform::hashValue(wrappedValue); }
};

} // namespace vtr

template <typename T>
struct platform::coding::Coding<vtr::NilIfEmptyDecodable<T>> {
    static void encode(const vtr::NilIfEmptyDecodable<T>& value, Encoder& encoder) {
        auto container = encoder.singleValueContainer();
        if (value.wrappedValue)
            container.encode(*value.wrappedValue);
        else
            container.encodeNil();
    }
    static vtr::NilIfEmptyDecodable<T> decode(const Decoder& decoder) {
        T value = decoder.singleValueContainer().template decode<T>();
        if (vtr::detail::valueIsEmpty(value))
            return {};
        return {std::move(value)};
    }
};

template <typename T>
struct platform::coding::Coding<vtr::NilIfEmptyEncodable<T>> {
    static void encode(const vtr::NilIfEmptyEncodable<T>& value, Encoder& encoder) {
        if (!value.wrappedValue.empty())
            Coding<T>::encode(value.wrappedValue, encoder);
    }
    static vtr::NilIfEmptyEncodable<T> decode(const Decoder& decoder) {
        const auto container = decoder.singleValueContainer();
        if (container.decodeNil())
            return {T()};
        return {container.template decode<T>()};
    }
};
