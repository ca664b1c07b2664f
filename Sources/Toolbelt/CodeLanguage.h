#pragma once

#include "Platform/Coding/Decoder.h"
#include "Platform/Coding/Encoder.h"

#include <functional>
#include <string>

namespace vtr {

/// A programming language named by any text; no list of languages is kept. Coded as the bare text.
struct CodeLanguage {
    std::string rawValue;

    CodeLanguage(std::string rawValue) : rawValue(std::move(rawValue)) {}
    CodeLanguage(const char* rawValue) : rawValue(rawValue) {}

    const std::string& description() const { return rawValue; }
    std::size_t hashValue() const { return std::hash<std::string>{}(rawValue); }
    friend bool operator==(const CodeLanguage&, const CodeLanguage&) = default;

    void encode(platform::coding::Encoder& encoder) const { encoder.singleValueContainer().encode(rawValue); }
    static CodeLanguage decode(const platform::coding::Decoder& decoder) {
        return CodeLanguage(decoder.singleValueContainer().decode<std::string>());
    }
};

} // namespace vtr
