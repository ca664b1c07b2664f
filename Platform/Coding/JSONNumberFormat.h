#pragma once

#include <string>

namespace platform::coding {

/// Appends a finite double as JSON text the way the platform's JSON encoder prints it: the
/// shortest digits that read back to the same value; plain decimal notation from 1e-4 up to
/// 2^53, exponential notation ("1e+16", "1.5e-05") outside that; an integral value without
/// ".0".
void appendJSONNumber(std::string& out, double value);

} // namespace platform::coding
