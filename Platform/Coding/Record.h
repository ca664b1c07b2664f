#pragma once

#include "Platform/Coding/Decoder.h"
#include "Platform/Coding/Encoder.h"
#include "Platform/Foundation/Hasher.h"

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace platform::coding {

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
} // namespace detail

/// One field of a record: its key and the member that holds it. A member of type
/// std::optional<U> is an optional field: no key when it holds no value, and an absent key
/// (or null) reads as no value.
template <typename Class, typename Member>
struct Field {
    using ClassType = Class;
    using MemberType = Member;
    static constexpr bool isOptional = detail::IsOptional<Member>::value;

    std::string_view name;
    Member Class::*member;
};

template <typename Class, typename Member>
constexpr Field<Class, Member> field(std::string_view name, Member Class::*member) {
    return {name, member};
}

/// A record's field table, in declared order:
///
///     struct Profile {
///         ProfileID profileID;
///         std::string name;
///         std::optional<std::string> email;
///
///         static auto codingFields() {
///             using platform::coding::field;
///             return platform::coding::fields(field("profileID", &Profile::profileID),
///                                             field("name", &Profile::name),
///                                             field("email", &Profile::email));
///         }
///         friend bool operator==(const Profile&, const Profile&) = default;
///     };
///
/// Encoding writes a keyed container with every field in table order; decoding reads every
/// required field (keyNotFound when missing), the optional ones when present, and ignores keys
/// that are no field. A type that is not default-constructible is built by aggregate
/// initialisation, so its table must then list the members in declaration order.
template <typename... F>
constexpr auto fields(F... f) {
    return std::tuple<F...>{f...};
}

template <typename T>
concept HasCodingFields = requires {
    T::codingFields();
};

/// Feeds the fields of `value` that `table` lists into `hasher`, in table order.
template <typename T, typename Fields>
void hashFields(Hasher& hasher, const T& value, const Fields& table) {
    std::apply([&](const auto&... f) { (hasher.combine(value.*(f.member)), ...); }, table);
}

/// Writes the fields of `value` into a keyed container.
template <typename T, typename Fields>
void encodeFields(KeyedEncodingContainer& container, const T& value, const Fields& table) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if constexpr (std::remove_cvref_t<decltype(f)>::isOptional) {
                        container.encodeIfPresent(f.name, value.*(f.member));
                    } else {
                        container.encode(f.name, value.*(f.member));
                    }
                }(),
                ...);
        },
        table);
}

namespace detail {
template <typename F>
auto decodeField(const KeyedDecodingContainer& container, const F& f) {
    using M = typename F::MemberType;
    if constexpr (F::isOptional) {
        return M(container.decodeIfPresent<typename M::value_type>(f.name));
    } else {
        return container.decode<M>(f.name);
    }
}
} // namespace detail

namespace detail {
/// True when T can be braced-initialised from the table's members, in table order.
template <typename T, typename Fields>
constexpr bool bracedFromFields = []<typename... F>(std::type_identity<std::tuple<F...>>) {
    return requires {
        T{std::declval<typename F::MemberType>()...};
    };
}(std::type_identity<Fields>{});

/// True when `table` lists every member of the aggregate T, in declaration order: each field
/// starts where the one before it ends, give or take alignment, and the last one ends the object.
/// Measured on one default-made T kept for the purpose.
template <typename T, typename Fields>
bool listsEveryMemberInOrder(const Fields& table) {
    static const T probe{};
    const auto* base = reinterpret_cast<const unsigned char*>(&probe);
    auto alignedUp = [](std::size_t offset, std::size_t alignment) {
        return (offset + alignment - 1) / alignment * alignment;
    };
    std::size_t end = 0;
    bool contiguous = true;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using M = typename std::remove_cvref_t<decltype(f)>::MemberType;
                    const auto* member = reinterpret_cast<const unsigned char*>(&(probe.*(f.member)));
                    const std::size_t offset = alignedUp(end, alignof(M));
                    contiguous = contiguous && member == base + offset;
                    end = offset + sizeof(M);
                }(),
                ...);
        },
        table);
    return contiguous && alignedUp(end, alignof(T)) == sizeof(T);
}
} // namespace detail

/// Builds a T from the fields of a keyed container; the first failure ends decoding.
///
/// An aggregate whose table lists all its members in declaration order is built from the decoded
/// fields directly; any other T is default-made and then assigned field by field. Building it
/// directly saves making members only to overwrite them (a default UUID is a random one).
template <typename T, typename Fields>
T decodeFields(const KeyedDecodingContainer& container, const Fields& table) {
    if constexpr (std::is_default_constructible_v<T>) {
        if constexpr (std::is_aggregate_v<T> && detail::bracedFromFields<T, Fields>) {
            if (detail::listsEveryMemberInOrder<T>(table))
                return std::apply([&](const auto&... f) { return T{detail::decodeField(container, f)...}; },
                                  table);
        }
        T value{};
        std::apply([&](const auto&... f) { ((value.*(f.member) = detail::decodeField(container, f)), ...); },
                   table);
        return value;
    } else {
        // Braced initialisation evaluates left to right, so fields still decode in table order.
        return std::apply([&](const auto&... f) { return T{detail::decodeField(container, f)...}; }, table);
    }
}

template <typename T>
void encodeRecord(const T& value, Encoder& encoder) {
    auto container = encoder.container();
    const auto table = T::codingFields();
    container.reserveKeys(std::tuple_size_v<std::remove_cvref_t<decltype(table)>>);
    encodeFields(container, value, table);
}

template <typename T>
T decodeRecord(const Decoder& decoder) {
    return decodeFields<T>(decoder.container(), T::codingFields());
}

} // namespace platform::coding

namespace platform {

/// A record hashes its fields in table order, which agrees with its member-wise equality.
template <typename T>
requires coding::HasCodingFields<T>
struct HashFeeding<T> {
    static void hash(Hasher& hasher, const T& value) { coding::hashFields(hasher, value, T::codingFields()); }
};

} // namespace platform
