#pragma once

#include "CoreToolbelt/CasePath.h"
#include "CoreToolbelt/JSON/CanonicalText.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/Any.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

/// A JSON document of unknown or changing shape: exactly seven cases, in this order (the
/// position is what hashing feeds): string, integer, double, boolean, object, array, null.
///
/// - `integer(1)` and `double(1.0)` are different values.
/// - Texts compare by Unicode canonical equivalence, object keys included (an object holds at
///   most one of two equivalent keys).
/// - Copies are cheap: texts, objects and arrays share their storage until one copy changes
///   it; every change first makes the storage it changes its own. A patch applied to a copy
///   therefore copies only the containers on the patched path.
/// - Depth is bounded for outside input: decoding and conversion stop past `maximumDepth`
///   levels of containers with an error, and a patch sets a value (itself so bounded) at a path
///   of at most `maximumDepth` elements (JSONPatch). A document built from outside input
///   therefore stays within about twice that depth, and the recursive operations (equality, hashing,
///   redaction, encoding) within a bounded stack.
class JSONValue {
public:
    enum class Case : std::uint8_t { string, integer, double_, boolean, object, array, null };

    /// The deepest nesting of objects and arrays that decoding and conversion accept.
    static constexpr std::size_t maximumDepth = 512;

    class Object;
    class Array;
    struct AllCasePaths;
    class CodingTreeLoan;
    /// Object keys for `redacted`, compared as object keys are.
    using KeySet = std::unordered_set<std::string, detail::CanonicalTextHash, detail::CanonicalTextEqual>;

    /// An unordered map from text keys to values, keys unique; copy-on-write.
    class Object {
    public:
        using Map =
            std::unordered_map<std::string, JSONValue, detail::CanonicalTextHash, detail::CanonicalTextEqual>;
        using const_iterator = typename Map::const_iterator;

        Object() = default;
        /// The key-value literal; its keys must be distinct.
        Object(std::initializer_list<std::pair<const std::string, JSONValue>> entries);
        explicit Object(Map entries);

        std::size_t size() const { return storage_ ? storage_->size() : 0; }
        bool empty() const { return size() == 0; }
        const_iterator begin() const;
        const_iterator end() const;
        /// The value under `key` (or a canonically equivalent key), or nullptr.
        const JSONValue* find(std::string_view key) const;
        bool contains(std::string_view key) const { return find(key) != nullptr; }

        /// Changes; each first makes the storage this object's own.
        /// The value under `key`, or nullptr.
        JSONValue* findForUpdate(std::string_view key);
        /// Adds the entry or replaces its value.
        JSONValue& set(std::string key, JSONValue value);
        /// Removes the entry; false when there was none.
        bool erase(std::string_view key);

        /// Whether both share one storage (copies that neither has changed since).
        bool isIdentical(const Object& other) const { return storage_ == other.storage_; }

        friend bool operator==(const Object& a, const Object& b);

    private:
        friend class CodingTreeLoan;
        static const Map& emptyMap();
        Map& unique();
        std::shared_ptr<Map> storage_; // null while empty
    };

    /// An ordered list of values; copy-on-write.
    class Array {
    public:
        using Elements = std::vector<JSONValue>;
        using const_iterator = Elements::const_iterator;

        Array() = default;
        Array(std::initializer_list<JSONValue> elements);
        explicit Array(Elements elements);

        std::size_t size() const { return storage_ ? storage_->size() : 0; }
        bool empty() const { return size() == 0; }
        const_iterator begin() const;
        const_iterator end() const;
        /// Precondition: index < size().
        const JSONValue& operator[](std::size_t index) const { return (*storage_)[index]; }

        /// Changes; each first makes the storage this array's own.
        /// Precondition: index < size().
        JSONValue& at(std::size_t index) { return unique()[index]; }
        JSONValue& append(JSONValue value);
        /// Removes the element at `index` (later elements move up). Precondition: index < size().
        void remove(std::size_t index);
        /// Keeps the first `count` elements.
        void truncate(std::size_t count);
        void reserve(std::size_t count) { unique().reserve(count); }

        bool isIdentical(const Array& other) const { return storage_ == other.storage_; }

        friend bool operator==(const Array& a, const Array& b);

    private:
        friend class CodingTreeLoan;
        Elements& unique();
        std::shared_ptr<Elements> storage_; // null while empty
    };

    /// null.
    JSONValue() noexcept : storage_(std::in_place_index<6>) {}
    JSONValue(std::nullptr_t) noexcept : JSONValue() {}
    JSONValue(std::string text)
        : storage_(std::in_place_index<0>, std::make_shared<std::string>(std::move(text))) {}
    JSONValue(std::string_view text) : JSONValue(std::string(text)) {}
    JSONValue(const char* text) : JSONValue(std::string(text)) {}
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
             (std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t))) JSONValue(I value)
        : storage_(std::in_place_index<1>, static_cast<std::int64_t>(value)) {}
    JSONValue(double value) : storage_(std::in_place_index<2>, value) {}
    JSONValue(bool value) : storage_(std::in_place_index<3>, value) {}
    JSONValue(Object object) : storage_(std::in_place_index<4>, std::move(object)) {}
    JSONValue(Array array) : storage_(std::in_place_index<5>, std::move(array)) {}

    /// The key-value literal (keys distinct) and the list literal.
    static JSONValue object(std::initializer_list<std::pair<const std::string, JSONValue>> entries) {
        return Object(entries);
    }
    static JSONValue array(std::initializer_list<JSONValue> elements) { return Array(elements); }

    Case kind() const { return static_cast<Case>(storage_.index()); }
    std::size_t caseIndex() const { return storage_.index(); }
    /// The payload when the value is of that case, else nullptr.
    const std::string* asString() const;
    const std::int64_t* asInteger() const { return std::get_if<1>(&storage_); }
    const double* asDouble() const { return std::get_if<2>(&storage_); }
    const bool* asBoolean() const { return std::get_if<3>(&storage_); }
    const Object* asObject() const { return std::get_if<4>(&storage_); }
    const Array* asArray() const { return std::get_if<5>(&storage_); }
    bool isNull() const { return storage_.index() == 6; }

    /// For changes in place (JSONPatch): the payload, with the storage of a text made this
    /// value's own first (with room for `additional` more bytes, so that a text about to grow is
    /// copied once); nullptr for another case.
    std::string* stringForUpdate(std::size_t additional = 0);
    Object* objectForUpdate() { return std::get_if<4>(&storage_); }
    Array* arrayForUpdate() { return std::get_if<5>(&storage_); }

    /// Reads one JSON value, trying in order: a text, a 64-bit integer, a double, a Boolean, an
    /// object, an array, null; anything else fails with dataCorrupted "Value cannot be
    /// expressed in JSON". An integral double within range reads as an integer. Nesting deeper
    /// than `maximumDepth` fails with dataCorrupted.
    static JSONValue decode(const platform::coding::Decoder& decoder);
    /// Writes the value as one JSON value; a double that is not finite fails when written out.
    void encode(platform::coding::Encoder& encoder) const;

    /// Calls `read` with the value's coding tree (what `encode` writes with the default options)
    /// and returns what it returns. Texts that this value alone holds, in containers it alone
    /// holds, are moved into the tree and back afterwards instead of being copied, so that
    /// reading a large document does not copy its text; the value is as before once `read`
    /// returns or throws. `read` sees the tree only and must not reach this value meanwhile.
    template <typename Read>
    decltype(auto) readingCodingTree(Read&& read);

    /// The text's UTF-8 bytes decoded with `decoder`; its errors pass through.
    static JSONValue parsing(std::string_view jsonString, const platform::coding::JSONDecoder& decoder);
    /// The value's JSON text written by `encoder`; its errors pass through. Text that is not
    /// valid UTF-8 throws OptionalUnwrapFailedError naming the caller.
    std::string encoded(const platform::coding::JSONEncoder& encoder,
                        std::source_location location = std::source_location::current()) const;
    /// The value encoded with `encoder` and decoded as a T with `decoder`.
    template <typename T>
    T decoded(const platform::coding::JSONEncoder& encoder,
              const platform::coding::JSONDecoder& decoder) const {
        return decoder.decode<T>(encoder.encode(*this));
    }

    /// Converts a loosely typed value of the kinds a JSON deserialiser produces, tested in this
    /// order: `std::nullptr_t` (null); `std::string`; a number: `bool` (boolean), `float` or
    /// `double` (double), another integer type (integer); `std::vector<platform::Any>` (array,
    /// elements in order); a dictionary with text keys: `std::map`/`std::unordered_map` from
    /// `std::string`, or `std::unordered_map<platform::Any, platform::Any>` whose keys all hold
    /// texts (object). Throws EncodingError invalidValue: "Dictionary keys must be Strings to be
    /// represented in JSON" for a dictionary with other keys, "Value cannot be expressed in
    /// JSON" for anything else (an unsigned integer beyond the 64-bit signed range included);
    /// the first element or value that fails ends the conversion with its error.
    static JSONValue converting(const platform::Any& value);

    /// A copy fit for logging: every text replaced by its redacted form, except the values
    /// (whole subtrees) under object keys in `allowedObjectKeys`, at any depth. Keys, numbers,
    /// Booleans and null stay.
    JSONValue redacted(const KeySet& allowedObjectKeys) const;

    /// Pretty-printed JSON with sorted keys; "Invalid JSON: <error>" when it cannot be
    /// written, "Invalid JSON" when the bytes are not UTF-8.
    std::string debugDescription() const;

    friend bool operator==(const JSONValue& a, const JSONValue& b);
    /// Agrees with ==: the case position, then the payload (texts in NFC, -0.0 as 0.0, object
    /// entries combined regardless of order).
    void hash(platform::Hasher& hasher) const;
    std::size_t hashValue() const;

private:
    using Storage =
        std::variant<std::shared_ptr<std::string>, std::int64_t, double, bool, Object, Array, std::monostate>;
    Storage storage_;
};

/// Lends a value's texts to a coding tree for as long as it lives (`JSONValue::readingCodingTree`).
class JSONValue::CodingTreeLoan {
public:
    explicit CodingTreeLoan(JSONValue& value);
    ~CodingTreeLoan() { takeBack(value_, tree_); }
    CodingTreeLoan(const CodingTreeLoan&) = delete;
    CodingTreeLoan& operator=(const CodingTreeLoan&) = delete;

    const platform::coding::Value& tree() const { return tree_; }

private:
    // Both expect the storage of `value`'s parents to be held by nothing else, so that what
    // `value` alone holds is reached by nobody else. `lend` fills `tree`, a null node, as it goes;
    // `takeBack` takes what it finds there, also from a tree that a failed `lend` left half done.
    static void lend(JSONValue& value, platform::coding::Value& tree);
    static void takeBack(JSONValue& value, platform::coding::Value& tree) noexcept;

    JSONValue& value_;
    platform::coding::Value tree_;
};

template <typename Read>
decltype(auto) JSONValue::readingCodingTree(Read&& read) {
    const CodingTreeLoan loan(*this);
    return std::forward<Read>(read)(loan.tree());
}

/// The case accessors of JSONValue, in case order.
struct JSONValue::AllCasePaths {
    static constexpr CasePath<JSONValue, std::string> string{
        "string", 0,
        [](const JSONValue& v) { return v.asString() ? std::optional(*v.asString()) : std::nullopt; },
        [](std::string p) { return JSONValue(std::move(p)); }};
    static constexpr CasePath<JSONValue, std::int64_t> integer{
        "integer", 1,
        [](const JSONValue& v) { return v.asInteger() ? std::optional(*v.asInteger()) : std::nullopt; },
        [](std::int64_t p) { return JSONValue(p); }};
    static constexpr CasePath<JSONValue, double> double_{
        "double", 2,
        [](const JSONValue& v) { return v.asDouble() ? std::optional(*v.asDouble()) : std::nullopt; },
        [](double p) { return JSONValue(p); }};
    static constexpr CasePath<JSONValue, bool> boolean{
        "boolean", 3,
        [](const JSONValue& v) { return v.asBoolean() ? std::optional(*v.asBoolean()) : std::nullopt; },
        [](bool p) { return JSONValue(p); }};
    static constexpr CasePath<JSONValue, Object> object{
        "object", 4,
        [](const JSONValue& v) { return v.asObject() ? std::optional(*v.asObject()) : std::nullopt; },
        [](Object p) { return JSONValue(std::move(p)); }};
    static constexpr CasePath<JSONValue, Array> array{
        "array", 5,
        [](const JSONValue& v) { return v.asArray() ? std::optional(*v.asArray()) : std::nullopt; },
        [](Array p) { return JSONValue(std::move(p)); }};
    static constexpr CasePath<JSONValue, std::monostate> null{
        "null", 6,
        [](const JSONValue& v) { return v.isNull() ? std::optional(std::monostate{}) : std::nullopt; },
        [](std::monostate) { return JSONValue(); }};

    static constexpr auto all = std::tuple{string, integer, double_, boolean, object, array, null};
};

} // namespace vtr

template <>
struct platform::HashFeeding<vtr::JSONValue> {
    static void hash(Hasher& hasher, const vtr::JSONValue& value) { value.hash(hasher); }
};

template <>
struct std::hash<vtr::JSONValue> {
    std::size_t operator()(const vtr::JSONValue& value) const { return value.hashValue(); }
};
