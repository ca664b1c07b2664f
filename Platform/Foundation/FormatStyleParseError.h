#pragma once

#include "Platform/Foundation/Error.h"

#include <string>
#include <string_view>

namespace platform {

/// Why a text is no value of a format style (an ISO 8601 date, a URL): a formatting error of the
/// Cocoa domain, described as "Cannot parse <text>: <reason>.".
class FormatStyleParseError : public Error {
public:
    explicit FormatStyleParseError(std::string description) : description_(std::move(description)) {}
    FormatStyleParseError(std::string_view text, std::string_view reason)
        : description_("Cannot parse " + std::string(text) + ": " + std::string(reason) + ".") {}

    std::string description() const override { return description_; }
    std::string domain() const override { return "NSCocoaErrorDomain"; }
    long code() const override { return 2048; } // a formatting error

private:
    std::string description_;
};

} // namespace platform
