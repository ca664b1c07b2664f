/*
 * Renders a decoded CBOR value tree as one line of diagnostic text. A recursive function switches
 * on the kind of each node and appends to a single output string, so nested arrays and objects
 * build no intermediate strings of their own. UUIDs, URLs and dates are written with their CBOR
 * tag numbers around the content, which keeps them distinct from plain bytes, text and numbers.
 */
#include "Tools/vesk-xpc-codec/Diagnostic.h"

#include <charconv>
#include <cstdio>

namespace vtr::codec {

namespace {

using platform::coding::Value;

// Writes two digits per byte, high half first, so 0x0a becomes 0a and empty data becomes h''.
void appendHex(std::string& out, const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "h'";
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    out += '\'';
}

void appendText(std::string& out, const std::string& text) {
    out += '"';
    // Read as unsigned, because a UTF-8 byte of 0x80 or more would be negative as a signed char
    // and be taken for a control character below.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// to_chars gives the shortest text that reads back as the same double, which fits well within the
// buffer. 3.0 comes out as "3" and gains ".0", while 2.5 and 1e+30 stay as they are.
void appendDouble(std::string& out, double d) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string text(buffer, result.ptr);
    // Diagnostic notation tells floats from integers by the point.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    out += text;
}

// Each case dereferences getIf for the type that matches its kind, so the two must stay paired.
// Recursion goes as deep as the document is nested.
void append(std::string& out, const Value& node) {
    switch (node.kind()) {
    case Value::Kind::null:
        out += "null";
        return;
    case Value::Kind::boolean:
        out += *node.getIf<bool>() ? "true" : "false";
        return;
    case Value::Kind::integer:
        out += std::to_string(*node.getIf<std::int64_t>());
        return;
    case Value::Kind::unsignedInteger:
        out += std::to_string(*node.getIf<std::uint64_t>());
        return;
    case Value::Kind::floatingPoint:
        appendDouble(out, *node.getIf<double>());
        return;
    case Value::Kind::string:
        appendText(out, *node.getIf<std::string>());
        return;
    case Value::Kind::uuid: {
        const auto& bytes = node.getIf<platform::UUID>()->bytes();
        // Tag 37 marks a byte string as a UUID.
        out += "37(";
        appendHex(out, bytes.data(), bytes.size());
        out += ')';
        return;
    }
    case Value::Kind::url:
        // Tag 32 marks text as a URI.
        out += "32(";
        appendText(out, node.getIf<platform::URL>()->absoluteString());
        out += ')';
        return;
    case Value::Kind::date:
        // Tag 1 marks seconds since 1970. They pass through appendDouble, so a whole second still
        // shows a point, as in 1(0.0).
        out += "1(";
        appendDouble(out, node.getIf<platform::Date>()->timeIntervalSince1970());
        out += ')';
        return;
    case Value::Kind::data: {
        const auto& bytes = node.getIf<platform::coding::Data>()->bytes;
        appendHex(out, bytes.data(), bytes.size());
        return;
    }
    case Value::Kind::array: {
        out += '[';
        bool first = true;
        for (const auto& element : node.asArray()) {
            if (!first)
                out += ", ";
            first = false;
            append(out, element);
        }
        out += ']';
        return;
    }
    case Value::Kind::object: {
        out += '{';
        bool first = true;
        // Members come out in the order the object yields them; nothing is sorted here.
        for (const auto& [key, value] : node.asObject()) {
            if (!first)
                out += ", ";
            first = false;
            appendText(out, key);
            out += ": ";
            append(out, value);
        }
        out += '}';
        return;
    }
    }
}

} // namespace

std::string diagnosticNotation(const platform::coding::Value& node) {
    std::string out;
    append(out, node);
    return out;
}

} // namespace vtr::codec
