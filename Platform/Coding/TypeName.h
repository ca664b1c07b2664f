#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "Platform/Coding/Value.h"

namespace platform::coding {

namespace detail {
/// The demangled name of a type without its namespaces and enclosing types
/// ("vtr::VeskXPC::Request::Content" -> "Content").
std::string unqualifiedTypeName(const std::type_info& type);
} // namespace detail

/// The name a type goes by in coding errors, as the runtime prints Swift types ("String",
/// "Int", "Array<Profile>"). A type may state its own with `static constexpr std::string_view
/// codingTypeName`.
template <typename T>
struct TypeNameOf {
    static std::string get() {
        if constexpr (requires { T::codingTypeName; }) {
            return std::string(T::codingTypeName);
        } else {
            return detail::unqualifiedTypeName(typeid(T));
        }
    }
};

template <typename T>
std::string typeName() {
    return TypeNameOf<T>::get();
}

#define PLATFORM_CODING_TYPE_NAME(T, NAME) \
    template <>                            \
    struct TypeNameOf<T> {                 \
        static std::string get() { return NAME; } \
    };
PLATFORM_CODING_TYPE_NAME(bool, "Bool")
PLATFORM_CODING_TYPE_NAME(std::int8_t, "Int8")
PLATFORM_CODING_TYPE_NAME(std::int16_t, "Int16")
PLATFORM_CODING_TYPE_NAME(std::int32_t, "Int32")
PLATFORM_CODING_TYPE_NAME(long, "Int")
PLATFORM_CODING_TYPE_NAME(long long, "Int")
PLATFORM_CODING_TYPE_NAME(std::uint8_t, "UInt8")
PLATFORM_CODING_TYPE_NAME(std::uint16_t, "UInt16")
PLATFORM_CODING_TYPE_NAME(std::uint32_t, "UInt32")
PLATFORM_CODING_TYPE_NAME(unsigned long, "UInt")
PLATFORM_CODING_TYPE_NAME(unsigned long long, "UInt")
PLATFORM_CODING_TYPE_NAME(double, "Double")
PLATFORM_CODING_TYPE_NAME(float, "Float")
PLATFORM_CODING_TYPE_NAME(std::string, "String")
PLATFORM_CODING_TYPE_NAME(platform::UUID, "UUID")
PLATFORM_CODING_TYPE_NAME(platform::URL, "URL")
PLATFORM_CODING_TYPE_NAME(platform::Date, "Date")
PLATFORM_CODING_TYPE_NAME(Data, "Data")
PLATFORM_CODING_TYPE_NAME(Value, "Value")
#undef PLATFORM_CODING_TYPE_NAME

template <typename T>
struct TypeNameOf<std::optional<T>> {
    static std::string get() { return "Optional<" + typeName<T>() + ">"; }
};
template <typename T, typename A>
struct TypeNameOf<std::vector<T, A>> {
    static std::string get() { return "Array<" + typeName<T>() + ">"; }
};
template <typename T, typename C, typename A>
struct TypeNameOf<std::map<std::string, T, C, A>> {
    static std::string get() { return "Dictionary<String, " + typeName<T>() + ">"; }
};
template <typename T, typename H, typename E, typename A>
struct TypeNameOf<std::unordered_map<std::string, T, H, E, A>> {
    static std::string get() { return "Dictionary<String, " + typeName<T>() + ">"; }
};

/// What the containers are called in type-mismatch errors.
inline constexpr std::string_view keyedContainerTypeName = "Dictionary<String, Any>";
inline constexpr std::string_view unkeyedContainerTypeName = "Array<Any>";

} // namespace platform::coding
