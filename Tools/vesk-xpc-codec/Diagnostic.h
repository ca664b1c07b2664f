#pragma once

#include "Platform/Coding/Value.h"

#include <string>

namespace vtr::codec {

/// The tree of a CBOR document in CBOR diagnostic notation (RFC 8949 section 8), on one line:
/// {"id": 37(h'E621…'), "content": {"echo": {"message": "hi", "count": 3}}}.
std::string diagnosticNotation(const platform::coding::Value& node);

} // namespace vtr::codec
