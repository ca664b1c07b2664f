#pragma once

#include <cstdint>
#include <cstring>

/// Text examined eight bytes at a time. Each test returns a word whose high bits mark the bytes
/// that match; a byte above a true match may be marked as well, never one without, so a result
/// other than zero means "look at these bytes one by one".
namespace platform::bytewords {

using Word = std::uint64_t;
inline constexpr Word ones = 0x0101010101010101, highs = 0x8080808080808080;

inline Word load(const void* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

/// Bytes of 0x80 and above.
constexpr Word nonASCII(Word word) {
    return word & highs;
}

/// Bytes below `bound`, which is at most 0x80.
constexpr Word below(Word word, unsigned char bound) {
    return (word - bound * ones) & ~word & highs;
}

constexpr Word equalTo(Word word, unsigned char byte) {
    return below(word ^ (byte * ones), 1);
}

} // namespace platform::bytewords
