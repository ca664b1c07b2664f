/*
 * Nests a JSON value in a document as text, and turns unreadable input into a reported absence.
 */
#include "CodableToolbelt/JSONString.h"

#include "CodableToolbelt/OnDecodeError.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TypeName.h"

namespace platform::coding {

void Coding<vtr::JSONString>::encode(const vtr::JSONString& value, Encoder& encoder) {
    if (!value.wrappedValue)
        return;
    auto container = encoder.singleValueContainer();
    container.encode(value.wrappedValue->encoded(JSONEncoder()));
}

vtr::JSONString Coding<vtr::JSONString>::decode(const Decoder& decoder) {
    const auto container = decoder.singleValueContainer();
    // Testing for null first keeps an ordinary absent value from being reported as an error.
    if (container.decodeNil())
        return {};
    try {
        return {vtr::JSONValue::parsing(container.decode<std::string>(), JSONDecoder())};
    } catch (const platform::Error&) {
        // The report has to be made inside the handler, where std::current_exception() still
        // refers to the caught error.
        vtr::reportDecodeError(decoder, platform::typeName<vtr::JSONString>(), std::current_exception());
        return {};
    }
}

} // namespace platform::coding
