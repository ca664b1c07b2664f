/*
 * Copies text and replaces the bytes that form no valid UTF-8, testing for one complete sequence
 * at the front of what is left each time.
 */
#include "Platform/Foundation/UTF8.h"

#include <cstdint>

namespace platform {

namespace {

/// The length of the valid sequence at the start of `text`, or 0.
std::size_t validSequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return 1;
    const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size())
        return 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // gives 2, then 0x82, then 0x20AC.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, so it is refused as overlong.
    const bool valid = code >= smallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    return valid ? length : 0;
}

} // namespace

std::string replacingInvalidUTF8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const auto length = validSequenceLength(text);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            // Dropping a single byte keeps a valid character after a broken lead: C3 41 becomes
            // U+FFFD and "A".
            text.remove_prefix(1);
        } else {
            result.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return result;
}

} // namespace platform
