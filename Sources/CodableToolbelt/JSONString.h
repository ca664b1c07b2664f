#pragma once

#include "CoreToolbelt/JSON/JSONValue.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <optional>

namespace vtr {

/// A JSON value coded as a text that holds its JSON form ("{\"a\":1}"). Read leniently: null is
/// no value; a value that is no text, or a text that is not JSON, is no value and is reported to
/// the decoder's DecodeErrorHandler under "JSONString" instead of failing the document. No value
/// writes nothing at all.
struct JSONString {
    std::optional<JSONValue> wrappedValue;

    friend bool operator==(const JSONString&, const JSONString&) = default;
    std::size_t hashValue() const { return platform::hashValue(wrappedValue); }
};

} // namespace vtr

template <>
struct platform::coding::Coding<vtr::JSONString> {
    static void encode(const vtr::JSONString& value, Encoder& encoder);
    static vtr::JSONString decode(const Decoder& decoder);
};
