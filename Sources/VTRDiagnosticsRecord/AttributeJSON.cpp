/*
 * Turns log attributes into coding values one at a time, so that a value whose encoding throws is
 * replaced by its description and the remaining entries are unaffected.
 */
#include "VTRDiagnosticsRecord/AttributeJSON.h"

#include "Platform/Coding/ValueCoding.h"

namespace vtr {

platform::coding::Value attributeJSON(const AttributeValue& value) {
    try {
        return platform::coding::encodeToValue(value);
    } catch (...) {
        return value.description();
    }
}

std::map<std::string, platform::coding::Value> attributesJSON(const Attributes& attributes) {
    std::map<std::string, platform::coding::Value> json;
    for (const auto& [key, value] : attributes)
        if (!value.isAbsent())
            json.emplace(key, attributeJSON(value));
    return json;
}

} // namespace vtr
