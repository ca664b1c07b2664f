/*
 * Builds the JSON object of one diagnostics record, appending its keys in a fixed order. `json`
 * leaves the attributes to `encodedAttributes`, which encodes each value under its own handler, so
 * that a failure changes the form of that one entry and the record still goes out.
 */
#include "VTRDiagnosticsRecord/DiagnosticsRecord.h"

#include "Platform/Coding/ValueCoding.h"

namespace vtr {

using platform::coding::Object;
using platform::coding::Value;

Value encodedAttributes(const Attributes& attributes) {
    Object object;
    for (const auto& [key, value] : attributes) {
        if (value.isAbsent())
            continue;
        try {
            // The value is encoded before the append is entered, so a throwing encoder leaves no
            // partial entry and the handler can append the same key.
            object.appendUnchecked(key, platform::coding::encodeToValue(value));
        } catch (...) {
            object.appendUnchecked(key, value.description());
        }
    }
    return Value(std::move(object));
}

Value DiagnosticsRecord::json() const {
    Object object;
    object.appendUnchecked("date", date.iso8601());
    object.appendUnchecked("level", std::string(rawValue(level)));
    object.appendUnchecked("logger", logger);
    object.appendUnchecked("message", message);
    if (error)
        object.appendUnchecked("error", Object{{"description", error->description()},
                                               {"domain", error->domain()},
                                               {"code", static_cast<std::int64_t>(error->code())}});
    // An identity with neither id, for example one that holds just an e-mail, yields no "user" key
    // instead of an empty object.
    if (user && (user->id || user->accountID)) {
        Object identity;
        if (user->id)
            identity.appendUnchecked("id", *user->id);
        if (user->accountID)
            identity.appendUnchecked("account_id", *user->accountID);
        object.appendUnchecked("user", Value(std::move(identity)));
    }
    if (!attributes.empty())
        object.appendUnchecked("attributes", encodedAttributes(attributes));
    object.appendUnchecked("file", sourceLocation.file);
    object.appendUnchecked("line", sourceLocation.line);
    object.appendUnchecked("function", sourceLocation.function);
    // Written just when true, so a reader must take a missing key as false.
    if (assertion)
        object.appendUnchecked("assertion", true);
    return Value(std::move(object));
}

} // namespace vtr
