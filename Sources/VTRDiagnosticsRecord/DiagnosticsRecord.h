#pragma once

#include "CoreToolbelt/SourceLocation.h"
#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LoggedError.h"

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/Date.h"

#include <optional>
#include <string>

namespace vtr {

/// One record as the diagnostics back-ends hand it to their service clients: a JSON object with
/// "date" (ISO 8601), "level", "logger", "message", "error" {"description", "domain", "code"},
/// "user" {"id", "account_id"}, "attributes", "file", "line", "function" and, for assertion
/// failures, "assertion": true. Absent parts are left out. The identity's e-mail is never written.
struct DiagnosticsRecord {
    platform::Date date;
    std::string logger;
    LogLevel level = LogLevel::info;
    std::string message;
    std::optional<LoggedError> error;
    std::optional<LogUserIdentity> user;
    Attributes attributes;
    SourceLocation sourceLocation;
    bool assertion = false;

    platform::coding::Value json() const;
};

/// The attributes as the coding layer encodes them, absent optionals left out; a value that cannot
/// be encoded is written as its description.
platform::coding::Value encodedAttributes(const Attributes& attributes);

} // namespace vtr
