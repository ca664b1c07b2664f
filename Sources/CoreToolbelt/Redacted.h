#pragma once

#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/TypeName.h"

#include <cstddef>
#include <string>

namespace vtr {

/// Keeps a value out of descriptions, dumps and logs: both descriptions name only its type.
/// Equality and hashing are the wrapped value's.
template <typename Value>
struct Redacted {
    Value wrappedValue;

    /// "<redacted value of type `String`>".
    std::string description() const {
        return "<redacted value of type `" + platform::typeName<Value>() + "`>";
    }
    /// "Redacted<String>".
    std::string debugDescription() const { return "Redacted<" + platform::typeName<Value>() + ">"; }

    /// Coding is transparent: exactly the wrapped value's, no key or nesting.
    template <typename Encoder>
    void encode(Encoder& encoder) const {
        encoder.singleValueContainer().encode(wrappedValue);
    }
    template <typename Decoder>
    static Redacted decode(const Decoder& decoder) {
        return Redacted{decoder.template decode<Value>()};
    }

    friend bool operator==(const Redacted&, const Redacted&) = default;
    std::size_t hashValue() const { return platform::hashValues(wrappedValue); }
};

} // namespace vtr
