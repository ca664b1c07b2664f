/*
 * Supplies the parts of the dictionary coding that need no template parameters: the text form of
 * one JSON value and the two errors.
 */
#include "CodableToolbelt/JSONEncodedDictionary.h"

#include "Platform/Coding/JSONNumberFormat.h"

namespace vtr::detail {

std::optional<std::string> jsonEntryText(const JSONValue& value) {
    if (const auto* text = value.asString())
        return *text;
    if (const auto* integer = value.asInteger())
        return std::to_string(*integer);
    if (const auto* number = value.asDouble()) {
        std::string text;
        platform::coding::appendJSONNumber(text, *number);
        return text;
    }
    if (const auto* boolean = value.asBoolean())
        return *boolean ? "true" : "false";
    // No text makes mapFromJSONObject skip the entry: {"a":5,"b":null} read with text values keeps
    // only "a" as "5".
    return std::nullopt;
}

// Called before the second entry is set, so neither value silently replaces the other.
void throwDuplicateKeyText(const std::string& keyText, const platform::coding::Encoder& encoder) {
    throw platform::coding::EncodingError::invalidValue(
        keyText,
        {encoder.codingPath(), "Two keys of the dictionary have the text form '" + keyText + "'.", {}});
}

void throwExpectedJSONObject(const platform::coding::Decoder& decoder) {
    throw decoder.dataCorrupted("Expected dictionary to decode JSON object.");
}

} // namespace vtr::detail
