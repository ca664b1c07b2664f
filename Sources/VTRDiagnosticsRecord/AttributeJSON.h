#pragma once

#include "VTRLogging/Attributes.h"

#include "Platform/Coding/Value.h"

#include <map>
#include <string>

namespace vtr {

/// One attribute value as the coding layer encodes it; a value that cannot be encoded is its
/// description.
platform::coding::Value attributeJSON(const AttributeValue& value);

/// The attributes as JSON values, absent optionals left out.
std::map<std::string, platform::coding::Value> attributesJSON(const Attributes& attributes);

} // namespace vtr
