#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Any.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vtr {

/// One attribute value: a value of any copyable type, kept unchanged (field `value`) and shared,
/// immutably, by copies, so it may cross threads. It encodes, in this order of preference: as the
/// value itself when the coding layer can encode its type (known where the value was made, or for
/// a value already type-erased, found from the erased value: numbers, strings, Booleans, dates,
/// URLs, UUIDs); a string-keyed dictionary entry by entry and an array or set element by element,
/// each entry or element as an attribute value of its own; anything else as its description.
/// Equal when the wrapped values are.
class AnyAttributeValue {
public:
    /// The hook that a value of an enumeration with String raw values carries in `value()`: its
    /// raw text, which its description does not show.
    struct RawValueText {
        std::string text;
    };

    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AnyAttributeValue> &&
             !std::is_same_v<std::remove_cvref_t<T>, platform::Any> &&
             !std::is_array_v<std::remove_cvref_t<T>> && !std::is_pointer_v<std::remove_cvref_t<T>> &&
             !std::is_same_v<std::remove_cvref_t<T>, std::string_view> &&
             !std::is_same_v<std::remove_cvref_t<T>, std::nullopt_t>)
        AnyAttributeValue(T&& value) // NOLINT: implicit, as any value converts to an attribute
        : value_(std::forward<T>(value)) {
        using U = std::remove_cvref_t<T>;
        if constexpr (platform::coding::Encodable<U>)
            encode_ = [](const platform::Any& stored, platform::coding::Encoder& encoder) {
                platform::coding::Coding<U>::encode(*stored.get<U>(), encoder);
            };
        if constexpr (platform::coding::HasRawValues<U>)
            value_ = value_.withHook(RawValueText{std::string(platform::coding::rawValue(*value_.get<U>()))});
    }
    AnyAttributeValue(const char* text) : AnyAttributeValue(std::string(text)) {}
    AnyAttributeValue(std::string_view text) : AnyAttributeValue(std::string(text)) {}
    /// An absent optional.
    AnyAttributeValue(std::nullopt_t) : AnyAttributeValue(std::optional<std::string>()) {}
    /// A value already type-erased: encoded from what the erased value tells of its type.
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
