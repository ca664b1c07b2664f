#pragma once

#include "Platform/Coding/KeyedEnum.h"
#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Coding/Record.h"
#include "Platform/Coding/Tagged.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace platform::coding {

/// Feeds values into one hash, as Swift's Hasher: a record feeds its fields in declared order,
/// a keyed enumeration its case position and then the payload, a raw-value enumeration its raw
/// string, a typed identifier its raw value, an optional a presence mark and then its value, an
/// array its count and then its elements. Model types thus get a hash that agrees with their
/// member-wise equality:
///
///     std::size_t hashValue() const { return platform::coding::hashValue(*this); }
class Hasher {
public:
    void combineBytes(const void* data, std::size_t size);
    void combineWord(std::uint64_t word);

    template <typename T>
    void combine(const T& value);

    std::size_t finalize() const;

private:
    std::uint64_t state_ = 0x243f6a8885a308d3ull;
    std::uint64_t length_ = 0;
};

template <typename T>
std::size_t hashValue(const T& value) {
    Hasher hasher;
    hasher.combine(value);
    return hasher.finalize();
}

/// A hash functor for unordered containers of model types.
struct Hash {
    template <typename T>
    std::size_t operator()(const T& value) const {
        return hashValue(value);
    }
};

namespace detail {
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T, typename Fields>
void combineFields(Hasher& hasher, const T& value, const Fields& table) {
    std::apply([&](const auto&... f) { (hasher.combine(value.*(f.member)), ...); }, table);
}
} // namespace detail

template <typename T>
void Hasher::combine(const T& value) {
    if constexpr (HasCodingFields<T>) {
        detail::combineFields(*this, value, T::codingFields());
    } else if constexpr (HasCodingCases<T>) {
        const auto table = T::codingCases();
        combineWord(value.index());
        std::visit(
            [&](const auto& payload) {
                using Alt = std::remove_cvref_t<decltype(payload)>;
                constexpr std::size_t index = detail::variantIndex<Alt, typename T::Variant>();
                detail::combineFields(*this, payload, std::get<index>(table).fields);
            },
            value.variant());
    } else if constexpr (HasRawValues<T>) {
        combine(rawValue(value));
    } else if constexpr (IsTagged<T>::value) {
        combine(value.rawValue);
    } else if constexpr (detail::IsOptional<T>::value) {
        combineWord(value ? 1 : 0);
        if (value)
            combine(*value);
    } else if constexpr (detail::IsVector<T>::value) {
        combineWord(value.size());
        for (const auto& element : value)
            combine(element);
    } else if constexpr (detail::IsStringMap<T>::value) {
        combineWord(value.size());
        for (const auto& [k, v] : value) {
            combine(k);
            combine(v);
        }
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        combineWord(value.size());
        combineBytes(value.data(), value.size());
    } else if constexpr (std::is_same_v<T, bool>) {
        combineWord(value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        combineWord(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        const double d = value == 0 ? 0.0 : static_cast<double>(value); // -0.0 hashes as 0.0
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        combineWord(bits);
    } else if constexpr (requires { value.hashValue(); }) {
        combineWord(value.hashValue());
    } else {
        combineWord(std::hash<T>{}(value));
    }
}

} // namespace platform::coding
