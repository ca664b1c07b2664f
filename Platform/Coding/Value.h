#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform::coding {

/// Foundation's Data: a byte buffer that codes as one value (Base64 text in JSON, a byte string
/// in CBOR), unlike an array of bytes.
struct Data {
    std::vector<std::uint8_t> bytes;

    Data() = default;
    explicit Data(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    Data(std::initializer_list<std::uint8_t> b) : bytes(b) {}

    /// Standard alphabet with padding, as Foundation's base64EncodedString().
    std::string base64EncodedString() const;
    /// Strict: standard alphabet, padding required, no whitespace.
    static std::optional<Data> fromBase64(std::string_view text);

    std::size_t hashValue() const;
    friend bool operator==(const Data&, const Data&) = default;
};

class Value;
class Object;
using Array = std::vector<Value>;

namespace detail {
/// Heap slot with value semantics: keeps Value small and gives containers a stable address
/// while their parent grows.
template <typename T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o)
            p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T* get() const { return p_.get(); }

private:
    std::unique_ptr<T> p_;
};
} // namespace detail

/// One node of the coding tree every format reads into and writes from: a keyed container
/// (Object), an unkeyed container (Array) or a single value.
///
/// Integers are normalised: an unsigned value that fits a signed 64-bit integer is stored as
/// `integer`, so `unsignedInteger` only ever holds values above INT64_MAX.
class Value {
public:
    enum class Kind {
        null,
        boolean,
        integer,
        unsignedInteger,
        floatingPoint,
        string,
        uuid,
        url,
        date,
        data,
        array,
        object
    };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) : storage_(b) {}
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i) {
        if constexpr (std::is_signed_v<I>) {
            storage_ = static_cast<std::int64_t>(i);
        } else if (static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(INT64_MAX)) {
            storage_ = static_cast<std::int64_t>(i);
        } else {
            storage_ = static_cast<std::uint64_t>(i);
        }
    }
    Value(double d) : storage_(d) {}
    Value(float f) : storage_(static_cast<double>(f)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(platform::UUID u) : storage_(u) {}
    Value(platform::URL u) : storage_(std::move(u)) {}
    Value(platform::Date d) : storage_(d) {}
    Value(Data d) : storage_(std::move(d)) {}
    Value(Array a);
    Value(Object o);

    Value(const Value&) = default;
    Value(Value&& o) noexcept : storage_(std::move(o.storage_)) { o.storage_ = std::monostate{}; }
    Value& operator=(const Value&) = default;
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            storage_ = std::move(o.storage_);
            o.storage_ = std::monostate{};
        }
        return *this;
    }
    ~Value();

    /// An empty keyed / unkeyed container.
    static Value object();
    static Value array();

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isObject() const { return kind() == Kind::object; }
    bool isArray() const { return kind() == Kind::array; }

    /// The payload when the node is of that kind, else nullptr. T is one of bool, std::int64_t,
    /// std::uint64_t, double, std::string, UUID, URL, Date, Data, Array, Object.
    template <typename T>
    const T* getIf() const;
    template <typename T>
    T* getIf();

    /// Precondition: the node is of that kind.
    const Object& asObject() const;
    Object& asObject();
    const Array& asArray() const;
    Array& asArray();

    /// "a string", "a number", "a dictionary", ...: what a type-mismatch message says was found.
    std::string_view kindDescription() const;

    /// Exact equality: same kind and payload (doubles by IEEE comparison; objects ignore key order).
    friend bool operator==(const Value&, const Value&);
    std::size_t hashValue() const;

private:
    using Storage =
        std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, platform::UUID,
                     platform::URL, platform::Date, Data, detail::Box<Array>, detail::Box<Object>>;
    Storage storage_;
};

/// A keyed container: string keys, unique, kept in insertion order. Lookup is linear, which
/// suits the small records of the IPC messages and settings.
class Object {
public:
    using Entry = std::pair<std::string, Value>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    Object() = default;
    Object(std::initializer_list<Entry> entries);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    /// Sets the value under `key`, replacing an earlier one in place. Returns the stored node.
    Value& set(std::string key, Value value);
    /// Appends without looking for an existing key; the caller guarantees the key is new.
    Value& appendUnchecked(std::string key, Value value);
    bool erase(std::string_view key);

    /// Same key set and equal values under each key; order is irrelevant.
    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Entry> entries_;
};

// ---- inline definitions that need Object complete ----

inline Value::Value(Array a) : storage_(detail::Box<Array>(std::move(a))) {}
inline Value::Value(Object o) : storage_(detail::Box<Object>(std::move(o))) {}
inline Value::~Value() = default;
inline Value Value::object() {
    return Value(Object{});
}
inline Value Value::array() {
    return Value(Array{});
}

template <typename T>
const T* Value::getIf() const {
    if constexpr (std::is_same_v<T, Array>) {
        auto* b = std::get_if<detail::Box<Array>>(&storage_);
        return b ? b->get() : nullptr;
    } else if constexpr (std::is_same_v<T, Object>) {
        auto* b = std::get_if<detail::Box<Object>>(&storage_);
        return b ? b->get() : nullptr;
    } else {
        return std::get_if<T>(&storage_);
    }
}

template <typename T>
T* Value::getIf() {
    return const_cast<T*>(static_cast<const Value*>(this)->getIf<T>());
}

inline const Object& Value::asObject() const {
    return *std::get<detail::Box<Object>>(storage_);
}
inline Object& Value::asObject() {
    return *std::get<detail::Box<Object>>(storage_);
}
inline const Array& Value::asArray() const {
    return *std::get<detail::Box<Array>>(storage_);
}
inline Array& Value::asArray() {
    return *std::get<detail::Box<Array>>(storage_);
}

} // namespace platform::coding

template <>
struct std::hash<platform::coding::Value> {
    std::size_t operator()(const platform::coding::Value& v) const noexcept { return v.hashValue(); }
};
