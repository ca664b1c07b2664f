#pragma once

#include <string>
#include <string_view>

namespace platform::statsig {

/// The lowercase hex SHA-256 digest of `bytes`: 64 characters.
std::string sha256Hex(std::string_view bytes);

} // namespace platform::statsig
