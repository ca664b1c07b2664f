#pragma once

// Enumerations whose cases carry no payload and no raw value are plain `enum class`es here, but on
// the wire they keep the keyed form of every other enumeration: {"<case>": {}}, never a bare
// string. A type opts in by declaring its case names, in declared order, beside the enum (found by
// argument-dependent lookup; inside a class, as a friend):
//
//     enum class ButtonElementVariant { primary, secondary };
//     constexpr auto codingCaseNames(ButtonElementVariant) {
//         return vtr::VeskXPC::caseNames<ButtonElementVariant>("primary", "secondary");
//     }
//
// The enumerators must be numbered 0, 1, 2, ... in the same order: the value is the position.

#include "Platform/Coding/Codable.h"
#include "Platform/Coding/KeyedEnum.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace vtr::VeskXPC {

template <typename E, std::size_t N>
struct CaseNameTable {
    std::array<std::string_view, N> names;
};

template <typename E, typename... S>
constexpr CaseNameTable<E, sizeof...(S)> caseNames(S... names) {
    return {{std::string_view(names)...}};
}

template <typename E>
concept HasCaseNames = std::is_enum_v<E> && requires(E e) {
    codingCaseNames(e);
};

/// The case name of a value ("primary").
template <HasCaseNames E>
constexpr std::string_view caseName(E value) {
    return codingCaseNames(E{}).names[static_cast<std::size_t>(value)];
}

/// Every case, in declared order.
template <HasCaseNames E>
constexpr auto allCases() {
    constexpr std::size_t count = codingCaseNames(E{}).names.size();
    std::array<E, count> result{};
    for (std::size_t i = 0; i < count; ++i)
        result[i] = static_cast<E>(i);
    return result;
}

} // namespace vtr::VeskXPC

template <typename E>
requires vtr::VeskXPC::HasCaseNames<E>
struct platform::coding::Coding<E> {
    static void encode(const E& value, Encoder& encoder) {
        auto container = encoder.container();
        container.nestedContainer(vtr::VeskXPC::caseName(value));
    }

    static E decode(const Decoder& decoder) {
        static constexpr auto table = codingCaseNames(E{});
        const auto container = decoder.container();
        const std::size_t position = decodeCaseKey(container, table.names, &typeName<E>);
        // The case carries nothing, but its value must still be a keyed container.
        container.nestedContainer(table.names[position]);
        return static_cast<E>(position);
    }
};
