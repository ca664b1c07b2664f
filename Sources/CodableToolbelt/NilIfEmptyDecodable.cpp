/*
 * Decides whether a UTF-8 text is blank by walking its code points until one is not white space.
 */
#include "CodableToolbelt/NilIfEmptyDecodable.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vtr {

bool isEmpty(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT advances i and yields a negative c for ill-formed bytes, which count as content.
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

} // namespace vtr
