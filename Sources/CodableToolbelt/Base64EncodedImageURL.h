#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/URL.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace vtr {

/// One image of one of five kinds coded as its data URL: "data:image/", the media subtype,
/// ";base64,", then the image's bytes in Base64. Cases in this order (hashing feeds the
/// position): svg (the document's text), png, jpeg, gif, webp (the file's bytes).
class Base64EncodedImageURL {
public:
    using Bytes = platform::coding::Data;
    enum class Case : std::size_t { svg, png, jpeg, gif, webp };

    static Base64EncodedImageURL svg(std::string text) {
        return Base64EncodedImageURL(Storage(std::in_place_index<0>, std::move(text)));
    }
    static Base64EncodedImageURL png(Bytes bytes) {
        return Base64EncodedImageURL(Storage(std::in_place_index<1>, std::move(bytes)));
    }
    static Base64EncodedImageURL jpeg(Bytes bytes) {
        return Base64EncodedImageURL(Storage(std::in_place_index<2>, std::move(bytes)));
    }
    static Base64EncodedImageURL gif(Bytes bytes) {
        return Base64EncodedImageURL(Storage(std::in_place_index<3>, std::move(bytes)));
    }
    static Base64EncodedImageURL webp(Bytes bytes) {
        return Base64EncodedImageURL(Storage(std::in_place_index<4>, std::move(bytes)));
    }

    Case kind() const { return static_cast<Case>(storage_.index()); }
    /// The SVG text of `svg`, else nullptr.
    const std::string* svgText() const { return std::get_if<0>(&storage_); }
    /// The file's bytes of the other cases, else nullptr.
    const Bytes* bytes() const;

    /// The data URL.
    std::string dataURL() const;
    /// The image read from a data URL, or the dataCorrupted error made at `decoder` for a text
    /// with none of the five prefixes or with a payload that is not Base64. SVG bytes that are
    /// not UTF-8 are repaired with U+FFFD.
    static Base64EncodedImageURL parse(std::string_view text, const platform::coding::Decoder& decoder);

    /// The case name and payload: svg("<text, escaped>"), png(2048 bytes).
    std::string description() const;

    friend bool operator==(const Base64EncodedImageURL&, const Base64EncodedImageURL&) = default;
    /// The case position, then the payload.
    std::size_t hashValue() const;

private:
    using Storage = std::variant<std::string, Bytes, Bytes, Bytes, Bytes>;
    explicit Base64EncodedImageURL(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

/// An image field that never fails on the content of its text: `encoded` (a data URL of the five
/// kinds), `remote` (an https URL) or `unknown` (the text as read and the data-URL error it gave).
/// Every case writes back its text: an unknown text unchanged.
class ResilientBase64EncodedImageURL {
public:
    struct Unknown {
        std::string text;
        platform::coding::DecodingError error;
    };

    static ResilientBase64EncodedImageURL encoded(Base64EncodedImageURL image) {
        return ResilientBase64EncodedImageURL(Storage(std::move(image)));
    }
    static ResilientBase64EncodedImageURL remote(platform::URL url) {
        return ResilientBase64EncodedImageURL(Storage(std::move(url)));
    }
    static ResilientBase64EncodedImageURL unknown(std::string text, platform::coding::DecodingError error) {
        return ResilientBase64EncodedImageURL(Storage(Unknown{std::move(text), std::move(error)}));
    }

    const Base64EncodedImageURL* image() const { return std::get_if<0>(&storage_); }
    const platform::URL* remoteURL() const { return std::get_if<1>(&storage_); }
    const Unknown* unknownText() const { return std::get_if<2>(&storage_); }

    /// The text this value codes as: the data URL, the URL's absolute string, the text as read.
    std::string codedText() const;
    /// The image's description, the URL's absolute string, or the text as read.
    std::string description() const;
    std::string debugDescription() const;

    /// Unknown values compare their texts only; values of different cases never compare equal.
    friend bool operator==(const ResilientBase64EncodedImageURL& a, const ResilientBase64EncodedImageURL& b);
    /// The payload's hash alone, no case number: agrees with ==.
    std::size_t hashValue() const;

private:
    using Storage = std::variant<Base64EncodedImageURL, platform::URL, Unknown>;
    explicit ResilientBase64EncodedImageURL(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

} // namespace vtr

template <>
struct platform::coding::Coding<vtr::Base64EncodedImageURL> {
    static void encode(const vtr::Base64EncodedImageURL& value, Encoder& encoder);
    static vtr::Base64EncodedImageURL decode(const Decoder& decoder);
};

template <>
struct platform::coding::Coding<vtr::ResilientBase64EncodedImageURL> {
    static void encode(const vtr::ResilientBase64EncodedImageURL& value, Encoder& encoder);
    static vtr::ResilientBase64EncodedImageURL decode(const Decoder& decoder);
};
