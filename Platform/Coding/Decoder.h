#pragma once

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Coding/CodingKey.h"
#include "Platform/Coding/CodingPathLink.h"
#include "Platform/Coding/Strategies.h"
#include "Platform/Coding/Value.h"
#include "Platform/Foundation/TypeName.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::coding {

template <typename T>
struct Coding;

class KeyedDecodingContainer;
class UnkeyedDecodingContainer;
class SingleValueDecodingContainer;

/// A type's missing-key policy: when its Coding has `static T missingKeyValue()`, a keyed
/// container reads an absent key, or null under the key, as that value instead of failing, and
/// decodes anything else as usual (a field with a default; Swift's per-type overload of
/// KeyedDecodingContainer.decode(_:forKey:)).
template <typename T>
concept HasMissingKeyValue = requires {
    { Coding<T>::missingKeyValue() } -> std::same_as<T>;
};

/// Reads one node of the coding tree (Swift's Decoder). A Decoder handed to a coding function
/// is valid for the duration of that call; it borrows the tree it reads.
class Decoder {
public:
    /// The root decoder of a document.
    Decoder(const Value& node, const DecodingOptions& options) : node_(&node), options_(&options) {}
    Decoder(const Value& node, const DecodingOptions& options, detail::PathRef path)
        : node_(&node), options_(&options), path_(std::move(path)) {}

    CodingPath codingPath() const { return path_.materialize(); }
    const UserInfo& userInfo() const { return options_->userInfo; }
    const DecodingOptions& options() const { return *options_; }

    /// The node as a keyed container: valueNotFound on null, typeMismatch on any other kind.
    KeyedDecodingContainer container() const;
    /// The node as an unkeyed container: valueNotFound on null, typeMismatch on any other kind.
    UnkeyedDecodingContainer unkeyedContainer() const;
    SingleValueDecodingContainer singleValueContainer() const;

    /// Decodes this whole node as T.
    template <typename T>
    T decode() const {
        return Coding<T>::decode(*this);
    }

    /// Single values. Each throws typeMismatch for a node of another kind and valueNotFound for
    /// null. Integers are range-checked (dataCorrupted when the number does not fit); a double
    /// reads as an integer only when it is integral and the options allow it (`integersOnly`).
    bool decodeNil() const { return node_->isNull(); }
    bool decodeBool() const;
    std::int64_t decodeInt64() const;
    std::uint64_t decodeUInt64() const;
    /// A signed or unsigned integer of `bits` bits, checked against its range; `typeName` names
    /// it in errors ("Int32").
    std::int64_t decodeSigned(unsigned bits, std::string_view typeName) const;
    std::uint64_t decodeUnsigned(unsigned bits, std::string_view typeName) const;
    double decodeDouble() const;
    float decodeFloat() const;
    std::string decodeString() const;
    platform::UUID decodeUUID() const;
    platform::URL decodeURL() const;
    /// By the decoder's date strategy.
    platform::Date decodeDate() const;
    Data decodeData() const;

    const Value& node() const { return *node_; }
    const detail::PathRef& pathRef() const { return path_; }

    /// Errors at this node, with the decoder's texts.
    /// "Expected to decode <expected> but found <a string> instead."
    DecodingError typeMismatch(std::string_view expectedType) const;
    /// "Expected <expected> value but found null instead."
    DecodingError valueNotFound(std::string_view expectedType) const;
    DecodingError dataCorrupted(std::string description) const;

private:
    /// Throws unless the node is a number that may read as an integer.
    void checkIsInteger(std::string_view typeName) const;
    DecodingError integerOutOfRange(std::string_view typeName) const;

    const Value* node_;
    const DecodingOptions* options_;
    detail::PathRef path_;
};

/// A keyed container being read (Swift's KeyedDecodingContainer with string keys). Keys of the
/// document pass through the decoder's key strategy before they are compared with the keys
/// asked for; keys nobody asks for are ignored.
class KeyedDecodingContainer {
public:
    KeyedDecodingContainer(const Object& object, const DecodingOptions& options, detail::PathRef path);

    CodingPath codingPath() const { return path_.materialize(); }
    /// Every key of the container (after key conversion), in document order.
    std::vector<std::string> allKeys() const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    /// The node under `key`, or nullptr.
    const Value* find(std::string_view key) const;

    /// keyNotFound when the key is absent, unless T has a missing-key value (below).
    template <typename T>
    T decode(std::string_view key) const {
        if constexpr (HasMissingKeyValue<T>) {
            const Value* node = find(key);
            if (!node || node->isNull())
                return Coding<T>::missingKeyValue();
            auto link = detail::PathLink::forKey(path_.link(), key);
            return Coding<T>::decode(Decoder(*node, *options_, detail::PathRef(&link)));
        } else {
            const Value& node = require(key);
            auto link = detail::PathLink::forKey(path_.link(), key);
            return Coding<T>::decode(Decoder(node, *options_, detail::PathRef(&link)));
        }
    }

    /// Absent key or null: no value. Anything else must decode as T.
    template <typename T>
    std::optional<T> decodeIfPresent(std::string_view key) const {
        const Value* node = find(key);
        if (!node || node->isNull())
            return std::nullopt;
        auto link = detail::PathLink::forKey(path_.link(), key);
        return Coding<T>::decode(Decoder(*node, *options_, detail::PathRef(&link)));
    }

    /// Whether the value under `key` is null; keyNotFound when the key is absent.
    bool decodeNil(std::string_view key) const { return require(key).isNull(); }

    /// typeMismatch for any node that is not a keyed container (null included).
    KeyedDecodingContainer nestedContainer(std::string_view key) const;
    UnkeyedDecodingContainer nestedUnkeyedContainer(std::string_view key) const;
    /// A decoder for the node under `key` (keyNotFound when absent).
    Decoder superDecoder(std::string_view key) const;

    /// keyNotFound for `key` at this container, with the decoder's text.
    DecodingError keyNotFound(std::string_view key) const;
    const DecodingOptions& options() const { return *options_; }

private:
    const Value& require(std::string_view key) const;

    const Object* object_;
    const DecodingOptions* options_;
    detail::PathRef path_;
    // Document keys after a non-default key strategy, first occurrence kept.
    std::shared_ptr<const std::vector<std::pair<std::string, const Value*>>> converted_;
};

/// An unkeyed container being read (Swift's UnkeyedDecodingContainer). A failed decode leaves
/// the position where it was.
class UnkeyedDecodingContainer {
public:
    UnkeyedDecodingContainer(const Array& array, const DecodingOptions& options, detail::PathRef path)
        : array_(&array), options_(&options), path_(std::move(path)) {}

    CodingPath codingPath() const { return path_.materialize(); }
    std::optional<std::size_t> count() const { return array_->size(); }
    bool isAtEnd() const { return index_ >= array_->size(); }
    std::size_t currentIndex() const { return index_; }

    /// valueNotFound ("Unkeyed container is at end.") past the last element.
    template <typename T>
    T decode() {
        // The type's name is only spelled out for the error: naming it costs a demangling.
        if (isAtEnd())
            throwAtEnd(typeName<T>());
        auto link = detail::PathLink::forIndex(path_.link(), index_);
        T result = Coding<T>::decode(Decoder((*array_)[index_], *options_, detail::PathRef(&link)));
        ++index_;
        return result;
    }

    /// Null: no value (and the position moves on).
    template <typename T>
    std::optional<T> decodeIfPresent() {
        if (isAtEnd())
            return std::nullopt;
        if ((*array_)[index_].isNull()) {
            ++index_;
            return std::nullopt;
        }
        return decode<T>();
    }

    /// True, moving on, when the current element is null.
    bool decodeNil();
    /// Moves past the current element without reading it.
    void skip();

    KeyedDecodingContainer nestedContainer();
    UnkeyedDecodingContainer nestedUnkeyedContainer();
    Decoder superDecoder();

private:
    [[noreturn]] void throwAtEnd(const std::string& expectedType) const;
    const Value& current(const std::string& expectedType) const;

    const Array* array_;
    const DecodingOptions* options_;
    detail::PathRef path_;
    std::size_t index_ = 0;
};

/// Reads the whole node as one value (Swift's SingleValueDecodingContainer).
class SingleValueDecodingContainer {
public:
    explicit SingleValueDecodingContainer(Decoder decoder) : decoder_(std::move(decoder)) {}

    CodingPath codingPath() const { return decoder_.codingPath(); }
    bool decodeNil() const { return decoder_.decodeNil(); }
    template <typename T>
    T decode() const {
        return Coding<T>::decode(decoder_);
    }
    const Decoder& decoder() const { return decoder_; }

private:
    Decoder decoder_;
};

} // namespace platform::coding
