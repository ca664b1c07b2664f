/*
 * Implements the coding tree's value semantics: base64 text for byte data, equality and hashing of
 * nodes, and a dictionary that keeps its entries in insertion order. Equality and hashing recurse
 * together through arrays and dictionaries and must change together, since equal trees have to
 * hash alike. Dictionary lookups scan the entries, and replacing goes through the same scan, so
 * keys stay unique unless a caller appends unchecked. Order shows when entries are iterated but
 * counts neither in equality nor in the hash.
 */
#include "Platform/Coding/Value.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace platform::coding {

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64Alphabet: 'b' gives 27 and '/' gives 63. Every other character gives -1, '='
// included, so the decoder must handle padding before it calls this.
int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string Data::base64EncodedString() const {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte fills two digits, the second padded with zero bits: 0x4D becomes "TQ==".
    if (rest == 1) {
        const std::uint32_t n = bytes[i] << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Accepts only padded text in the standard alphabet; white space or a missing '=' gives nullopt.
// Empty text gives empty data.
std::optional<Data> Data::fromBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    Data result;
    result.bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding counts only in the last two places of the final group, so "TQ==TQ==" fails:
        // elsewhere '=' reaches base64Digit and gets -1.
        const bool last = i + 4 == text.size();
        std::array<int, 4> d{};
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                d[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)
                return std::nullopt; // data after padding
            d[k] = base64Digit(c);
            if (d[k] < 0)
                return std::nullopt;
        }
        // Padded places add zero bits, and the padding count decides how many bytes are kept:
        // "TQ==" gives 0x4D0000 with two pads, so only 0x4D is stored.
        const std::uint32_t n = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
        result.bytes.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2)
            result.bytes.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1)
            result.bytes.push_back(static_cast<std::uint8_t>(n));
    }
    return result;
}

std::size_t Data::hashValue() const {
    Hasher h;
    h.combineWord(bytes.size());
    h.combineBytes(bytes.data(), bytes.size());
    return h.finalize();
}

// The three numeric kinds share one phrase, so a message built from it can't tell an integer from
// a floating-point node.
std::string_view Value::kindDescription() const {
    switch (kind()) {
    case Kind::null:
        return "null";
    case Kind::boolean:
        return "bool";
    case Kind::integer:
    case Kind::unsignedInteger:
    case Kind::floatingPoint:
        return "a number";
    case Kind::string:
        return "a string";
    case Kind::uuid:
        return "a UUID";
    case Kind::url:
        return "a URL";
    case Kind::date:
        return "a date";
    case Kind::data:
        return "data";
    case Kind::array:
        return "an array";
    case Kind::object:
        return "a dictionary";
    }
    return "a value";
}

// Kinds must match before contents are compared, so an integer 1 and a floating-point 1.0 differ.
// A NaN node is unequal even to itself.
bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Value::Kind::null:
        return true;
    case Value::Kind::boolean:
        return *a.getIf<bool>() == *b.getIf<bool>();
    case Value::Kind::integer:
        return *a.getIf<std::int64_t>() == *b.getIf<std::int64_t>();
    case Value::Kind::unsignedInteger:
        return *a.getIf<std::uint64_t>() == *b.getIf<std::uint64_t>();
    case Value::Kind::floatingPoint:
        return *a.getIf<double>() == *b.getIf<double>();
    case Value::Kind::string:
        return *a.getIf<std::string>() == *b.getIf<std::string>();
    case Value::Kind::uuid:
        return *a.getIf<platform::UUID>() == *b.getIf<platform::UUID>();
    case Value::Kind::url:
        return *a.getIf<platform::URL>() == *b.getIf<platform::URL>();
    case Value::Kind::date:
        return *a.getIf<platform::Date>() == *b.getIf<platform::Date>();
    case Value::Kind::data:
        return *a.getIf<Data>() == *b.getIf<Data>();
    case Value::Kind::array:
        return a.asArray() == b.asArray();
    case Value::Kind::object:
        return a.asObject() == b.asObject();
    }
    return false;
}

std::size_t Value::hashValue() const {
    Hasher h;
    // Mixing in the kind keeps nodes such as null, an empty array and an empty dictionary from
    // feeding the hasher the same input.
    h.combineWord(static_cast<std::uint64_t>(kind()));
    switch (kind()) {
    case Kind::null:
        break;
    case Kind::boolean:
        h.combine(*getIf<bool>());
        break;
    case Kind::integer:
        h.combine(*getIf<std::int64_t>());
        break;
    case Kind::unsignedInteger:
        h.combine(*getIf<std::uint64_t>());
        break;
    case Kind::floatingPoint:
        h.combine(*getIf<double>());
        break;
    case Kind::string:
        h.combine(*getIf<std::string>());
        break;
    case Kind::uuid:
        h.combineWord(getIf<platform::UUID>()->hashValue());
        break;
    case Kind::url:
        h.combine(getIf<platform::URL>()->absoluteString());
        break;
    case Kind::date:
        h.combine(getIf<platform::Date>()->timeIntervalSinceReferenceDate());
        break;
    case Kind::data:
        h.combineWord(getIf<Data>()->hashValue());
        break;
    case Kind::array:
        h.combineWord(asArray().size());
        for (const auto& v : asArray())
            h.combineWord(v.hashValue());
        break;
    case Kind::object: {
        // Order-independent, agreeing with equality.
        std::uint64_t combined = 0;
        // Each entry gets its own hasher, which ties a key to its value; XOR then gives the same
        // result in whatever order the entries come.
        for (const auto& [k, v] : asObject()) {
            Hasher entry;
            entry.combine(k);
            entry.combineWord(v.hashValue());
            combined ^= entry.finalize();
        }
        h.combineWord(asObject().size());
        h.combineWord(combined);
        break;
    }
    }
    return h.finalize();
}

// Going through set makes a repeated key keep its first position and take its last value: a=1,
// b=2, a=3 yields a=3, b=2.
Object::Object(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    for (const auto& e : entries)
        set(e.first, e.second);
}

// Linear scan in which the first match wins. The pointer refers into entries_, so don't hold it
// across calls that add or erase entries.
const Value* Object::find(std::string_view key) const {
    for (const auto& e : entries_) {
        if (e.first == key)
            return &e.second;
    }
    return nullptr;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

// Replacing a value leaves the key at its old position; only a new key goes to the end.
Value& Object::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    return entries_.emplace_back(std::move(key), std::move(value)).second;
}

// Skips the scan that set makes, so the caller must know the key is absent. A duplicate would
// count in the size yet stay hidden from find.
Value& Object::appendUnchecked(std::string key, Value value) {
    return entries_.emplace_back(std::move(key), std::move(value)).second;
}

bool Object::erase(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

// With unique keys, equal sizes and every entry of a found in b are enough; no second pass from b
// is needed.
bool operator==(const Object& a, const Object& b) {
    if (a.size() != b.size())
        return false;
    for (const auto& [k, v] : a) {
        const Value* other = b.find(k);
        if (!other || !(*other == v))
            return false;
    }
    return true;
}

namespace detail {
// Widens through the shortest decimal text that identifies the float, so 0.1f becomes 0.1 and not
// 0.10000000149011612.
double widenFloat(float value) {
    // Infinities and NaN have no decimal digits to carry over, so they are cast directly.
    if (!std::isfinite(value))
        return static_cast<double>(value);
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    // from_chars leaves its target untouched on failure, so the plain cast stands as the fallback.
    double wide = static_cast<double>(value);
    std::from_chars(buffer, written.ptr, wide);
    return wide;
}
} // namespace detail

} // namespace platform::coding
