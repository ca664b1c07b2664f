/*
 * Holds the JSON encoder, the JSON decoder and the two logs as function-local statics, each built
 * on the first call to its accessor and handed out by const reference afterwards. The decoder is
 * wired to two other functions here: `backendDate` for each date it reads, and a handler that
 * writes to `apiLog()`.
 */
#include "APICore/APICoding.h"

#include "APICore/BackendDateParser.h"
#include "CodableToolbelt/OnDecodeError.h"

#include "Platform/Coding/Decoder.h"

namespace vtr {

platform::Date backendDate(const platform::coding::Decoder& decoder) {
    try {
        return platform::Date::fromTimeIntervalSince1970(decoder.decodeDouble());
    } catch (const platform::coding::DecodingError&) {
        // Not a number: read text, whose own error is what a value of any other kind reports.
    }
    const std::string text = decoder.decodeString();
    if (auto date = parseBackendDate(text))
        return *date;
    throw decoder.dataCorrupted("Unable to decode date string");
}

const platform::coding::JSONEncoder& APICoding::encoder() {
    // The lambda finishes every setting before the const object becomes visible, and C++ runs a
    // static's initialiser once even when threads race to it.
    static const platform::coding::JSONEncoder shared = [] {
        platform::coding::JSONEncoder made;
        made.keyEncodingStrategy = platform::coding::KeyEncodingStrategy::convertToSnakeCase();
        made.dateEncodingStrategy = platform::coding::DateEncodingStrategy::secondsSince1970();
        return made;
    }();
    return shared;
}

const platform::coding::JSONDecoder& APICoding::decoder() {
    static const platform::coding::JSONDecoder shared = [] {
        platform::coding::JSONDecoder made;
        // Keys are converted before fields are matched, so coding field names must be lower camel
        // case: `request_id` in the body arrives as `requestId`.
        made.keyDecodingStrategy = platform::coding::KeyDecodingStrategy::convertFromSnakeCase();
        made.dateDecodingStrategy = platform::coding::DateDecodingStrategy::custom(&backendDate);
        // `apiLog()` is called when an element fails, not while the decoder is being built.
        made.userInfo[onDecodeErrorKey()] =
            DecodeErrorHandler([](std::string_view typeName, std::exception_ptr error) {
                apiLog().error("Cannot decode object of type " + std::string(typeName),
                               {.error = LoggedError(std::move(error))});
            });
        return made;
    }();
    return shared;
}

const Log& apiLog() {
    static const Log log("api");
    return log;
}

const Log& deviceCheckLog() {
    static const Log log("device-check");
    return log;
}

} // namespace vtr
