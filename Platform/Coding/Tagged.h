#pragma once

#include "Platform/Foundation/Hasher.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <utility>

namespace platform::coding {

/// A typed identifier: one raw value marked by a tag type, so identifiers of different kinds
/// never convert into one another. Compares and hashes by its raw value and codes as the bare
/// raw value.
///
///     enum class RequestIDTag {};
///     using RequestID = platform::coding::Tagged<RequestIDTag, platform::UUID>;
template <typename Tag, typename Raw>
struct Tagged {
    using TagType = Tag;
    using RawValue = Raw;

    Raw rawValue{};

    Tagged() = default;
    explicit Tagged(Raw raw) : rawValue(std::move(raw)) {}

    std::size_t hashValue() const { return std::hash<Raw>{}(rawValue); }
    friend bool operator==(const Tagged&, const Tagged&) = default;
    friend auto operator<=>(const Tagged&, const Tagged&) = default;
};

template <typename T>
struct IsTagged : std::false_type {};
template <typename Tag, typename Raw>
struct IsTagged<Tagged<Tag, Raw>> : std::true_type {};

} // namespace platform::coding

template <typename Tag, typename Raw>
struct std::hash<platform::coding::Tagged<Tag, Raw>> {
    std::size_t operator()(const platform::coding::Tagged<Tag, Raw>& t) const noexcept {
        return t.hashValue();
    }
};

namespace platform {

/// A typed identifier hashes as its raw value.
template <typename Tag, typename Raw>
struct HashFeeding<coding::Tagged<Tag, Raw>> {
    static void hash(Hasher& hasher, const coding::Tagged<Tag, Raw>& value) {
        hasher.combine(value.rawValue);
    }
};

} // namespace platform
