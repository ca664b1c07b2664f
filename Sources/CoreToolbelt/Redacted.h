#pragma once

#include <cstddef>
#include <string>

#include "CoreToolbelt/Hashing.h"
#include "Platform/Foundation/TypeName.h"

namespace vtr {

/// Keeps a value out of descriptions, dumps and logs: both descriptions name only its type.
/// Equality and hashing are the wrapped value's.
template <typename Value>
struct Redacted {
    Value wrappedValue;

    /// "<redacted value of type `String`>".
    std::string description() const { return "<redacted value of type `" + platform::typeName<Value>() + "`>"; }
    /// "Redacted<String>".
    std::string debugDescription() const { return "Redacted<" + platform::typeName<Value>() + ">"; }

    friend bool operator==(const Redacted&, const Redacted&) = default;
    std::size_t hashValue() const { return hashValues(wrappedValue); }
};

} // namespace vtr
