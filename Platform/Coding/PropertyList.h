#pragma once

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Coding/ValueCoding.h"
#include "Platform/Foundation/Defaults/PropertyListValue.h"

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::coding {

/// Writes property lists as Foundation's PropertyListEncoder does with its default settings: the
/// binary form ("bplist00"), a dictionary at the top. Strings, Booleans, integers, doubles, dates
/// and Data are the property list's own objects; an absent value inside an array is the string
/// "$null"; UUIDs and URLs are their text (upper-case UUID, absolute URL). An integer above
/// INT64_MAX and a top level other than a keyed container fail with EncodingError.
class PropertyListEncoder {
public:
    enum class OutputFormat { binary, xml };

    OutputFormat outputFormat = OutputFormat::binary;
    KeyEncodingStrategy keyEncodingStrategy = KeyEncodingStrategy::useDefaultKeys();
    DateEncodingStrategy dateEncodingStrategy;
    UserInfo userInfo;

    template <typename T>
    std::string encode(const T& value) const {
        return write(encodeToValue(value, options()));
    }

    /// The property list of a coding tree whose top is a keyed container.
    std::string write(const Value& tree) const;
    /// The tree as property-list objects.
    static PropertyListValue::Dictionary dictionary(const Value& tree);

    EncodingOptions options() const { return {keyEncodingStrategy, dateEncodingStrategy, userInfo}; }
};

/// Reads a property list in binary or XML form whose top is a dictionary, and decodes types from
/// it. Anything at the property list's top but a dictionary, bytes that are no property list,
/// input longer than `maxSize` and nesting deeper than `maxDepth` fail with dataCorrupted "The
/// given data was not a valid property list." (the last two naming their limit too). The string
/// "$null" reads as an absent value; UUIDs and URLs are read from their text.
class PropertyListDecoder {
public:
    KeyDecodingStrategy keyDecodingStrategy = KeyDecodingStrategy::useDefaultKeys();
    DateDecodingStrategy dateDecodingStrategy;
    UserInfo userInfo;
    /// The CBOR reader's limits: a property list is read as strictly as the wire.
    std::size_t maxDepth = 128;
    std::size_t maxSize = 64u << 20;

    template <typename T>
    T decode(std::string_view bytes) const {
        const Value tree = parse(bytes);
        return decode<T>(tree);
    }

    template <typename T, std::same_as<Value> V>
    T decode(const V& tree) const {
        const DecodingOptions opts = options();
        return Coding<T>::decode(Decoder(tree, opts));
    }

    /// The property list as a coding tree; throws DecodingError (dataCorrupted, empty path).
    Value parse(std::string_view bytes) const;
    /// Property-list objects as a coding tree, within `maxDepth`.
    Value tree(const PropertyListValue::Dictionary& dictionary) const;

    DecodingOptions options() const { return {keyDecodingStrategy, dateDecodingStrategy, userInfo, true}; }
};

} // namespace platform::coding
