#pragma once

#include "Platform/Foundation/URL.h"

#include <string>
#include <string_view>

namespace vtr {

/// The URL's path with identifier-like segments, and identifier-like runs of letters and digits
/// inside segments, replaced by the placeholders {a}, {b}, ... {z}, {a}, ... in order; empty and
/// blank segments are dropped. Always starts with "/". An identifier is all digits, a UUID, or more
/// than 7 hexadecimal digits. Runs are split at ASCII letters and digits.
std::string pathReplacingIdentifiers(const platform::URL& url);

/// Whether `text` counts as an identifier in a templated path.
bool isPathIdentifier(std::string_view text);

} // namespace vtr
