#include "CoreToolbelt/StringHelpers.h"

#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vtr {

namespace {

bool isASCII(unsigned char c) {
    return c < 0x80;
}

/// Hands `visit` the byte offset of each character boundary of `text` after 0, in order, until it
/// answers false. Each thread keeps one break iterator, opened on first use. False when ICU cannot
/// walk the text; the caller then counts every byte as a character.
template <typename Visit>
bool visitCharacterBoundaries(std::string_view text, Visit visit) {
    struct Closer {
        void operator()(UBreakIterator* b) const { ubrk_close(b); }
    };
    thread_local std::unique_ptr<UBreakIterator, Closer> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) {
            iterator.reset();
            return false;
        }
    }
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    bool walked = false;
    if (ut && U_SUCCESS(status)) {
        ubrk_setUText(iterator.get(), ut, &status);
        walked = U_SUCCESS(status);
        if (walked) {
            ubrk_first(iterator.get());
            for (int32_t b = ubrk_next(iterator.get()); b != UBRK_DONE && visit(static_cast<std::size_t>(b));
                 b = ubrk_next(iterator.get())) {
            }
        }
    }
    if (ut)
        utext_close(ut);
    return walked;
}

/// Byte offsets of the character boundaries of `text`, 0 and text.size() included.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries{0};
    const bool walked = visitCharacterBoundaries(text, [&](std::size_t boundary) {
        boundaries.push_back(boundary);
        return true;
    });
    if (!walked || boundaries.back() != text.size()) {
        // ICU unavailable: fall back to one character per byte.
        boundaries.clear();
        for (std::size_t i = 0; i <= text.size(); ++i)
            boundaries.push_back(i);
    }
    return boundaries;
}

icu::UnicodeString canonical(std::string_view character) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
    if (U_FAILURE(status))
        return text;
    auto normalized = nfc->normalize(text, status);
    return U_SUCCESS(status) ? normalized : text;
}

/// The byte length of the receiver's first N characters, N being the prefix's character count,
/// when those characters equal the prefix's one by one; nothing otherwise.
std::optional<std::size_t> matchedPrefixLength(std::string_view text, std::string_view prefix) {
    if (prefix.empty())
        return 0;
    bool asciiPrefix = true;
    for (char c : prefix)
        asciiPrefix = asciiPrefix && isASCII(static_cast<unsigned char>(c));
    if (asciiPrefix) {
        // ASCII characters are single bytes, except "\r\n", which is one character.
        auto [inPrefix, inText] = std::mismatch(prefix.begin(), prefix.end(), text.begin(), text.end());
        if (inPrefix != prefix.end()) {
            // A non-ASCII character may still be canonically equivalent to an ASCII one (the
            // Kelvin sign is "K"): decide below.
            if (inText == text.end() || isASCII(static_cast<unsigned char>(*inText)))
                return std::nullopt;
        } else {
            if (text.size() == prefix.size())
                return prefix.size();
            unsigned char next = static_cast<unsigned char>(text[prefix.size()]);
            if (isASCII(next))
                return prefix.back() == '\r' && next == '\n' ? std::nullopt : std::optional(prefix.size());
            // A combining mark may extend the last character: decide below.
        }
    }
    auto textBounds = characterBoundaries(text);
    auto prefixBounds = characterBoundaries(prefix);
    std::size_t count = prefixBounds.size() - 1;
    if (textBounds.size() - 1 < count)
        return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        auto a = text.substr(textBounds[i], textBounds[i + 1] - textBounds[i]);
        auto b = prefix.substr(prefixBounds[i], prefixBounds[i + 1] - prefixBounds[i]);
        if (a != b && canonical(a) != canonical(b))
            return std::nullopt;
    }
    return textBounds[count];
}

} // namespace

std::string removingPrefix(std::string_view text, std::string_view prefix) {
    auto length = matchedPrefixLength(text, prefix);
    return std::string(length ? text.substr(*length) : text);
}

std::string removingPrefixes(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    std::string_view remainder = text;
    for (auto prefix : prefixes)
        if (auto length = matchedPrefixLength(remainder, prefix))
            remainder.remove_prefix(*length);
    return std::string(remainder);
}

bool isBlank(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0 || !u_isUWhiteSpace(scalar))
            return false;
    }
    return true;
}

std::string_view trimmingWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 scalar;
        U8_NEXT(bytes, next, length, scalar);
        if (scalar < 0 || !u_isUWhiteSpace(scalar))
            break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 scalar;
        U8_PREV(bytes, start, previous, scalar);
        if (scalar < 0 || !u_isUWhiteSpace(scalar))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::size_t characterCount(std::string_view text) {
    bool ascii = true;
    std::size_t crlf = 0;
    for (std::size_t i = 0; i < text.size() && ascii; ++i) {
        ascii = isASCII(static_cast<unsigned char>(text[i]));
        crlf += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 1 : 0;
    }
    if (ascii)
        return text.size() - crlf;
    return characterBoundaries(text).size() - 1;
}

std::size_t characterPrefixLength(std::string_view text, std::size_t count) {
    if (count >= text.size())
        return text.size(); // a character is at least one byte
    if (count == 0)
        return 0;
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return isASCII(static_cast<unsigned char>(c)); }) &&
        text.find('\r') == std::string_view::npos)
        return count;
    std::size_t length = text.size();
    std::size_t seen = 0;
    const bool walked = visitCharacterBoundaries(text, [&](std::size_t boundary) {
        if (++seen < count)
            return true;
        length = boundary;
        return false;
    });
    return walked ? length : count;
}

std::string redacted(std::string_view text) {
    std::size_t count = characterCount(text);
    if (count < 16)
        return std::string(count, '*');
    return "<redacted string of length " + std::to_string(count) + ">";
}

} // namespace vtr
