/*
 * These helpers turn a coding failure into a value that a test can inspect. The failure helpers
 * run one operation, catch the expected error type and return a copy of it. When that error does
 * not come, they record a test failure and return a placeholder, so the calling test carries on.
 * The decoder wrapper gathers errors passed to a handler in its user info, and these arrive as
 * exception pointers that have to be unpacked before their kind or path can be read.
 */
#pragma once

#include "CodableToolbelt/OnDecodeError.h"

#include "Platform/Coding/Coding.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace codabletest {

using namespace platform::coding;

enum class Color { red, green };
constexpr auto codingRawValues(Color) {
    return rawValues(std::pair{Color::red, "red"}, std::pair{Color::green, "green"});
}

/// A JSON decoder whose decode-error handler records every report.
struct ReportingDecoder {
    struct Report {
        std::string typeName;
        std::exception_ptr error;
    };
    std::vector<Report> reports;
    JSONDecoder decoder;

    ReportingDecoder() {
        // The handler holds `this`, so the object must stay where it was built: a copy's handler
        // would still append to the original's reports.
        decoder.userInfo[vtr::onDecodeErrorKey()] =
            vtr::DecodeErrorHandler([this](std::string_view typeName, std::exception_ptr error) {
                reports.push_back({std::string(typeName), error});
            });
    }
    template <typename T>
    T decode(std::string_view json) {
        return decoder.decode<T>(json);
    }
};

// Rethrowing is how the typed error is recovered from the pointer, which must not be null.
inline DecodingError decodingError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DecodingError& e) {
        return e;
    } catch (...) {
    }
    ADD_FAILURE() << "not a DecodingError";
    return DecodingError::dataCorrupted({});
}

template <typename T>
DecodingError decodeFailure(std::string_view json, const JSONDecoder& decoder = JSONDecoder()) {
    try {
        decoder.decode<T>(json);
    } catch (const DecodingError& e) {
        return e;
    }
    ADD_FAILURE() << "decoding succeeded: " << json;
    return DecodingError::dataCorrupted({});
}

// The caller owns `root` and can still look at it after the failure.
template <typename T>
EncodingError encodeFailure(const T& value, Value& root) {
    EncodingOptions options;
    Encoder encoder(root, options);
    try {
        encoder.encode(value);
    } catch (const EncodingError& e) {
        return e;
    }
    ADD_FAILURE() << "encoding succeeded";
    return EncodingError::invalidValue("", {});
}

inline std::string sortedJSON(const auto& value) {
    JSONEncoder encoder;
    encoder.outputFormatting = JSONEncoder::OutputFormatting::sortedKeys;
    return encoder.encode(value);
}

/// A record with one field `v` of type T, to see what a wrapper does at a key.
template <typename T>
struct Keyed {
    T v;
    static auto codingFields() { return fields(field("v", &Keyed::v)); }
};

} // namespace codabletest
