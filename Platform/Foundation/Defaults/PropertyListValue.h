#pragma once

#include "Platform/Foundation/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

/// One property-list object: a Boolean, an integer, a double, a string, a date, data, an array or
/// a dictionary with string keys, nested freely. What user defaults store and hand back.
class PropertyListValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<PropertyListValue>;
    using Dictionary = std::map<std::string, PropertyListValue>;
    using Storage = std::variant<bool, std::int64_t, double, std::string, Date, Data, Array, Dictionary>;

    PropertyListValue(bool value) : storage_(value) {}
    PropertyListValue(int value) : storage_(std::int64_t{value}) {}
    PropertyListValue(long value) : storage_(std::int64_t{value}) {}
    PropertyListValue(long long value) : storage_(static_cast<std::int64_t>(value)) {}
    PropertyListValue(double value) : storage_(value) {}
    PropertyListValue(std::string value) : storage_(std::move(value)) {}
    PropertyListValue(std::string_view value) : storage_(std::string(value)) {}
    PropertyListValue(const char* value) : storage_(std::string(value)) {}
    PropertyListValue(Date value) : storage_(value) {}
    PropertyListValue(Data value) : storage_(std::move(value)) {}
    PropertyListValue(Array value) : storage_(std::move(value)) {}
    PropertyListValue(Dictionary value) : storage_(std::move(value)) {}

    const Storage& storage() const { return storage_; }
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&storage_);
    }

    /// The casts of a bridged object: a Boolean, or a number that is exactly 0 or 1.
    std::optional<bool> asBool() const;
    /// An integer, a Boolean as 0 or 1, or a double with an exact integer value.
    std::optional<std::int64_t> asInteger() const;
    /// Any number.
    std::optional<double> asDouble() const;
    /// A string only: a number does not cast to a string.
    std::optional<std::string> asString() const;

    /// The object's text as Foundation prints it: strings bare, numbers in their shortest form (a
    /// Boolean as 1 or 0), dates "2001-01-01 00:00:00 +0000", data "{length = 2, bytes = 0x0102}",
    /// arrays "(\n    1\n)" and dictionaries "{\n    a = 1;\n}".
    std::string description() const;

    friend bool operator==(const PropertyListValue&, const PropertyListValue&) = default;

    /// The dictionary at the top of a property list in XML or binary form; nullopt when the bytes
    /// are not a property list or hold something else at the top.
    static std::optional<Dictionary> dictionaryFromBytes(std::string_view bytes);
    /// The XML property-list form of a dictionary. Dates keep whole seconds.
    static std::string xmlBytes(const Dictionary& dictionary);
    /// The binary property-list form of a dictionary ("bplist00"), which `dictionaryFromBytes`
    /// reads back equal; dates keep microseconds.
    static std::string binaryBytes(const Dictionary& dictionary);

private:
    Storage storage_;
};

} // namespace platform
