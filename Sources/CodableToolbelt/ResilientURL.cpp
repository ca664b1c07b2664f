/*
 * Sorts a text into either a parsed URL or an invalid record holding the original text and a
 * reason. Decoding a string therefore does not fail because it is a bad URL, and encoding writes
 * an invalid text back unchanged. Description, equality and hashing all branch on the same two
 * states.
 */
#include "CodableToolbelt/ResilientURL.h"

#include "Platform/Foundation/Hasher.h"

#include <algorithm>
#include <cctype>

namespace vtr {

namespace {

// Taking unsigned char matters: std::tolower has undefined behaviour for negative values other
// than EOF.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Storage starts as Invalid with the text already saved, so the accepting branches replace it and
// the fall-through only fills in the reason.
ResilientURL::ResilientURL(std::string_view text) : storage_(Invalid{std::string(text), ParseError("")}) {
    // The strict form needs a scheme and a host.
    const auto url = platform::URL::fromString(text);
    if (url && !url->scheme().empty() && !url->host().empty()) {
        storage_ = *url;
        return;
    }
    // Phone and message links have no host; any URL of those schemes is kept.
    if (url) {
        const std::string scheme = lowercased(url->scheme());
        if (scheme == "tel" || scheme == "sms") {
            storage_ = *url;
            return;
        }
    }
    // The null test must come first because the later ones dereference url. A text that parses
    // with neither scheme nor host reports the missing scheme.
    const char* reason = !url                    ? "it is not a URL"
                         : url->scheme().empty() ? "it has no scheme"
                                                 : "it has no host";
    std::get<1>(storage_).error = ParseError(text, reason);
}

std::string ResilientURL::description() const {
    if (const auto* u = url())
        return u->absoluteString();
    return invalid()->text;
}

std::string ResilientURL::debugDescription() const {
    if (const auto* u = url())
        return "ResilientURL.valid(" + u->absoluteString() + ")";
    return "ResilientURL.invalid(" + invalid()->text + ", " + invalid()->error.description() + ")";
}

// A valid and an invalid value are never equal, and the parse error is ignored, so hashValue
// leaves it out too.
bool operator==(const ResilientURL& a, const ResilientURL& b) {
    if (a.url() && b.url())
        return *a.url() == *b.url();
    if (a.invalid() && b.invalid())
        return a.invalid()->text == b.invalid()->text;
    return false;
}

std::size_t ResilientURL::hashValue() const {
    if (const auto* u = url())
        return u->hashValue();
    return platform::hashValue(invalid()->text);
}

} // namespace vtr

namespace platform::coding {

void Coding<vtr::ResilientURL>::encode(const vtr::ResilientURL& value, Encoder& encoder) {
    encoder.singleValueContainer().encode(value.description());
}

vtr::ResilientURL Coding<vtr::ResilientURL>::decode(const Decoder& decoder) {
    return vtr::ResilientURL(decoder.singleValueContainer().decode<std::string>());
}

} // namespace platform::coding
