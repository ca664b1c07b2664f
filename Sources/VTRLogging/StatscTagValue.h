#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Any.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

// The tag model of the metrics client. Declared apart from `Statsc`, which holds a `Log`, so that
// a log's context can carry global tags; `Statsc::TagValue` and `Statsc::AnyAPITagValue` name them.
namespace vtr::statsc {

/// A tag value as the metric services receive it: one string or a set of strings. Equal, and
/// hashed alike, by `values` only, so `single("a")` equals `multiple({"a"})`.
class AnyAPITagValue {
public:
    static AnyAPITagValue single(std::string value);
    static AnyAPITagValue multiple(std::set<std::string> values);

    bool isSingle() const { return isSingle_; }
    /// The one string of `single`, or the set of `multiple`.
    const std::set<std::string>& values() const { return values_; }

    std::size_t hashValue() const;
    friend bool operator==(const AnyAPITagValue& a, const AnyAPITagValue& b) {
        return a.values_ == b.values_;
    }

private:
    AnyAPITagValue(bool isSingle, std::set<std::string> values)
        : isSingle_(isSingle), values_(std::move(values)) {}

    bool isSingle_;
    std::set<std::string> values_;
};

class TagValue;
struct TagValueHash;

/// A value allowed as a metric tag: a string, a signed integer (held as 64 bits), a 32- or 64-bit
/// floating-point number, a Boolean, or an array or set of tag values. Equal when of one kind and
/// equal value (the integer 1 and the string "1" differ).
class TagValue {
public:
    TagValue(std::string value);           // NOLINT: implicit, as each conforming value is a tag value
    TagValue(const char* value);           // NOLINT
    TagValue(bool value);                  // NOLINT
    TagValue(double value);                // NOLINT
    TagValue(float value);                 // NOLINT
    TagValue(std::vector<TagValue> array); // NOLINT
    TagValue(std::unordered_set<TagValue, TagValueHash> set); // NOLINT
    template <std::signed_integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) TagValue(I value) // NOLINT
        : TagValue(Kind::integer, platform::Any(static_cast<std::int64_t>(value))) {}

    /// The value in its API form: text as itself, integers in decimal, floating point in its
    /// shortest round-trip text ("1.0", "inf", "nan"), Booleans "true"/"false"; an array as the set
    /// of its distinct elements; a set flattened from its elements' strings: exactly one string
    /// gives `single`, none or several give `multiple`.
    AnyAPITagValue statscAPITagValue() const;

    /// The value as stored (std::string, std::int64_t, double, float, bool,
    /// std::vector<TagValue> or the set).
    const platform::Any& value() const { return value_; }
    std::string description() const;
    std::size_t hashValue() const;
    friend bool operator==(const TagValue& a, const TagValue& b);

private:
    enum class Kind { string, integer, float64, float32, boolean, array, set };
    TagValue(Kind kind, platform::Any value) : kind_(kind), value_(std::move(value)) {}

    Kind kind_;
    platform::Any value_;
};

struct TagValueHash {
    std::size_t operator()(const TagValue& value) const { return value.hashValue(); }
};

using TagSet = std::unordered_set<TagValue, TagValueHash>;

} // namespace vtr::statsc

/// Encodes as its one string when `values` holds exactly one, else as an array of the strings.
template <>
struct platform::coding::Coding<vtr::statsc::AnyAPITagValue> {
    static void encode(const vtr::statsc::AnyAPITagValue& value, Encoder& encoder);
};
