#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

/// The runtime's demangled name of a type with every namespace qualifier removed
/// ("vtr::Foo<std::string>" -> "Foo<string>").
std::string unqualifiedTypeName(const std::type_info& type);

/// The unqualified name of `T` as the Swift runtime prints it: the language's own spelling for the
/// standard value types (String, Int, Double, Bool, Optional<...>, Array<...>, Dictionary<...>),
/// the demangled name without namespaces for everything else. A type may name itself with a
/// static member `swiftTypeName()`.
template <typename T>
struct TypeName {
    static std::string get() {
        if constexpr (requires { T::swiftTypeName(); })
            return std::string(T::swiftTypeName());
        else
            return unqualifiedTypeName(typeid(T));
    }
};

template <typename T>
std::string typeName() {
    return TypeName<std::remove_cvref_t<T>>::get();
}

#define PLATFORM_FOUNDATION_TYPE_NAME(Type, Name)                                                            \
    template <>                                                                                              \
    struct TypeName<Type> {                                                                                  \
        static std::string get() { return Name; }                                                            \
    };

PLATFORM_FOUNDATION_TYPE_NAME(std::string, "String")
PLATFORM_FOUNDATION_TYPE_NAME(bool, "Bool")
PLATFORM_FOUNDATION_TYPE_NAME(char, "Character")
PLATFORM_FOUNDATION_TYPE_NAME(double, "Double")
PLATFORM_FOUNDATION_TYPE_NAME(float, "Float")
PLATFORM_FOUNDATION_TYPE_NAME(std::int8_t, "Int8")
PLATFORM_FOUNDATION_TYPE_NAME(std::int16_t, "Int16")
PLATFORM_FOUNDATION_TYPE_NAME(std::int32_t, "Int32")
PLATFORM_FOUNDATION_TYPE_NAME(std::int64_t, "Int")
PLATFORM_FOUNDATION_TYPE_NAME(long long, "Int")
PLATFORM_FOUNDATION_TYPE_NAME(std::uint8_t, "UInt8")
PLATFORM_FOUNDATION_TYPE_NAME(std::uint16_t, "UInt16")
PLATFORM_FOUNDATION_TYPE_NAME(std::uint32_t, "UInt32")
PLATFORM_FOUNDATION_TYPE_NAME(std::uint64_t, "UInt")
PLATFORM_FOUNDATION_TYPE_NAME(unsigned long long, "UInt")

#undef PLATFORM_FOUNDATION_TYPE_NAME

template <typename T>
struct TypeName<std::optional<T>> {
    static std::string get() { return "Optional<" + typeName<T>() + ">"; }
};
template <typename T, typename A>
struct TypeName<std::vector<T, A>> {
    static std::string get() { return "Array<" + typeName<T>() + ">"; }
};
template <typename T, typename C, typename A>
struct TypeName<std::set<T, C, A>> {
    static std::string get() { return "Set<" + typeName<T>() + ">"; }
};
template <typename T, typename H, typename E, typename A>
struct TypeName<std::unordered_set<T, H, E, A>> {
    static std::string get() { return "Set<" + typeName<T>() + ">"; }
};
template <typename K, typename V, typename C, typename A>
struct TypeName<std::map<K, V, C, A>> {
    static std::string get() { return "Dictionary<" + typeName<K>() + ", " + typeName<V>() + ">"; }
};
template <typename K, typename V, typename H, typename E, typename A>
struct TypeName<std::unordered_map<K, V, H, E, A>> {
    static std::string get() { return "Dictionary<" + typeName<K>() + ", " + typeName<V>() + ">"; }
};

} // namespace platform
