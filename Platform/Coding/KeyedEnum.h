#pragma once

#include "Platform/Coding/Record.h"
#include "Platform/Foundation/TypeName.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform::coding {

/// The storage of an enumeration with payloads: one struct per case, in declared order. The
/// case's position is its variant index.
///
///     struct Content : platform::coding::KeyedEnum<StartTurn, Echo, Profiles> {
///         using KeyedEnum::KeyedEnum;
///         static auto codingCases() {
///             using namespace platform::coding;
///             return cases(caseOf<StartTurn>("startTurn", field("_0", &StartTurn::config)),
///                          caseOf<Echo>("echo", field("message", &Echo::message), field("count",
///                          &Echo::count)), caseOf<Profiles>("profiles", field("_0", &Profiles::userID)));
///         }
///     };
template <typename... Cases>
class KeyedEnum {
public:
    using Variant = std::variant<Cases...>;

    KeyedEnum() = default;
    template <typename C>
    requires(std::is_same_v<std::remove_cvref_t<C>, Cases> || ...) KeyedEnum(C&& c)
        : variant_(std::forward<C>(c)) {}

    /// The case's position in declared order, from 0.
    std::size_t index() const { return variant_.index(); }
    template <typename C>
    bool is() const {
        return std::holds_alternative<C>(variant_);
    }
    template <typename C>
    const C* getIf() const {
        return std::get_if<C>(&variant_);
    }
    template <typename C>
    C* getIf() {
        return std::get_if<C>(&variant_);
    }
    template <typename C>
    const C& get() const {
        return std::get<C>(variant_);
    }
    const Variant& variant() const { return variant_; }
    Variant& variant() { return variant_; }
    template <typename F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), variant_);
    }

    friend bool operator==(const KeyedEnum&, const KeyedEnum&) = default;

private:
    Variant variant_;
};

/// One row of a case table: the case's name and its payload key set. Without fields given, a
/// case struct with its own field table uses that; otherwise the case has no payload.
template <typename Alt, typename Fields>
struct Case {
    using Type = Alt;
    std::string_view name;
    Fields fields;
};

template <typename Alt, typename... F>
auto caseOf(std::string_view name, F... f) {
    if constexpr (sizeof...(F) == 0 && HasCodingFields<Alt>) {
        return Case<Alt, decltype(Alt::codingFields())>{name, Alt::codingFields()};
    } else {
        return Case<Alt, std::tuple<F...>>{name, std::tuple<F...>{f...}};
    }
}

template <typename... C>
auto cases(C... c) {
    return std::tuple<C...>{c...};
}

template <typename T>
concept HasCodingCases = requires {
    T::codingCases();
};

/// The one-key rule: of the keys of `container` that name a case, exactly one must be there.
/// Returns its position in `caseNames`; otherwise throws a typeMismatch naming the type that
/// `typeName` spells out (called only then: naming a type costs a demangling), at the container's
/// path, "Invalid number of keys found, expected one.".
std::size_t decodeCaseKey(const KeyedDecodingContainer& container,
                          std::span<const std::string_view> caseNames, std::string (*typeName)());

namespace detail {
template <typename Variant, typename Table, std::size_t... I>
constexpr bool caseTableMatches(std::index_sequence<I...>) {
    return (std::is_same_v<typename std::tuple_element_t<I, Table>::Type,
                           std::variant_alternative_t<I, Variant>> &&
            ...);
}

template <typename T>
void checkCaseTable() {
    using Variant = typename T::Variant;
    using Table = decltype(T::codingCases());
    static_assert(std::tuple_size_v<Table> == std::variant_size_v<Variant>, "one case table row per case");
    static_assert(caseTableMatches<Variant, Table>(std::make_index_sequence<std::variant_size_v<Variant>>{}),
                  "case table rows must follow the declared order of the cases");
}

template <typename Alt, typename Variant, std::size_t I = 0>
constexpr std::size_t variantIndex() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Variant>, Alt>) {
        return I;
    } else {
        return variantIndex<Alt, Variant, I + 1>();
    }
}

template <typename Table, std::size_t... I>
std::array<std::string_view, sizeof...(I)> caseNames(const Table& table, std::index_sequence<I...>) {
    return {std::get<I>(table).name...};
}
} // namespace detail

/// Writes the one-key form: {"<case>": {<payload>}}.
template <typename T>
void encodeKeyedEnum(const T& value, Encoder& encoder) {
    detail::checkCaseTable<T>();
    const auto table = T::codingCases();
    auto container = encoder.container();
    std::visit(
        [&](const auto& payload) {
            using Alt = std::remove_cvref_t<decltype(payload)>;
            constexpr std::size_t index = detail::variantIndex<Alt, typename T::Variant>();
            const auto& row = std::get<index>(table);
            auto nested = container.nestedContainer(row.name);
            encodeFields(nested, payload, row.fields);
        },
        value.variant());
}

/// Reads the one-key form.
template <typename T>
T decodeKeyedEnum(const Decoder& decoder) {
    detail::checkCaseTable<T>();
    using Variant = typename T::Variant;
    constexpr std::size_t count = std::variant_size_v<Variant>;
    const auto table = T::codingCases();
    const auto names = detail::caseNames(table, std::make_index_sequence<count>{});
    const auto container = decoder.container();
    const std::size_t position = decodeCaseKey(container, names, &typeName<T>);
    std::optional<T> result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if (I != position)
                    return;
                const auto& row = std::get<I>(table);
                using Alt = typename std::remove_cvref_t<decltype(row)>::Type;
                const auto nested = container.nestedContainer(row.name);
                result.emplace(decodeFields<Alt>(nested, row.fields));
            }(),
            ...);
    }
    (std::make_index_sequence<count>{});
    return std::move(*result);
}

} // namespace platform::coding

namespace platform {

/// A keyed enumeration hashes its case position and then the payload's fields, so equal payloads
/// of different cases do not collide by construction.
template <typename T>
requires coding::HasCodingCases<T>
struct HashFeeding<T> {
    static void hash(Hasher& hasher, const T& value) {
        const auto table = T::codingCases();
        hasher.combineWord(value.index());
        std::visit(
            [&](const auto& payload) {
                using Alt = std::remove_cvref_t<decltype(payload)>;
                constexpr std::size_t index = coding::detail::variantIndex<Alt, typename T::Variant>();
                coding::hashFields(hasher, payload, std::get<index>(table).fields);
            },
            value.variant());
    }
};

} // namespace platform
