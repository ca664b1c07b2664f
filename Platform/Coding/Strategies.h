#pragma once

#include "Platform/Coding/CodingKey.h"
#include "Platform/Foundation/Date.h"

#include <functional>
#include <string>
#include <string_view>

namespace platform::coding {

class Encoder;
class Decoder;

/// How keys are spelled in the output (Foundation's KeyEncodingStrategy).
class KeyEncodingStrategy {
public:
    using Convert = std::function<std::string(std::string_view key)>;

    /// Keys as the types declare them (the default).
    static KeyEncodingStrategy useDefaultKeys() { return {}; }
    /// "cfDetails" -> "cf_details", "conversationDetailMetadata" -> "conversation_detail_metadata".
    static KeyEncodingStrategy convertToSnakeCase();
    static KeyEncodingStrategy custom(Convert convert) { return KeyEncodingStrategy(std::move(convert)); }

    bool isDefault() const { return !convert_; }
    std::string apply(std::string_view key) const { return convert_ ? convert_(key) : std::string(key); }

    /// The conversion behind convertToSnakeCase, for callers that need it alone.
    static std::string snakeCase(std::string_view key);

private:
    KeyEncodingStrategy() = default;
    explicit KeyEncodingStrategy(Convert c) : convert_(std::move(c)) {}
    Convert convert_;
};

/// How keys of incoming documents are turned into the keys types ask for
/// (Foundation's KeyDecodingStrategy).
class KeyDecodingStrategy {
public:
    using Convert = std::function<std::string(std::string_view key)>;

    static KeyDecodingStrategy useDefaultKeys() { return {}; }
    /// "conversation_detail_metadata" -> "conversationDetailMetadata"; a key without inner
    /// underscore stays as it is; leading and trailing underscores are kept.
    static KeyDecodingStrategy convertFromSnakeCase();
    static KeyDecodingStrategy custom(Convert convert) { return KeyDecodingStrategy(std::move(convert)); }

    bool isDefault() const { return !convert_; }
    std::string apply(std::string_view key) const { return convert_ ? convert_(key) : std::string(key); }
    /// Whether `apply(key)` may differ from `key`: never for the default keys, for the snake-case
    /// conversion only when the key holds an underscore, always for a custom conversion. Lets a
    /// caller that only looks for renamed keys skip converting the others.
    bool mayChange(std::string_view key) const {
        return convert_ && (!fromSnakeCase_ || key.find('_') != std::string_view::npos);
    }

    static std::string camelCase(std::string_view key);

private:
    KeyDecodingStrategy() = default;
    explicit KeyDecodingStrategy(Convert c, bool fromSnakeCase = false)
        : convert_(std::move(c)), fromSnakeCase_(fromSnakeCase) {}
    Convert convert_;
    bool fromSnakeCase_ = false;
};

/// How a Date is written (Foundation's DateEncodingStrategy).
class DateEncodingStrategy {
public:
    enum class Kind { deferredToDate, secondsSince1970, millisecondsSince1970, iso8601, custom };
    using Custom = std::function<void(const platform::Date&, Encoder&)>;

    /// The tree keeps a date node; JSON writes it as seconds since 2001 (a number), CBOR as
    /// tag 1 (seconds since 1970).
    static DateEncodingStrategy deferredToDate() { return DateEncodingStrategy(Kind::deferredToDate); }
    static DateEncodingStrategy secondsSince1970() { return DateEncodingStrategy(Kind::secondsSince1970); }
    static DateEncodingStrategy millisecondsSince1970() {
        return DateEncodingStrategy(Kind::millisecondsSince1970);
    }
    /// "2024-05-01T12:30:45Z".
    static DateEncodingStrategy iso8601() { return DateEncodingStrategy(Kind::iso8601); }
    static DateEncodingStrategy custom(Custom fn) {
        DateEncodingStrategy s(Kind::custom);
        s.custom_ = std::move(fn);
        return s;
    }

    DateEncodingStrategy() = default;
    Kind kind() const { return kind_; }
    const Custom& customFunction() const { return custom_; }

private:
    explicit DateEncodingStrategy(Kind k) : kind_(k) {}
    Kind kind_ = Kind::deferredToDate;
    Custom custom_;
};

/// How a Date is read (Foundation's DateDecodingStrategy). A custom function receives the
/// decoder of the date's node and may throw DecodingError.
class DateDecodingStrategy {
public:
    enum class Kind { deferredToDate, secondsSince1970, millisecondsSince1970, iso8601, custom };
    using Custom = std::function<platform::Date(const Decoder&)>;

    static DateDecodingStrategy deferredToDate() { return DateDecodingStrategy(Kind::deferredToDate); }
    static DateDecodingStrategy secondsSince1970() { return DateDecodingStrategy(Kind::secondsSince1970); }
    static DateDecodingStrategy millisecondsSince1970() {
        return DateDecodingStrategy(Kind::millisecondsSince1970);
    }
    static DateDecodingStrategy iso8601() { return DateDecodingStrategy(Kind::iso8601); }
    static DateDecodingStrategy custom(Custom fn) {
        DateDecodingStrategy s(Kind::custom);
        s.custom_ = std::move(fn);
        return s;
    }

    DateDecodingStrategy() = default;
    Kind kind() const { return kind_; }
    const Custom& customFunction() const { return custom_; }

private:
    explicit DateDecodingStrategy(Kind k) : kind_(k) {}
    Kind kind_ = Kind::deferredToDate;
    Custom custom_;
};

/// Everything an Encoder carries besides the node it writes.
struct EncodingOptions {
    KeyEncodingStrategy keyEncodingStrategy = KeyEncodingStrategy::useDefaultKeys();
    DateEncodingStrategy dateEncodingStrategy;
    UserInfo userInfo;
};

/// Everything a Decoder carries besides the node it reads.
struct DecodingOptions {
    KeyDecodingStrategy keyDecodingStrategy = KeyDecodingStrategy::useDefaultKeys();
    DateDecodingStrategy dateDecodingStrategy;
    UserInfo userInfo;
    /// Read UUID, URL and Data from their text forms and Date from a number, as they come out
    /// of a JSON document. Off for trees from CBOR, which carry those kinds natively.
    bool textualScalars = false;
    /// Where the model holds an integer, only an integer node reads: a floating-point number there
    /// is a type mismatch, also a whole one. On for trees from CBOR (the IPC wire carries no
    /// floating-point numbers); off for JSON, whose numbers read as integers when they are whole.
    bool integersOnly = false;
};

} // namespace platform::coding
