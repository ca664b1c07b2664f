#pragma once

#include "Platform/Foundation/URL.h"

#include <string>
#include <string_view>

namespace vtr {

/// The URL's path with identifier-like segments, and identifier-like runs of letters, marks and
/// numbers inside segments, replaced by the placeholders {a}, {b}, ... {z}, {a}, ... in order; empty and
/// blank segments are dropped. Always starts with "/". An identifier is all digits, a UUID, or more
/// than 7 hexadecimal digits. "Digits" are every character with a Unicode numeric type (so "٤٢" and
/// "Ⅻ" count), and runs are maximal sequences of Unicode letters, marks and numbers.
std::string pathReplacingIdentifiers(const platform::URL& url);

/// Whether `text` counts as an identifier in a templated path.
bool isPathIdentifier(std::string_view text);

} // namespace vtr
