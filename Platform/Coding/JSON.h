#pragma once

#include "Platform/Coding/ValueCoding.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::coding {

/// Writes JSON as Foundation's JSONEncoder does, byte for byte: compact by default; with
/// prettyPrinted a 2-space indent and " : " after keys (an empty container prints as "[\n\n]");
/// sortedKeys orders keys as Foundation does (numeric, case-insensitive, then exact); "/" is
/// written "\/" unless withoutEscapingSlashes. Doubles print in their shortest round-trip form
/// with an integral ".0" dropped; UUIDs as their upper-case text, URLs as their absolute
/// string, Data as Base64 and dates (deferredToDate) as seconds since 2001.
class JSONEncoder {
public:
    enum class OutputFormatting : unsigned {
        none = 0,
        prettyPrinted = 1u << 0,
        sortedKeys = 1u << 1,
        withoutEscapingSlashes = 1u << 3,
    };

    OutputFormatting outputFormatting = OutputFormatting::none;
    KeyEncodingStrategy keyEncodingStrategy = KeyEncodingStrategy::useDefaultKeys();
    DateEncodingStrategy dateEncodingStrategy;
    UserInfo userInfo;

    /// Throws EncodingError (e.g. a non-finite double).
    template <typename T>
    std::string encode(const T& value) const {
        return write(encodeToValue(value, options()));
    }

    /// The JSON text of a coding tree, with this encoder's output formatting.
    std::string write(const Value& tree) const;
    static std::string write(const Value& tree, OutputFormatting formatting);
    /// Appends the text to `out`; on an error what was appended may be left there.
    static void write(std::string& out, const Value& tree, OutputFormatting formatting);
    /// Appends `text` as a JSON string.
    static void writeString(std::string& out, std::string_view text, OutputFormatting formatting);

    EncodingOptions options() const { return {keyEncodingStrategy, dateEncodingStrategy, userInfo}; }
};

constexpr JSONEncoder::OutputFormatting operator|(JSONEncoder::OutputFormatting a,
                                                  JSONEncoder::OutputFormatting b) {
    return static_cast<JSONEncoder::OutputFormatting>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(JSONEncoder::OutputFormatting set, JSONEncoder::OutputFormatting flag) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

/// Reads JSON (RFC 8259, UTF-8) into a coding tree and decodes types from it. Integers that fit
/// 64 bits stay integers; other numbers become doubles. Nesting deeper than maxDepth, invalid
/// UTF-8 and any syntax error fail with dataCorrupted "The given data was not valid JSON.".
class JSONDecoder {
public:
    KeyDecodingStrategy keyDecodingStrategy = KeyDecodingStrategy::useDefaultKeys();
    DateDecodingStrategy dateDecodingStrategy;
    UserInfo userInfo;
    std::size_t maxDepth = 512;

    template <typename T>
    T decode(std::string_view json) const {
        const Value tree = parse(json);
        return decode<T>(tree);
    }

    /// Decodes a tree that came out of a JSON document with this decoder's options.
    template <typename T, std::same_as<Value> V>
    T decode(const V& tree) const {
        const DecodingOptions opts = options();
        return Coding<T>::decode(Decoder(tree, opts));
    }

    /// The document as a coding tree; throws DecodingError (dataCorrupted, empty path).
    Value parse(std::string_view json) const;

    /// A member value `readFlatObject` passes on: null, a boolean, an integer written without
    /// fraction or exponent that fits 64 bits signed, or a string's unescaped text.
    using FlatValue = std::variant<std::nullptr_t, bool, std::int64_t, std::string_view>;
    /// Reads a document that is one object of such members in one pass, without a coding tree:
    /// `member` gets each key and value in document order (a repeated key comes again) and returns
    /// false to stop. False for a stop, a document of any other shape and one that is not valid
    /// JSON, with `member` maybe called already: the caller then reads the text with `parse`, which
    /// decides its errors. For small objects read often, where the tree costs more than the work.
    bool
    readFlatObject(std::string_view json,
                   const std::function<bool(std::string_view key, const FlatValue& value)>& member) const;

    DecodingOptions options() const { return {keyDecodingStrategy, dateDecodingStrategy, userInfo, true}; }
};

} // namespace platform::coding
