/*
 * Writes images as data URLs, reads them back, and gives image fields a lenient form. One format
 * table, indexed by the position of the variant's active alternative, supplies the names and media
 * subtypes for writing, describing and parsing, so table and variant must keep the same order.
 * Strict parsing throws on bad text; the resilient decoder calls it first, then tries an https
 * URL, and finally keeps the text together with the error.
 */
#include "CodableToolbelt/Base64EncodedImageURL.h"

#include "CoreToolbelt/StringHelpers.h"

#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/UTF8.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vtr {

namespace {

// The two names differ only for SVG: "svg" goes into descriptions and error messages, "svg+xml"
// into the URL.
struct Format {
    std::string_view caseName;
    std::string_view mediaSubtype;
};

// In case order, which is also the order in which prefixes are tried.
constexpr std::array<Format, 5> formats{
    {{"svg", "svg+xml"}, {"png", "png"}, {"jpeg", "jpeg"}, {"gif", "gif"}, {"webp", "webp"}}};

// For the first entry this gives "data:image/svg+xml;base64,". The ";" closes the subtype, so no
// prefix is the start of another and at most one can match a text.
std::string prefix(const Format& format) {
    return "data:image/" + std::string(format.mediaSubtype) + ";base64,";
}

} // namespace

const Base64EncodedImageURL::Bytes* Base64EncodedImageURL::bytes() const {
    return std::visit(
        [](const auto& payload) -> const Bytes* {
            // The test is on the payload's type because four alternatives are Bytes, and
            // std::get_if by type does not compile for a repeated type.
            if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, Bytes>)
                return &payload;
            else
                return nullptr;
        },
        storage_);
}

std::string Base64EncodedImageURL::dataURL() const {
    const Format& format = formats[storage_.index()];
    // Either svgText() or bytes() is non-null, so the dereference is reached only for the byte
    // formats.
    const Bytes encoded =
        svgText() ? Bytes(std::vector<std::uint8_t>(svgText()->begin(), svgText()->end())) : *bytes();
    return prefix(format) + encoded.base64EncodedString();
}

// Matching is case-sensitive. Once a prefix matches, the format is settled: a bad payload throws
// and no later format is tried.
Base64EncodedImageURL Base64EncodedImageURL::parse(std::string_view text,
                                                   const platform::coding::Decoder& decoder) {
    for (std::size_t index = 0; index < formats.size(); ++index) {
        const std::string formatPrefix = prefix(formats[index]);
        if (!text.starts_with(formatPrefix))
            continue;
        auto decoded = Bytes::fromBase64(removingPrefix(text, formatPrefix));
        if (!decoded) {
            throw decoder.dataCorrupted("Failed to decode base64 " + std::string(formats[index].caseName) +
                                        " data URL");
        }
        // The case numbers are positions in the format table; the loop bound leaves only 4, webp,
        // for the default.
        switch (index) {
        case 0:
            // Repairing invalid UTF-8 changes the text, so such an SVG writes back different
            // Base64 from what was read.
            return svg(platform::replacingInvalidUTF8(std::string_view(
                reinterpret_cast<const char*>(decoded->bytes.data()), decoded->bytes.size())));
        case 1:
            return png(std::move(*decoded));
        case 2:
            return jpeg(std::move(*decoded));
        case 3:
            return gif(std::move(*decoded));
        default:
            return webp(std::move(*decoded));
        }
    }
    // Cutting at the first comma keeps the payload out of the message:
    // "data:image/bmp;base64,Qk0=" reports "data:image/bmp;base64". Without a comma, find gives
    // npos and the whole text is reported.
    const std::string_view found = text.substr(0, text.find(','));
    throw decoder.dataCorrupted("Unsupported or missing image format in data URL. Found prefix: \"" +
                                std::string(found) + "\"");
}

std::string Base64EncodedImageURL::description() const {
    const std::string_view name = formats[storage_.index()].caseName;
    if (const auto* text = svgText())
        return std::string(name) + "(" + platform::quotedString(*text) + ")";
    return std::string(name) + "(" + std::to_string(bytes()->bytes.size()) + " bytes)";
}

std::size_t Base64EncodedImageURL::hashValue() const {
    platform::Hasher hasher;
    // Feeding the position first makes a png and a gif with identical bytes hash different input,
    // in line with == treating them as different.
    hasher.combineWord(storage_.index());
    if (const auto* text = svgText())
        hasher.combine(*text);
    else
        hasher.combine(bytes()->bytes);
    return hasher.finalize();
}

std::string ResilientBase64EncodedImageURL::codedText() const {
    if (const auto* i = image())
        return i->dataURL();
    if (const auto* url = remoteURL())
        return url->absoluteString();
    // With the other two cases ruled out, the variant holds Unknown, so the pointer is not null.
    return unknownText()->text;
}

std::string ResilientBase64EncodedImageURL::description() const {
    if (const auto* i = image())
        return i->description();
    return codedText();
}

std::string ResilientBase64EncodedImageURL::debugDescription() const {
    if (const auto* i = image())
        return "ResilientBase64EncodedImageURL.encoded(" + i->description() + ")";
    if (const auto* url = remoteURL())
        return "ResilientBase64EncodedImageURL.remote(" + url->absoluteString() + ")";
    return "ResilientBase64EncodedImageURL.unknown(" + unknownText()->text + ", " +
           unknownText()->error.swiftDescription() + ")";
}

bool operator==(const ResilientBase64EncodedImageURL& a, const ResilientBase64EncodedImageURL& b) {
    if (a.image() && b.image())
        return *a.image() == *b.image();
    if (a.remoteURL() && b.remoteURL())
        return *a.remoteURL() == *b.remoteURL();
    if (a.unknownText() && b.unknownText())
        return a.unknownText()->text == b.unknownText()->text;
    return false;
}

std::size_t ResilientBase64EncodedImageURL::hashValue() const {
    if (const auto* i = image())
        return i->hashValue();
    if (const auto* url = remoteURL())
        return url->hashValue();
    return platform::hashValue(unknownText()->text);
}

} // namespace vtr

namespace platform::coding {

void Coding<vtr::Base64EncodedImageURL>::encode(const vtr::Base64EncodedImageURL& value, Encoder& encoder) {
    encoder.singleValueContainer().encode(value.dataURL());
}

vtr::Base64EncodedImageURL Coding<vtr::Base64EncodedImageURL>::decode(const Decoder& decoder) {
    const auto text = decoder.singleValueContainer().decode<std::string>();
    return vtr::Base64EncodedImageURL::parse(text, decoder);
}

void Coding<vtr::ResilientBase64EncodedImageURL>::encode(const vtr::ResilientBase64EncodedImageURL& value,
                                                         Encoder& encoder) {
    encoder.singleValueContainer().encode(value.codedText());
}

vtr::ResilientBase64EncodedImageURL
Coding<vtr::ResilientBase64EncodedImageURL>::decode(const Decoder& decoder) {
    // This read stands outside the try, so a value that is not a text still fails the decode; only
    // the content of a text is treated leniently.
    auto text = decoder.singleValueContainer().decode<std::string>();
    try {
        // The parser gets only a view, which leaves the text intact for the fallbacks below.
        return vtr::ResilientBase64EncodedImageURL::encoded(vtr::Base64EncodedImageURL::parse(text, decoder));
    } catch (const DecodingError& error) {
        if (const auto url = platform::URL::fromString(text)) {
            std::string scheme = url->scheme();
            std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (scheme == "https")
                return vtr::ResilientBase64EncodedImageURL::remote(*url);
        }
        // An http URL ends here, as does a data URL with a broken payload, since its scheme is not
        // https. The error kept is the one from the data-URL attempt.
        return vtr::ResilientBase64EncodedImageURL::unknown(std::move(text), error);
    }
}

} // namespace platform::coding
