#pragma once

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Coding/ValueCoding.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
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

/// A CBOR document past one of the decoder's limits: a dataCorrupted DecodingError like every
/// other malformed document, which also names the limit, so that a transport can treat it as a
/// violation of its own limits rather than as a document it merely cannot read.
class CBORLimitError : public DecodingError {
public:
    enum class Limit {
        /// Arrays, maps and tags nested deeper than `CBORDecoder::maxDepth`.
        depth,
        /// A document longer than `CBORDecoder::maxSize` bytes.
        size,
    };

    CBORLimitError(Limit limit, DecodingError error) : DecodingError(std::move(error)), limit_(limit) {}

    Limit limit() const { return limit_; }

private:
    Limit limit_;
};

/// Reads CBOR strictly: definite lengths only, valid UTF-8 text, text map keys without
/// duplicates, only the tags above (and tag 1 for dates), no trailing bytes, nesting and size
/// limits. The document is read in order and the first broken rule ends reading: a malformed
/// document fails with a DecodingError (dataCorrupted) carrying the coding path where reading
/// stopped, and one past the depth or size limit with a CBORLimitError; no partial tree is
/// returned. Arrays, maps and tags each count one level of depth.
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

    DecodingOptions options() const {
        return {keyDecodingStrategy, dateDecodingStrategy, userInfo, false, true};
    }
};

} // namespace platform::coding
