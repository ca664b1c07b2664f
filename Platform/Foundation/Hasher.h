#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

class Hasher;

/// How `Hasher` feeds a family of types it does not know by itself. A layer above teaches it
/// through a constrained partial specialisation with a static `hash(Hasher&, const T&)`, declared
/// beside the concept that defines the family so that every type of the family hashes the same
/// way wherever it is hashed. The coding layer teaches records, keyed enumerations, raw-value
/// enumerations and typed identifiers this way:
///
///     template <typename T>
///         requires HasCodingFields<T>
///     struct HashFeeding<T> {
///         static void hash(Hasher& hasher, const T& value);
///     };
template <typename T>
struct HashFeeding {};

template <typename T>
concept HasHashFeeding = requires(Hasher& hasher, const T& value) {
    HashFeeding<T>::hash(hasher, value);
};

/// Feeds values into one hash, as Swift's Hasher. An optional feeds a presence mark and then its
/// value, a vector its count and then its elements, a string-keyed map its count and then its
/// entries, a string its length and bytes, a floating-point number its bits (-0.0 as 0.0), an
/// integer or enumeration its value; a type with `hashValue()` feeds that hash, anything else its
/// `std::hash`. Types taught through `HashFeeding` come first. A type whose hash must agree with
/// its member-wise equality writes:
///
///     std::size_t hashValue() const { return platform::hashValue(*this); }
class Hasher {
public:
    void combineBytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        while (size >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            combineWord(w);
            p += 8;
            size -= 8;
        }
        if (size > 0) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, size);
            combineWord(w ^ (static_cast<std::uint64_t>(size) << 56));
        }
    }

    void combineWord(std::uint64_t word) {
        state_ = mix(state_ ^ (word + 0x9e3779b97f4a7c15ull + (state_ << 6) + (state_ >> 2)));
        ++length_;
    }

    template <typename T>
    void combine(const T& value);

    std::size_t finalize() const { return static_cast<std::size_t>(mix(state_ ^ length_)); }

private:
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        x ^= x >> 31;
        return x;
    }

    std::uint64_t state_ = 0x243f6a8885a308d3ull;
    std::uint64_t length_ = 0;
};

/// The hash of one value.
template <typename T>
std::size_t hashValue(const T& value) {
    Hasher hasher;
    hasher.combine(value);
    return hasher.finalize();
}

/// The hash of several values fed in order (the order matters).
template <typename... Ts>
std::size_t hashValues(const Ts&... values) {
    Hasher hasher;
    (hasher.combine(values), ...);
    return hasher.finalize();
}

/// A hash functor for unordered containers of types that `Hasher` feeds.
struct Hash {
    template <typename T>
    std::size_t operator()(const T& value) const {
        return hashValue(value);
    }
};

namespace detail {
template <typename T>
struct IsHashedOptional : std::false_type {};
template <typename T>
struct IsHashedOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsHashedVector : std::false_type {};
template <typename T, typename A>
struct IsHashedVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsHashedStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsHashedStringMap<std::map<std::string, T, C, A>> : std::true_type {};
} // namespace detail

template <typename T>
void Hasher::combine(const T& value) {
    if constexpr (HasHashFeeding<T>) {
        HashFeeding<T>::hash(*this, value);
    } else if constexpr (detail::IsHashedOptional<T>::value) {
        combineWord(value ? 1 : 0);
        if (value)
            combine(*value);
    } else if constexpr (detail::IsHashedVector<T>::value) {
        combineWord(value.size());
        for (const auto& element : value)
            combine(element);
    } else if constexpr (detail::IsHashedStringMap<T>::value) {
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

} // namespace platform
