/*
 * Turns markdown with inline attribute blocks into attributed runs, and writes and reads
 * attributed strings as a flat list of text and attribute entries. Parsing has two layers: one
 * reader pairs the brackets up front and walks the text recursively, and a second, forward-only
 * cursor reads the list in parentheses behind a bracket pair. When a list does not parse, the
 * outer reader has not moved yet, so it goes on with the caret as ordinary text. The scope filters
 * names wherever attributes are taken in or written out, and names outside it are dropped
 * silently.
 */
#include "ViewToolbelt/Text/AttributeScopes.h"

#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace vtr {

using platform::AttributedString;
using Attributes = AttributedString::Attributes;

const AttributeScope& AttributeScopes::HighlightAttributes::scope() {
    static const AttributeScope scope{{std::string(HighlightIDAttribute::name)}};
    return scope;
}

// The static is built on the first call, so copying the other scope does not depend on the
// initialization order of translation units.
const AttributeScope& AttributeScopes::All::scope() {
    static const AttributeScope scope = HighlightAttributes::scope();
    return scope;
}

namespace {

// The cast matters for bytes of 0x80 and up: where char is signed they would be negative, which
// std::ispunct does not accept.
bool isPunctuation(char c) {
    return std::ispunct(static_cast<unsigned char>(c)) != 0;
}

// Expects a scalar that is no surrogate; readString rejects lone ones first. Shifts bind tighter
// than "|": 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUTF8(std::string& out, std::uint32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | scalar >> 6);
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | scalar >> 12);
        out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | scalar >> 18);
        out += static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

// A cursor over the JSON5 attribute list of one block. Every read returns false on text it does
// not accept, and the block then stays plain text.
class AttributeListReader {
public:
    AttributeListReader(std::string_view text, std::size_t position) : text_(text), at_(position) {}

    // The list up to and including the block's ")"; a value that is no string reads as none.
    std::optional<std::map<std::string, std::optional<std::string>>> read() {
        std::map<std::string, std::optional<std::string>> attributes;
        skipSpace();
        // Remembered because it decides which character ends the entries; the ")" is needed after
        // a "}" as well.
        const bool braced = take('{');
        skipSpace();
        // Tested again after each comma, so an empty list and a trailing comma are both accepted.
        // It is also true at the end of the text, where the take(')') below then fails.
        while (!atListEnd(braced)) {
            std::string key;
            if (!readKey(key))
                return std::nullopt;
            skipSpace();
            if (!take(':'))
                return std::nullopt;
            skipSpace();
            std::optional<std::string> value;
            if (!readValue(value))
                return std::nullopt;
            // A repeated key keeps its last value. If that one is not a string, the entry becomes
            // none and the earlier string is lost too.
            attributes[key] = std::move(value);
            skipSpace();
            // Without a comma the list has to close here, so two entries separated only by a space
            // fail at the closing character.
            if (!take(','))
                break;
            skipSpace();
        }
        if (braced && !take('}'))
            return std::nullopt;
        skipSpace();
        if (!take(')'))
            return std::nullopt;
        return attributes;
    }

    std::size_t position() const { return at_; }

private:
    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    bool take(char c) {
        if (peek() != c || atEnd())
            return false;
        ++at_;
        return true;
    }
    void skipSpace() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
    }
    bool atListEnd(bool braced) const { return atEnd() || peek() == (braced ? '}' : ')'); }

    static bool isIdentifierCharacter(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    }

    // A bare key must be non-empty and must not start with a digit; a quoted key may be any
    // string, even an empty one.
    bool readKey(std::string& key) {
        if (peek() == '"' || peek() == '\'')
            return readString(key);
        const std::size_t start = at_;
        while (!atEnd() && isIdentifierCharacter(text_[at_]))
            ++at_;
        key = std::string(text_.substr(start, at_ - start));
        return !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0]));
    }

    // Reads exactly four hex digits, each shifting the earlier ones up by four bits: "00e9" goes
    // 0, 0, 0xE, 0xE9. The cursor is not restored on failure, which is fine because the whole list
    // is then given up.
    bool readHexScalar(std::uint32_t& scalar) {
        if (at_ + 4 > text_.size())
            return false;
        scalar = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            scalar = scalar << 4 |
                     static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                    ? c - '0'
                                                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        }
        return true;
    }

    // The cursor must be on the opening quote. Only the same quote character ends the string, so
    // the other kind may appear inside unescaped; reaching the end of the text first is a failure.
    bool readString(std::string& out) {
        const char quote = text_[at_++];
        while (!atEnd()) {
            const char c = text_[at_++];
            if (c == quote)
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd())
                return false;
            const char escaped = text_[at_++];
            switch (escaped) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                std::uint32_t scalar;
                if (!readHexScalar(scalar))
                    return false;
                // A high surrogate counts only with a low one escaped right behind it. For D83D
                // and DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (scalar >= 0xD800 && scalar < 0xDC00) {
                    std::uint32_t low;
                    if (!take('\\') || !take('u') || !readHexScalar(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
                } else if (scalar >= 0xDC00 && scalar < 0xE000) {
                    return false;
                }
                appendUTF8(out, scalar);
                break;
            }
            default:
                out += escaped; // \" \' \\ \/ and JSON5's other identity escapes
            }
        }
        return false;
    }

    // Skips a nested object or array, strings inside included.
    bool skipNested() {
        // Braces and square brackets share one counter. The cursor starts on the opening
        // character, so the first step makes it 1: "{a: [1]}" runs through 1, 2, 1, 0 and stops
        // just past the last brace.
        int depth = 0;
        while (!atEnd()) {
            const char c = peek();
            if (c == '"' || c == '\'') {
                std::string ignored;
                if (!readString(ignored))
                    return false;
                continue;
            }
            ++at_;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }

    // The result and the value say different things: false means malformed text, which gives up
    // the list, while true with no value means a well-formed value that is not a string.
    bool readValue(std::optional<std::string>& value) {
        const char c = peek();
        if (c == '"' || c == '\'') {
            std::string text;
            if (!readString(text))
                return false;
            value = std::move(text);
            return true;
        }
        value.reset();
        if (c == '{' || c == '[')
            return skipNested();
        // A number or a bare word (true, false, null, Infinity, ...).
        const std::size_t start = at_;
        while (!atEnd() && (isIdentifierCharacter(text_[at_]) || text_[at_] == '.' || text_[at_] == '+' ||
                            text_[at_] == '-'))
            ++at_;
        // No character consumed means the value is missing, as in "a: ,".
        return at_ > start;
    }

    std::string_view text_;
    std::size_t at_;
};

// The longest attribute list read, and the deepest nesting of blocks: beyond them a block stays
// plain text, so that no input costs more than linear time or deep recursion.
constexpr std::size_t maximumAttributeListLength = 4096;
constexpr int maximumBlockDepth = 32;

// Offsets count from the start of the whole markdown text, not from the enclosing block, so read()
// can use them directly at every depth.
struct Block {
    std::size_t innerStart, innerEnd;
    Attributes attributes;
    std::size_t end; // just past the ")"
};

class InlineReader {
public:
    // An entry of matches_ is npos unless its index holds a "[" that gets closed. In "a[b[c]d]"
    // entry 3 becomes 5 and entry 1 becomes 7. The text and the scope are only referred to, so
    // both must outlive the reader.
    InlineReader(std::string_view text, const AttributeScope& scope) : text_(text), scope_(scope) {
        // Each "[" with its matching "]", found in one pass; escaped brackets are text.
        matches_.assign(text.size(), npos);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '[') {
                open.push_back(i);
            } else if (text[i] == ']' && !open.empty()) {
                matches_[open.back()] = i;
                open.pop_back();
            }
        }
    }

    // Appends the range to `out` in order, with `attributes` on its plain text. When a block is
    // refused only its "^" is consumed, so blocks nested inside its text are still found.
    void read(std::size_t begin, std::size_t end, const Attributes& attributes, int depth,
              AttributedString& out) {
        std::string plain;
        for (std::size_t i = begin; i < end;) {
            if (text_[i] == '\\' && i + 1 < end && isPunctuation(text_[i + 1])) {
                plain += text_[i + 1];
                i += 2;
                continue;
            }
            if (text_[i] == '^' && i + 1 < end && text_[i + 1] == '[' && depth < maximumBlockDepth) {
                if (auto block = readBlock(i, end)) {
                    // Text gathered so far belongs before the block and carries the outer
                    // attributes, so it has to go out before the recursion. The clear() gives the
                    // moved-from string a known state again.
                    out.append(std::move(plain), attributes);
                    plain.clear();
                    Attributes inner = attributes;
                    for (auto& [name, value] : block->attributes)
                        inner[name] = value;
                    // The inner map starts as a copy of the outer one and overrides equal names:
                    // with 'x' outside and 'y' inside for the same name, the inner text gets 'y'.
                    read(block->innerStart, block->innerEnd, inner, depth + 1, out);
                    i = block->end;
                    continue;
                }
            }
            plain += text_[i++];
        }
        out.append(std::move(plain), attributes);
    }

private:
    static constexpr std::size_t npos = std::string_view::npos;

    // The block whose "^[" is at `start`, within [start, end); none when it is malformed.
    std::optional<Block> readBlock(std::size_t start, std::size_t end) const {
        // The pairs were found over the whole text, so the "(" must still be checked against the
        // end of the current range.
        const std::size_t close = matches_[start + 1];
        if (close == npos || close + 1 >= end || text_[close + 1] != '(')
            return std::nullopt;
        const std::size_t listEnd = std::min(end, close + 2 + maximumAttributeListLength);
        // The view is cut only at its end, which keeps offsets absolute and lets reader.position()
        // serve as the block's end. The closing ")" must fall within the length limit too.
        AttributeListReader reader(text_.substr(0, listEnd), close + 2);
        const auto list = reader.read();
        if (!list)
            return std::nullopt;
        Block block{start + 2, close, {}, reader.position()};
        for (const auto& [name, value] : *list)
            if (value && scope_.contains(name))
                block.attributes[name] = *value;
        return block;
    }

    std::string_view text_;
    const AttributeScope& scope_;
    std::vector<std::size_t> matches_;
};

} // namespace

AttributedString attributedStringFromMarkdown(std::string_view markdown, const AttributeScope& scope) {
    AttributedString result;
    InlineReader(markdown, scope).read(0, markdown.size(), {}, 0, result);
    return result;
}

// Each run's text is cut out by summing the run lengths: lengths 6 and 4 give the pieces at 0 and
// 6. The attributes are written even when empty, because decoding expects strict pairs.
void encodeAttributedString(const AttributedString& text, platform::coding::Encoder& encoder,
                            const AttributeScope& scope) {
    auto container = encoder.unkeyedContainer();
    std::size_t offset = 0;
    for (const auto& run : text.runs()) {
        container.encode(text.characters().substr(offset, run.length));
        offset += run.length;
        Attributes known;
        for (const auto& [name, value] : run.attributes)
            if (scope.contains(name))
                known.emplace(name, value);
        container.encode(known);
    }
}

AttributedString decodeAttributedString(const platform::coding::Decoder& decoder,
                                        const AttributeScope& scope) {
    auto container = decoder.unkeyedContainer();
    AttributedString result;
    while (!container.isAtEnd()) {
        auto characters = container.decode<std::string>();
        if (container.isAtEnd())
            throw decoder.dataCorrupted("Attributed string run has text but no attributes.");
        const auto attributesContainer = container.nestedContainer();
        Attributes attributes;
        // Names are filtered before their values are decoded, so an unknown attribute may hold a
        // value of any type without failing the read.
        for (const auto& name : attributesContainer.allKeys())
            if (scope.contains(name))
                attributes[name] = attributesContainer.decode<std::string>(name);
        result.append(std::move(characters), std::move(attributes));
    }
    return result;
}

} // namespace vtr
