/*
 * Feeds a text input through JSON patching line by line and reports a fault if applying a patch
 * alters its input document. The first line becomes the document, and each later line that decodes
 * is applied to the result so far. Unreadable input and refused patches count as normal;
 * exceptions of other kinds are left to escape to the caller.
 */
#include "Tests/CoreToolbelt/FuzzTarget.h"

#include "CoreToolbelt/JSON/JSONPatch.h"

#include "Platform/Coding/Coding.h"

#include <string_view>

namespace coretoolbelttest {

using namespace platform::coding;
using vtr::JSONPatch;
using vtr::JSONValue;

namespace {

/// The document's text with sorted keys; none when it holds what JSON cannot write (infinity).
std::optional<std::string> text(const JSONValue& value, const JSONEncoder& encoder) {
    try {
        return encoder.encode(value);
    } catch (const EncodingError&) {
        return std::nullopt;
    }
}

} // namespace

FuzzFault fuzzJSONPatch(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    JSONEncoder encoder;
    encoder.outputFormatting = JSONEncoder::OutputFormatting::sortedKeys;
    const JSONDecoder decoder;
    const auto firstEnd = input.find('\n');
    JSONValue document;
    try {
        // Without a newline firstEnd is npos, so the whole input is the document and the loop
        // below does not run.
        document = JSONValue::parsing(input.substr(0, firstEnd), decoder);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    for (auto start = firstEnd; start != std::string_view::npos;) {
        const auto end = input.find('\n', start + 1);
        // For "{}\nA\nB" start is 2 and end 4, giving substr(3, 1) = "A"; then end is npos and the
        // rest, "B", is taken.
        const auto line = input.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        // Advances before decoding, because the continue below would otherwise read the same line
        // forever.
        start = end;
        std::optional<JSONPatch> patch;
        try {
            patch = decoder.decode<JSONPatch>(line);
        } catch (const DecodingError&) {
            continue;
        }
        const JSONValue original = document;
        const auto before = text(document, encoder);
        std::optional<JSONValue> patched;
        try {
            patched = patch->applied(document, encoder, decoder);
        } catch (const JSONPatch::Error&) {
        }
        // The text, not ==: a change made through shared storage would show in both copies.
        if (text(document, encoder) != before || !(document == original))
            return "applying a patch changed the document it was given";
        // Replaces the document only after the comparison. A refused patch leaves it in place for
        // the next line.
        if (patched)
            document = std::move(*patched);
    }
    return std::nullopt;
}

} // namespace coretoolbelttest
