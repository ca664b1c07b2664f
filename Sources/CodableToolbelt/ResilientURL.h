#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/FormatStyleParseError.h"
#include "Platform/Foundation/URL.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace vtr {

/// A URL field that keeps its text when the text is not a usable URL: `valid` (a URL with a
/// scheme and a host, or any "tel:" or "sms:" URL) or `invalid` (the text as read and why the
/// strict parse refused it). Decoding never fails on the content of a text, and encoding writes
/// an invalid text back unchanged.
class ResilientURL {
public:
    /// Why a text is no URL with a scheme and a host.
    using ParseError = platform::FormatStyleParseError;

    struct Invalid {
        std::string text;
        ParseError error;
    };

    /// `init(string:)`: never fails.
    explicit ResilientURL(std::string_view text);
    ResilientURL(const char* text) : ResilientURL(std::string_view(text)) {}
    static ResilientURL valid(platform::URL url) { return ResilientURL(Storage(std::move(url))); }

    bool isValid() const { return storage_.index() == 0; }
    const platform::URL* url() const { return std::get_if<0>(&storage_); }
    const Invalid* invalid() const { return std::get_if<1>(&storage_); }

    /// `valid`: the URL's text; `invalid`: the text as read.
    std::string description() const;
    /// "ResilientURL.valid(<url>)" or "ResilientURL.invalid(<text>, <error>)".
    std::string debugDescription() const;

    /// Two invalid values compare their texts only; valid never equals invalid.
    friend bool operator==(const ResilientURL& a, const ResilientURL& b);
    /// The URL's or the text's hash, no case number: agrees with ==.
    std::size_t hashValue() const;

private:
    using Storage = std::variant<platform::URL, Invalid>;
    explicit ResilientURL(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

} // namespace vtr

template <>
struct platform::coding::Coding<vtr::ResilientURL> {
    static void encode(const vtr::ResilientURL& value, Encoder& encoder);
    static vtr::ResilientURL decode(const Decoder& decoder);
};
