/*
 * Moves property-list values between their C++ form and libplist's node trees, and also casts and
 * prints them. Reading parses the bytes into a tree, copies it recursively into values and frees
 * it; a single node that cannot be converted discards the whole result. Writing builds a tree from
 * a dictionary, lets one of libplist's writers serialise it, and frees both the tree and the
 * writer's buffer. For printing, description handles the scalars and describe handles strings and
 * containers, each calling the other for the rest.
 */
#include "Platform/Foundation/Defaults/PropertyListValue.h"

#include "Platform/Foundation/Description.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// Deeper nesting than this is treated as a broken file rather than walked.
constexpr int kMaximumDepth = 256;
// Larger inputs are refused before libplist sees them.
constexpr std::size_t kMaximumSize = std::size_t{64} << 20;

// Freeing a root frees the nodes below it, so only roots belong in this pointer, not items
// borrowed from a container.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// Declared early because containers recurse through it. The top dictionary has depth 0 and its
// items depth 1, so a node at depth 257 yields nothing.
std::optional<PropertyListValue> fromNode(plist_t node, int depth);

// Gives nothing as soon as one item fails, so a caller doesn't mistake a partial dictionary for a
// full one. The node stays owned by the caller.
std::optional<PropertyListValue::Dictionary> dictionaryFromNode(plist_t node, int depth) {
    PropertyListValue::Dictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    bool complete = true;
    while (iterator != nullptr) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        // A null key marks the end of the iteration.
        if (key == nullptr)
            break;
        auto value = fromNode(item, depth + 1);
        if (value) {
            // The key is copied into the map, and if it occurs twice the later item wins.
            dictionary.insert_or_assign(key, std::move(*value));
        } else {
            // Recorded rather than returned at once, because the key and the iterator still have
            // to be freed.
            complete = false;
        }
        // libplist allocates each key for the caller; the item, by contrast, still belongs to the
        // dictionary node and must not be freed.
        std::free(key);
        if (!complete)
            break;
    }
    std::free(iterator);
    if (!complete)
        return std::nullopt;
    return dictionary;
}

std::optional<PropertyListValue> fromNode(plist_t node, int depth) {
    if (node == nullptr || depth > kMaximumDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return PropertyListValue(flag != 0);
    }
    case PLIST_UINT: {
        // Signed integers travel as their two's-complement bits.
        std::uint64_t bits = 0;
        // The cast restores the sign: 64 set bits come back as -1.
        plist_get_uint_val(node, &bits);
        return PropertyListValue(static_cast<long long>(bits));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return PropertyListValue(number);
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        // The text is copied before libplist's buffer is released; a missing buffer counts as
        // empty text.
        PropertyListValue value(std::string(text != nullptr ? text : ""));
        std::free(text);
        return value;
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t microseconds = 0;
        // libplist counts these seconds from 2001, so they fit the reference date without
        // conversion.
        plist_get_date_val(node, &seconds, &microseconds);
        return PropertyListValue(
            Date::fromTimeIntervalSinceReferenceDate(seconds + static_cast<double>(microseconds) / 1e6));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // Copies by length, not up to a null, since data may contain zero bytes.
        PropertyListValue::Data data(reinterpret_cast<std::uint8_t*>(bytes),
                                     reinterpret_cast<std::uint8_t*>(bytes) + length);
        std::free(bytes);
        return PropertyListValue(std::move(data));
    }
    case PLIST_ARRAY: {
        PropertyListValue::Array array;
        const std::uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // The array keeps ownership of the item, so nothing is freed here, and an early return
            // leaks nothing.
            auto element = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!element)
                return std::nullopt;
            array.push_back(std::move(*element));
        }
        return PropertyListValue(std::move(array));
    }
    case PLIST_DICT: {
        auto dictionary = dictionaryFromNode(node, depth);
        if (!dictionary)
            return std::nullopt;
        return PropertyListValue(std::move(*dictionary));
    }
    // Node kinds with no counterpart in Storage, such as UIDs, make the enclosing read fail.
    default:
        return std::nullopt;
    }
}

plist_t dictionaryNode(const PropertyListValue::Dictionary& dictionary);

// Builds a new node tree that the caller owns until it is attached to a parent or put in a
// PlistPointer. The branches match the exact stored type, so a Boolean does not turn into an
// integer.
plist_t toNode(const PropertyListValue& value) {
    return std::visit(
        [](const auto& v) -> plist_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return plist_new_bool(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return plist_new_uint(static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, double>) {
                return plist_new_real(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return plist_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, Date>) {
                // The file holds 32-bit seconds since 2001 (about 1932 to 2069); a date beyond them
                // is kept as the nearest one it holds, so that a far future stays in the future.
                const double since =
                    std::clamp(v.timeIntervalSinceReferenceDate(), double{INT32_MIN}, double{INT32_MAX});
                // Rounding down keeps the microseconds from being negative: -0.25 is written as
                // second -1 plus 750000 microseconds, which fromNode adds up to -0.25 again.
                const double seconds = std::floor(since);
                return plist_new_date(static_cast<std::int32_t>(seconds),
                                      static_cast<std::int32_t>(std::lround((since - seconds) * 1e6)));
            } else if constexpr (std::is_same_v<T, PropertyListValue::Data>) {
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<T, PropertyListValue::Array>) {
                plist_t array = plist_new_array();
                // Appending hands each element to the array, so freeing the root later frees them
                // all.
                for (const auto& element : v)
                    plist_array_append_item(array, toNode(element));
                return array;
            } else {
                return dictionaryNode(v);
            }
        },
        value.storage());
}

// Items are added in the map's key order, and each becomes the property of the new node, which the
// caller owns.
plist_t dictionaryNode(const PropertyListValue::Dictionary& dictionary) {
    plist_t node = plist_new_dict();
    for (const auto& [key, element] : dictionary)
        plist_dict_set_item(node, key.c_str(), toNode(element));
    return node;
}

// Letters, digits, underscore, period and dollar sign may stand bare; an empty text needs quotes
// to be visible at all.
bool needsQuotes(const std::string& text) {
    if (text.empty())
        return true;
    // The unsigned type matters: isalnum is undefined for the negative values a plain char can
    // hold.
    for (unsigned char c : text) {
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '$')
            return true;
    }
    return false;
}

// Escapes only quotes, backslashes and newlines; other characters pass through unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

// The indent is the level of the value's own closing bracket, four spaces each, and its contents
// sit one level deeper. Only a string that is not nested is printed without regard to quoting.
std::string describe(const PropertyListValue& value, int indent, bool nested) {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    const std::string innerPad = pad + "    ";
    if (const auto* text = value.getIf<std::string>())
        return nested && needsQuotes(*text) ? quoted(*text) : *text;
    if (const auto* array = value.getIf<PropertyListValue::Array>()) {
        std::string out = "(";
        for (std::size_t i = 0; i < array->size(); ++i) {
            // Commas go between elements, with none after the last; dictionary entries below each
            // end in a semicolon instead.
            out += (i == 0 ? "\n" : ",\n") + innerPad + describe((*array)[i], indent + 1, true);
        }
        return out + "\n" + pad + ")";
    }
    if (const auto* dictionary = value.getIf<PropertyListValue::Dictionary>()) {
        std::string out = "{\n";
        for (const auto& [key, element] : *dictionary) {
            out += innerPad + (needsQuotes(key) ? quoted(key) : key) + " = " +
                   describe(element, indent + 1, true) + ";\n";
        }
        return out + pad + "}";
    }
    // Only scalars get here, and description answers those itself, so the two functions do not
    // call each other endlessly.
    return value.description();
}

} // namespace

std::optional<bool> PropertyListValue::asBool() const {
    if (const auto* flag = getIf<bool>())
        return *flag;
    // Integers arrive here through asDouble, so 1 and 1.0 are both true, while 2 and NaN give
    // nothing.
    if (auto number = asDouble(); number && (*number == 0 || *number == 1))
        return *number == 1;
    return std::nullopt;
}

std::optional<std::int64_t> PropertyListValue::asInteger() const {
    if (const auto* integer = getIf<std::int64_t>())
        return *integer;
    if (const auto* flag = getIf<bool>())
        return *flag ? 1 : 0;
    if (const auto* number = getIf<double>()) {
        // Casting a double that is out of range is undefined, so the magnitude is bounded first.
        // 3.0 gives 3; 2.5, NaN and infinity give nothing.
        if (std::isfinite(*number) && std::trunc(*number) == *number && std::fabs(*number) < 0x1p63)
            return static_cast<std::int64_t>(*number);
    }
    return std::nullopt;
}

std::optional<double> PropertyListValue::asDouble() const {
    if (const auto* integer = getIf<std::int64_t>())
        return static_cast<double>(*integer);
    if (const auto* flag = getIf<bool>())
        return *flag ? 1.0 : 0.0;
    if (const auto* number = getIf<double>())
        return *number;
    return std::nullopt;
}

std::optional<std::string> PropertyListValue::asString() const {
    if (const auto* text = getIf<std::string>())
        return *text;
    return std::nullopt;
}

std::string PropertyListValue::description() const {
    if (const auto* flag = getIf<bool>())
        return *flag ? "1" : "0";
    if (const auto* integer = getIf<std::int64_t>())
        return std::to_string(*integer);
    if (const auto* number = getIf<double>()) {
        // A number object prints an integral double without a fraction.
        auto text = describeDouble(*number);
        if (text.size() > 2 && text.ends_with(".0"))
            text.resize(text.size() - 2);
        return text;
    }
    if (const auto* date = getIf<Date>())
        return describeDate(*date);
    if (const auto* data = getIf<Data>()) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out = "{length = " + std::to_string(data->size()) + ", bytes = 0x";
        for (std::size_t i = 0; i < data->size(); ++i) {
            // A space follows every four bytes: the five bytes 1 to 5 print as 0x01020304 05.
            if (i > 0 && i % 4 == 0)
                out += ' ';
            out += digits[(*data)[i] >> 4];
            out += digits[(*data)[i] & 0xF];
        }
        return out + "}";
    }
    // Strings, arrays and dictionaries remain; at the top level a string is printed bare.
    return describe(*this, 0, false);
}

std::optional<PropertyListValue::Dictionary> PropertyListValue::dictionaryFromBytes(std::string_view bytes) {
    // The size limit also guarantees that the 32-bit length passed to libplist below loses
    // nothing.
    if (bytes.empty() || bytes.size() > kMaximumSize)
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    // Takes ownership before the type test, so a tree with something else at the top is freed as
    // well.
    PlistPointer owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    // The values are copies, so they outlive the tree that is freed on return.
    return dictionaryFromNode(root, 0);
}

namespace {

/// The bytes one of libplist's writers makes of a dictionary, freed by its own release function.
std::string written(const PropertyListValue::Dictionary& dictionary,
                    void (*write)(plist_t, char**, std::uint32_t*), void (*release)(char*)) {
    PlistPointer root(dictionaryNode(dictionary));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    write(root.get(), &bytes, &length);
    // The length is passed explicitly because the binary form contains zero bytes. If the writer
    // leaves no buffer, the result is empty.
    std::string result(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    // Must come after the copy above, which reads this buffer.
    release(bytes);
    return result;
}

} // namespace

std::string PropertyListValue::xmlBytes(const Dictionary& dictionary) {
    // The writer and the release function belong together; change them as a pair.
    return written(dictionary, plist_to_xml, plist_to_xml_free);
}

std::string PropertyListValue::binaryBytes(const Dictionary& dictionary) {
    return written(dictionary, plist_to_bin, plist_to_bin_free);
}

} // namespace platform
