#pragma once

#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>

namespace platform {

/// `#file`, `#line`, `#function` of a call site, captured by a defaulted argument:
///   void f(CallSite site = CallSite::current());
/// Equal, and hashed, field by field in that order.
struct CallSite {
    std::string file;
    std::uint64_t line = 0;
    std::string function;

    static CallSite current(std::source_location loc = std::source_location::current()) {
        return CallSite{loc.file_name(), loc.line(), loc.function_name()};
    }
    friend bool operator==(const CallSite&, const CallSite&) = default;
    std::size_t hashValue() const { return hashValues(file, line, function); }
};

} // namespace platform

template <>
struct std::hash<platform::CallSite> {
    std::size_t operator()(const platform::CallSite& site) const noexcept { return site.hashValue(); }
};
