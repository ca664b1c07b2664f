#pragma once

#include "Platform/Foundation/CallSite.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>

namespace vtr {

/// Where a log call (or any located operation) was made. Captured by a defaulted argument:
///   void f(SourceLocation location = SourceLocation::current());
struct SourceLocation {
    std::string file;
    std::uint64_t line = 0;
    std::string function;

    static SourceLocation current(std::source_location loc = std::source_location::current()) {
        return SourceLocation{loc.file_name(), loc.line(), loc.function_name()};
    }
    static SourceLocation from(const platform::CallSite& site) {
        return {site.file, site.line, site.function};
    }

    friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
    /// Feeds file, line, function in that order.
    std::size_t hashValue() const;
};

} // namespace vtr

template <>
struct std::hash<vtr::SourceLocation> {
    std::size_t operator()(const vtr::SourceLocation& location) const noexcept {
        return location.hashValue();
    }
};
