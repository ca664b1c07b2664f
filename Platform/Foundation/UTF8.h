#pragma once

#include <string>
#include <string_view>

namespace platform {

/// `text` with every invalid UTF-8 sequence (truncated, overlong, surrogate, past U+10FFFF)
/// replaced, byte by byte, with U+FFFD.
std::string replacingInvalidUTF8(std::string_view text);

} // namespace platform
