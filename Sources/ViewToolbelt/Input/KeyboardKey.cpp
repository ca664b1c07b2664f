/*
 * Accepts exactly the codes the enumeration declares; a new enumerator needs its own case here, or
 * its code yields none.
 */
#include "ViewToolbelt/Input/KeyboardKey.h"

namespace vtr {

std::optional<KeyboardKey> keyboardKey(std::uint64_t rawValue) {
    switch (rawValue) {
    case 36:
    case 48:
    case 49:
    case 51:
    case 53:
    case 115:
    case 119:
    case 123:
    case 124:
    case 125:
    case 126:
        return static_cast<KeyboardKey>(rawValue);
    default:
        return std::nullopt;
    }
}

} // namespace vtr
