/*
 * Reduces tag values of several kinds, nested arrays and sets included, to the one string or set
 * of strings that metric services take, and gives them their description, hash and encoding. Each
 * constructor pairs a kind with a stored value of the matching type, and the switches on the kind
 * rely on that pairing when they dereference what `get` returns. Conversion, description and
 * hashing recurse through collections element by element. Equality and hashing have to agree,
 * because `TagSet` is an unordered set keyed on both.
 */
#include "VTRLogging/StatscTagValue.h"

#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/Hasher.h"

#include <algorithm>
#include <utility>

namespace vtr::statsc {

AnyAPITagValue AnyAPITagValue::single(std::string value) {
    return AnyAPITagValue(true, {std::move(value)});
}

AnyAPITagValue AnyAPITagValue::multiple(std::set<std::string> values) {
    return AnyAPITagValue(false, std::move(values));
}

// The strings come from an ordered set, so equal values feed the hasher in the same order.
// `isSingle_` stays out because equality ignores it too.
std::size_t AnyAPITagValue::hashValue() const {
    platform::Hasher hasher;
    for (const auto& value : values_)
        hasher.combine(value);
    return hasher.finalize();
}

TagValue::TagValue(std::string value) : TagValue(Kind::string, platform::Any(std::move(value))) {}
// Without this overload a string literal would become a Boolean tag, since pointer to bool is a
// standard conversion and wins over the one to `std::string`. The pointer must not be null.
TagValue::TagValue(const char* value) : TagValue(std::string(value)) {}
TagValue::TagValue(bool value) : TagValue(Kind::boolean, platform::Any(value)) {}
TagValue::TagValue(double value) : TagValue(Kind::float64, platform::Any(value)) {}
TagValue::TagValue(float value) : TagValue(Kind::float32, platform::Any(value)) {}
TagValue::TagValue(std::vector<TagValue> array) : TagValue(Kind::array, platform::Any(std::move(array))) {}
TagValue::TagValue(TagSet set) : TagValue(Kind::set, platform::Any(std::move(set))) {}

namespace {

/// The strings of the elements' API forms, in the elements' order, flattened: one string gives
/// `single`, none or several `multiple` of their set.
template <typename Elements>
AnyAPITagValue flattened(const Elements& elements) {
    std::vector<std::string> strings;
    for (const auto& element : elements) {
        // Kept in a named local so that both iterators below point into a set that is still alive.
        auto form = element.statscAPITagValue();
        strings.insert(strings.end(), form.values().begin(), form.values().end());
    }
    // Counts strings before duplicates collapse: a set holding the integer 1 and the string "1"
    // yields two strings, hence `multiple` with the single member "1".
    if (strings.size() == 1)
        return AnyAPITagValue::single(std::move(strings.front()));
    return AnyAPITagValue::multiple(std::set<std::string>(strings.begin(), strings.end()));
}

} // namespace

AnyAPITagValue TagValue::statscAPITagValue() const {
    switch (kind_) {
    case Kind::string:
        return AnyAPITagValue::single(*value_.get<std::string>());
    case Kind::integer:
        return AnyAPITagValue::single(std::to_string(*value_.get<std::int64_t>()));
    case Kind::float64:
        return AnyAPITagValue::single(platform::describeDouble(*value_.get<double>()));
    case Kind::float32:
        return AnyAPITagValue::single(platform::describeFloat(*value_.get<float>()));
    case Kind::boolean:
        return AnyAPITagValue::single(*value_.get<bool>() ? "true" : "false");
    case Kind::array: {
        // As the set of its elements: equal elements collapse, the first one stays.
        std::vector<TagValue> distinct;
        // Without this step ["a", "a"] would flatten to two strings and give `multiple`; with it,
        // the result is `single("a")`. The integer 1 and the string "1" both stay, as their kinds
        // differ.
        for (const auto& element : *value_.get<std::vector<TagValue>>())
            if (std::find(distinct.begin(), distinct.end(), element) == distinct.end())
                distinct.push_back(element);
        return flattened(distinct);
    }
    case Kind::set:
        return flattened(*value_.get<TagSet>());
    }
    return AnyAPITagValue::multiple({});
}

std::string TagValue::description() const {
    switch (kind_) {
    case Kind::array:
    case Kind::set: {
        std::string text = "[";
        auto append = [&](const auto& elements) {
            for (const auto& element : elements) {
                // The opening bracket alone has length 1, so no separator precedes the first
                // element: a and b give "[a, b]".
                if (text.size() > 1)
                    text += ", ";
                text += element.description();
            }
        };
        if (kind_ == Kind::array)
            append(*value_.get<std::vector<TagValue>>());
        else
            append(*value_.get<TagSet>());
        return text + "]";
    }
    default:
        return value_.description();
    }
}

std::size_t TagValue::hashValue() const {
    switch (kind_) {
    case Kind::array: {
        platform::Hasher hasher;
        for (const auto& element : *value_.get<std::vector<TagValue>>())
            hasher.combine(element.hashValue());
        return hasher.finalize();
    }
    case Kind::set: {
        // Independent of the set's order, as equal sets may iterate differently.
        std::size_t sum = 0;
        // Unsigned addition commutes and may wrap harmlessly: element hashes 5 and 7 give 12 in
        // either order, and an empty set gives 0.
        for (const auto& element : *value_.get<TagSet>())
            sum += element.hashValue();
        return sum;
    }
    default:
        return value_.hashValue();
    }
}

bool operator==(const TagValue& a, const TagValue& b) {
    return a.kind_ == b.kind_ && a.value_ == b.value_;
}

} // namespace vtr::statsc

void platform::coding::Coding<vtr::statsc::AnyAPITagValue>::encode(const vtr::statsc::AnyAPITagValue& value,
                                                                   Encoder& encoder) {
    const auto& values = value.values();
    // Goes by the number of strings, not by `isSingle()`, so that values which compare equal also
    // encode alike.
    if (values.size() == 1) {
        encoder.singleValueContainer().encode(*values.begin());
        return;
    }
    auto container = encoder.unkeyedContainer();
    for (const auto& text : values)
        container.encode(text);
}
