#pragma once

#include "Platform/Coding/Decoder.h"
#include "Platform/Coding/Encoder.h"

#include <set>
#include <unordered_set>

namespace platform::coding {

namespace detail {
template <typename Set>
void encodeSet(const Set& value, Encoder& encoder) {
    auto container = encoder.unkeyedContainer();
    for (const auto& element : value)
        container.encode(element);
}
template <typename Set>
Set decodeSet(const Decoder& decoder) {
    auto container = decoder.unkeyedContainer();
    Set result;
    while (!container.isAtEnd())
        result.insert(container.template decode<typename Set::value_type>());
    return result;
}
} // namespace detail

/// A set is an unkeyed container of its members in iteration order; a repeated element reads
/// once, and one element that fails fails the whole set.
template <typename T, typename C, typename A>
struct Coding<std::set<T, C, A>> {
    static void encode(const std::set<T, C, A>& value, Encoder& encoder) {
        detail::encodeSet(value, encoder);
    }
    static std::set<T, C, A> decode(const Decoder& decoder) {
        return detail::decodeSet<std::set<T, C, A>>(decoder);
    }
};

template <typename T, typename H, typename E, typename A>
struct Coding<std::unordered_set<T, H, E, A>> {
    using Set = std::unordered_set<T, H, E, A>;
    static void encode(const Set& value, Encoder& encoder) { detail::encodeSet(value, encoder); }
    static Set decode(const Decoder& decoder) { return detail::decodeSet<Set>(decoder); }
};

} // namespace platform::coding
