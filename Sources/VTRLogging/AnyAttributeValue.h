#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Any.h"

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vtr {

class AnyAttributeValue;

namespace detail {

/// Types the coding layer can encode, decided without instantiating its encoders.
template <typename T>
struct IsAttributeEncodable
    : std::bool_constant<std::is_same_v<T, bool> ||
                         (std::is_arithmetic_v<T> && !std::is_same_v<T, char> &&
                          !std::is_same_v<T, long double>) ||
                         std::is_same_v<T, std::string> || std::is_same_v<T, platform::UUID> ||
                         std::is_same_v<T, platform::URL> || std::is_same_v<T, platform::Date> ||
                         std::is_same_v<T, platform::coding::Data> ||
                         std::is_same_v<T, platform::coding::Value> || std::is_same_v<T, AnyAttributeValue> ||
                         platform::coding::HasCodingFields<T> || platform::coding::HasCodingCases<T> ||
                         platform::coding::HasRawValues<T> || platform::coding::HasMemberCoding<T>> {};
template <typename T>
struct IsAttributeEncodable<std::optional<T>> : IsAttributeEncodable<T> {};
template <typename T, typename A>
struct IsAttributeEncodable<std::vector<T, A>> : IsAttributeEncodable<T> {};
template <typename T, typename C, typename A>
struct IsAttributeEncodable<std::map<std::string, T, C, A>> : IsAttributeEncodable<T> {};
template <typename T, typename H, typename E, typename A>
struct IsAttributeEncodable<std::unordered_map<std::string, T, H, E, A>> : IsAttributeEncodable<T> {};
template <typename Tag, typename Raw>
struct IsAttributeEncodable<platform::coding::Tagged<Tag, Raw>> : IsAttributeEncodable<Raw> {};

} // namespace detail

/// One attribute value: a value of any copyable type, kept unchanged (field `value`) and shared,
/// immutably, by copies, so it may cross threads. It encodes as the value itself when the coding
/// layer knows the type; a dictionary or array of type-erased values encodes entry by entry;
/// anything else encodes as its description. Equal when the wrapped values are.
class AnyAttributeValue {
public:
    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AnyAttributeValue> &&
             !std::is_same_v<std::remove_cvref_t<T>, platform::Any> &&
             !std::is_array_v<std::remove_cvref_t<T>> && !std::is_pointer_v<std::remove_cvref_t<T>> &&
             !std::is_same_v<std::remove_cvref_t<T>, std::string_view> &&
             !std::is_same_v<std::remove_cvref_t<T>, std::nullopt_t>)
        AnyAttributeValue(T&& value) // NOLINT: implicit, as any value converts to an attribute
        : value_(std::forward<T>(value)) {
        using U = std::remove_cvref_t<T>;
        if constexpr (detail::IsAttributeEncodable<U>::value)
            encode_ = [](const platform::Any& stored, platform::coding::Encoder& encoder) {
                platform::coding::Coding<U>::encode(*stored.get<U>(), encoder);
            };
    }
    AnyAttributeValue(const char* text) : AnyAttributeValue(std::string(text)) {}
    AnyAttributeValue(std::string_view text) : AnyAttributeValue(std::string(text)) {}
    /// An absent optional.
    AnyAttributeValue(std::nullopt_t) : AnyAttributeValue(std::optional<std::string>()) {}
    /// A value already type-erased: encoded from its dynamic type.
    AnyAttributeValue(platform::Any value) : value_(std::move(value)) {}

    const platform::Any& value() const { return value_; }

    /// Encodes the value into `encoder`; throws what the encoder throws.
    void encode(platform::coding::Encoder& encoder) const;

    /// As string interpolation prints the value.
    std::string description() const { return value_.description(); }
    /// An optional that holds nothing.
    bool isAbsent() const { return value_.isAbsent(); }

    friend bool operator==(const AnyAttributeValue& a, const AnyAttributeValue& b) {
        return a.value_ == b.value_;
    }
    friend std::ostream& operator<<(std::ostream& out, const AnyAttributeValue& value) {
        return out << value.value_.debugDescription();
    }

private:
    using EncodeFunction = void (*)(const platform::Any&, platform::coding::Encoder&);

    platform::Any value_;
    EncodeFunction encode_ = nullptr;
};

} // namespace vtr

/// Attribute values encode through the coding layer like any other value (encode only).
template <>
struct platform::coding::Coding<vtr::AnyAttributeValue> {
    static void encode(const vtr::AnyAttributeValue& value, Encoder& encoder) { value.encode(encoder); }
};
