#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace platform {

/// `#file`, `#line`, `#function` of a call site, captured by a defaulted argument.
struct CallSite {
    std::string file;
    std::uint32_t line = 0;
    std::string function;

    static CallSite current(std::source_location loc = std::source_location::current()) {
        return CallSite{loc.file_name(), loc.line(), loc.function_name()};
    }
    friend bool operator==(const CallSite&, const CallSite&) = default;
};

} // namespace platform
