/*
 * Converts between coding trees and property list values, in both directions by recursion over the
 * nodes. Encoding requires an object at the top, maps it to a dictionary and serializes that as
 * binary or XML. Decoding checks the byte count, parses the bytes to a dictionary and rebuilds a
 * tree under a nesting limit. Null has no direct counterpart here, so both directions share one
 * marker string for it.
 */
#include "Platform/Coding/PropertyList.h"

#include <cstdint>
#include <string>

namespace platform::coding {

namespace {

constexpr const char* kNullText = "$null";
constexpr const char* kNotAPropertyList = "The given data was not a valid property list.";

// The coding path is empty because these errors concern the whole document; a detail, when given,
// is added in parentheses.
DecodingError notAPropertyList(const std::string& detail = {}) {
    return DecodingError::dataCorrupted(
        {{},
         detail.empty() ? kNotAPropertyList : std::string(kNotAPropertyList) + " (" + detail + ")",
         nullptr});
}

// Being noreturn lets switch cases end in a call to it without a return or a fall-through.
[[noreturn]] void refuse(const std::string& description) {
    throw EncodingError::invalidValue(description, {{}, description, nullptr});
}

// Declared ahead because dictionaries and their elements convert each other recursively.
PropertyListValue object(const Value& node);

PropertyListValue::Dictionary dictionaryOf(const Object& keyed) {
    PropertyListValue::Dictionary dictionary;
    // If a key occurs twice, the later element replaces the earlier one.
    for (const auto& [key, element] : keyed)
        dictionary.insert_or_assign(key, object(element));
    return dictionary;
}

PropertyListValue object(const Value& node) {
    switch (node.kind()) {
    case Value::Kind::null:
        return PropertyListValue(kNullText);
    case Value::Kind::boolean:
        return PropertyListValue(*node.getIf<bool>());
    case Value::Kind::integer:
        return PropertyListValue(static_cast<long long>(*node.getIf<std::int64_t>()));
    case Value::Kind::unsignedInteger:
        refuse("Unsigned integer " + std::to_string(*node.getIf<std::uint64_t>()) +
               " is beyond the property list's integers.");
    case Value::Kind::floatingPoint:
        return PropertyListValue(*node.getIf<double>());
    case Value::Kind::string:
        return PropertyListValue(*node.getIf<std::string>());
    // UUIDs and URLs become plain strings, so a parsed tree holds them as strings, whereas dates
    // and data keep their own kinds.
    case Value::Kind::uuid:
        return PropertyListValue(node.getIf<platform::UUID>()->uuidString());
    case Value::Kind::url:
        return PropertyListValue(node.getIf<platform::URL>()->absoluteString());
    case Value::Kind::date:
        return PropertyListValue(*node.getIf<platform::Date>());
    case Value::Kind::data:
        return PropertyListValue(PropertyListValue::Data(node.getIf<Data>()->bytes));
    case Value::Kind::array: {
        PropertyListValue::Array array;
        array.reserve(node.asArray().size());
        for (const auto& element : node.asArray())
            array.push_back(object(element));
        return PropertyListValue(std::move(array));
    }
    case Value::Kind::object:
        return PropertyListValue(dictionaryOf(node.asObject()));
    }
    refuse("Unknown value.");
}

// `depth` counts the containers around this value. Each array or dictionary checks the limit
// before visiting its elements, which bounds the recursion: with maxDepth 1 the root dictionary
// may hold scalars, but even an empty array inside it is refused, since 1 + 1 > 1. Scalars are not
// counted.
Value node(const PropertyListValue& value, std::size_t depth, std::size_t maxDepth) {
    return std::visit(
        [&](const auto& v) -> Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // Any string equal to the marker becomes null, wherever it stands as a value;
                // dictionary keys are not compared.
                return v == kNullText ? Value() : Value(v);
            } else if constexpr (std::is_same_v<T, PropertyListValue::Data>) {
                return Value(Data(v));
            } else if constexpr (std::is_same_v<T, PropertyListValue::Array>) {
                if (depth + 1 > maxDepth)
                    throw notAPropertyList("nesting deeper than " + std::to_string(maxDepth));
                Array array;
                array.reserve(v.size());
                for (const auto& element : v)
                    array.push_back(node(element, depth + 1, maxDepth));
                return Value(std::move(array));
            } else if constexpr (std::is_same_v<T, PropertyListValue::Dictionary>) {
                if (depth + 1 > maxDepth)
                    throw notAPropertyList("nesting deeper than " + std::to_string(maxDepth));
                Object keyed;
                keyed.reserve(v.size());
                // The source dictionary holds each key once, so appending needs no duplicate
                // check.
                for (const auto& [key, element] : v)
                    keyed.appendUnchecked(key, node(element, depth + 1, maxDepth));
                return Value(std::move(keyed));
            } else {
                return Value(v);
            }
        },
        value.storage());
}

} // namespace

PropertyListValue::Dictionary PropertyListEncoder::dictionary(const Value& tree) {
    // An array or a scalar at the top is refused here, before any conversion starts.
    if (!tree.isObject())
        refuse(std::string("Top-level value encoded as ") + std::string(tree.kindDescription()) +
               " property list fragment.");
    return dictionaryOf(tree.asObject());
}

std::string PropertyListEncoder::write(const Value& tree) const {
    const auto objects = dictionary(tree);
    return outputFormat == OutputFormat::binary ? PropertyListValue::binaryBytes(objects)
                                                : PropertyListValue::xmlBytes(objects);
}

Value PropertyListDecoder::parse(std::string_view bytes) const {
    // Checked before parsing, so oversized input costs no parsing work; a length of exactly
    // maxSize passes.
    if (bytes.size() > maxSize)
        throw notAPropertyList("longer than " + std::to_string(maxSize) + " bytes");
    auto dictionary = PropertyListValue::dictionaryFromBytes(bytes);
    if (!dictionary)
        throw notAPropertyList();
    return tree(*dictionary);
}

// The root is wrapped as a value so that it goes through the same depth check as nested
// containers; a maxDepth of 0 therefore refuses even an empty dictionary. The byte limit applies
// only in `parse`.
Value PropertyListDecoder::tree(const PropertyListValue::Dictionary& dictionary) const {
    return node(PropertyListValue(dictionary), 0, maxDepth);
}

} // namespace platform::coding
