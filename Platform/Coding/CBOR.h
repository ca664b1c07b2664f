#pragma once

#include "Platform/Coding/ValueCoding.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::coding {

using Bytes = std::vector<std::uint8_t>;

/// Writes CBOR (RFC 8949) with definite lengths: integers in their shortest form, doubles as
/// 64-bit floats, strings as text, Data as byte strings, UUIDs as tag 37 over 16 bytes, URLs as
/// tag 32 over their text and dates as tag 1 over seconds since 1970.
class CBOREncoder {
public:
    KeyEncodingStrategy keyEncodingStrategy = KeyEncodingStrategy::useDefaultKeys();
    DateEncodingStrategy dateEncodingStrategy;
    UserInfo userInfo;

    template <typename T>
    Bytes encode(const T& value) const {
        return write(encodeToValue(value, options()));
    }

    static Bytes write(const Value& tree);
    static void write(const Value& tree, Bytes& out);

    EncodingOptions options() const { return {keyEncodingStrategy, dateEncodingStrategy, userInfo}; }
};

/// Reads CBOR strictly: definite lengths only, valid UTF-8 text, text map keys without
/// duplicates, only the tags above (and tag 1 for dates), no trailing bytes, nesting and size
/// limits. Every malformed document fails with a DecodingError (dataCorrupted) carrying the
/// coding path where reading stopped; no partial tree is returned.
class CBORDecoder {
public:
    KeyDecodingStrategy keyDecodingStrategy = KeyDecodingStrategy::useDefaultKeys();
    DateDecodingStrategy dateDecodingStrategy;
    UserInfo userInfo;
    std::size_t maxDepth = 128;
    std::size_t maxSize = 64u << 20;

    template <typename T>
    T decode(std::span<const std::uint8_t> bytes) const {
        const Value tree = parse(bytes);
        return decode<T>(tree);
    }

    template <typename T, std::same_as<Value> V>
    T decode(const V& tree) const {
        const DecodingOptions opts = options();
        return Coding<T>::decode(Decoder(tree, opts));
    }

    Value parse(std::span<const std::uint8_t> bytes) const;

    DecodingOptions options() const { return {keyDecodingStrategy, dateDecodingStrategy, userInfo, false}; }
};

} // namespace platform::coding
