#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/TypeName.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vtr {

/// A value of an enumeration with String or Int raw values that also keeps raw values the
/// enumeration does not know: `known` (case 0) or `unknown` (case 1, the raw value as read).
/// Decoding never fails on an unknown raw value, and encoding writes it back unchanged. Over String
/// raw values it also serves as a coding key that accepts every text (ResilientCodableDictionary).
template <platform::coding::HasRawValues T>
class ResilientCodableEnum {
public:
    static constexpr bool hasTextRawValues = !platform::coding::HasIntegerRawValues<T>;
    /// `std::string` or `std::int64_t`, as T's raw values are.
    using RawValue = std::conditional_t<hasTextRawValues, std::string, std::int64_t>;

    static ResilientCodableEnum known(T value) {
        return ResilientCodableEnum(Storage(std::in_place_index<0>, value), 0);
    }
    static ResilientCodableEnum unknown(RawValue raw) {
        return ResilientCodableEnum(Storage(std::in_place_index<1>, std::move(raw)), 0);
    }
    /// `init(rawValue:)`: `known` when T has a case for `raw`, else `unknown`.
    explicit ResilientCodableEnum(std::string_view raw) requires hasTextRawValues {
        if (const auto value = platform::coding::fromRawValue<T>(raw))
            storage_.template emplace<0>(*value);
        else
            storage_.template emplace<1>(raw);
    }
    explicit ResilientCodableEnum(std::int64_t raw) requires(!hasTextRawValues) {
        if (const auto value = platform::coding::fromRawValue<T>(raw))
            storage_.template emplace<0>(*value);
        else
            storage_.template emplace<1>(raw);
    }
    ResilientCodableEnum(T value) : storage_(std::in_place_index<0>, value) {}

    RawValue rawValue() const {
        if (const T* value = std::get_if<0>(&storage_))
            return RawValue(platform::coding::rawValue(*value));
        return std::get<1>(storage_);
    }
    bool isKnown() const { return storage_.index() == 0; }
    /// The case of T, for `known`.
    std::optional<T> knownValue() const {
        if (const T* value = std::get_if<0>(&storage_))
            return *value;
        return std::nullopt;
    }

    /// The raw value's text.
    std::string description() const {
        if constexpr (hasTextRawValues)
            return rawValue();
        else
            return std::to_string(rawValue());
    }
    /// "ResilientCodableEnum<Color>.unknown(teal)".
    std::string debugDescription() const {
        return "ResilientCodableEnum<" + platform::typeName<T>() + ">." + (isKnown() ? "known" : "unknown") +
               "(" + description() + ")";
    }

    /// As a coding key (String raw values only): `stringValue` is the raw value,
    /// `init(stringValue:)` is `init(rawValue:)`, there is never an integer value.
    std::string stringValue() const requires hasTextRawValues { return rawValue(); }
    static ResilientCodableEnum fromStringValue(std::string_view text) requires hasTextRawValues {
        return ResilientCodableEnum(text);
    }
    std::optional<std::int64_t> intValue() const requires hasTextRawValues { return std::nullopt; }

    /// `known` and `unknown` are never equal, even with the same raw value.
    friend bool operator==(const ResilientCodableEnum&, const ResilientCodableEnum&) = default;
    /// The case number, then the payload.
    std::size_t hashValue() const {
        platform::Hasher hasher;
        hasher.combineWord(storage_.index());
        if (const T* value = std::get_if<0>(&storage_))
            hasher.combine(*value);
        else
            hasher.combine(std::get<1>(storage_));
        return hasher.finalize();
    }

private:
    using Storage = std::variant<T, RawValue>;
    ResilientCodableEnum(Storage storage, int) : storage_(std::move(storage)) {}
    Storage storage_;
};

} // namespace vtr

template <typename T>
struct platform::coding::Coding<vtr::ResilientCodableEnum<T>> {
    static void encode(const vtr::ResilientCodableEnum<T>& value, Encoder& encoder) {
        encoder.singleValueContainer().encode(value.rawValue());
    }
    static vtr::ResilientCodableEnum<T> decode(const Decoder& decoder) {
        return vtr::ResilientCodableEnum<T>(
            decoder.singleValueContainer()
                .template decode<typename vtr::ResilientCodableEnum<T>::RawValue>());
    }
};

template <typename T>
struct std::hash<vtr::ResilientCodableEnum<T>> {
    std::size_t operator()(const vtr::ResilientCodableEnum<T>& value) const { return value.hashValue(); }
};
