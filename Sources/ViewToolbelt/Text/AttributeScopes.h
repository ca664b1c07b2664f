#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/AttributedString.h"

#include <set>
#include <string>
#include <string_view>

namespace vtr {

/// The attributes a scope knows, by name: what attributed-string coding writes and reads and what
/// the markdown reader takes from inline attribute blocks. Values are strings.
struct AttributeScope {
    std::set<std::string, std::less<>> attributeNames;
    bool contains(std::string_view name) const { return attributeNames.contains(name); }
};

namespace AttributeScopes {

/// The highlight attribute: a string identifier, named "highlightID" in code and in markdown.
struct HighlightAttributes {
    struct HighlightIDAttribute {
        static constexpr std::string_view name = "highlightID";
    };
    static const AttributeScope& scope();
};

/// The platform's standard scopes together with the highlight attribute. The platform scopes name
/// no string attributes in this build, so the union holds "highlightID".
struct All {
    static const AttributeScope& scope();
};

} // namespace AttributeScopes

/// Reads markdown's inline attribute blocks, `^[text](name: "value", ...)`: the text of a block
/// gets each named attribute of `scope` whose value is a string; other attributes are ignored.
/// Blocks nest (an inner block adds to the outer one's attributes). The attribute list is JSON5
/// (keys bare or quoted, strings in single or double quotes), with or without its braces. A
/// backslash before punctuation makes it plain; a block that does not parse, or that is not
/// closed, stays as plain text. Other markdown syntax is kept as text.
platform::AttributedString attributedStringFromMarkdown(std::string_view markdown,
                                                        const AttributeScope& scope);

/// Codes an attributed string as a list alternating each run's text and an object of the run's
/// attributes that `scope` knows: ["plain ", {}, "marked", {"highlightID": "x"}]. Reading drops
/// attributes the scope does not know; an attribute it knows must be a string (type mismatch
/// otherwise), and a list of odd length or with entries of the wrong kind fails to decode.
void encodeAttributedString(const platform::AttributedString& text, platform::coding::Encoder& encoder,
                            const AttributeScope& scope);
platform::AttributedString decodeAttributedString(const platform::coding::Decoder& decoder,
                                                  const AttributeScope& scope);

/// An attributed string coded with the attributes of `Scope` (AttributeScopes::All, ...).
template <typename Scope>
struct ScopedAttributedString {
    platform::AttributedString value;
    friend bool operator==(const ScopedAttributedString&, const ScopedAttributedString&) = default;

    void encode(platform::coding::Encoder& encoder) const {
        encodeAttributedString(value, encoder, Scope::scope());
    }
    static ScopedAttributedString decode(const platform::coding::Decoder& decoder) {
        return {decodeAttributedString(decoder, Scope::scope())};
    }
};

} // namespace vtr
