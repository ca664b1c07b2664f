#pragma once

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Coding/CodingKey.h"
#include "Platform/Coding/CodingPathLink.h"
#include "Platform/Coding/Strategies.h"
#include "Platform/Coding/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::coding {

/// How a type is coded: `static void encode(const T&, Encoder&)` and
/// `static T decode(const Decoder&)`. The primary template (Codable.h) handles types with a
/// field table, a case table, a raw-value table or member encode/decode; specialise it to
/// teach the layer any other type.
template <typename T>
struct Coding;

class KeyedEncodingContainer;
class UnkeyedEncodingContainer;
class SingleValueEncodingContainer;

/// Writes one node of the coding tree (Swift's Encoder). An Encoder handed to a coding
/// function is valid for the duration of that call.
class Encoder {
public:
    /// The root encoder of a document: writes into `node`.
    Encoder(Value& node, const EncodingOptions& options) : node_(&node), options_(&options) {}
    Encoder(Value& node, const EncodingOptions& options, detail::PathRef path)
        : node_(&node), options_(&options), path_(std::move(path)) {}

    CodingPath codingPath() const { return path_.materialize(); }
    const UserInfo& userInfo() const { return options_->userInfo; }
    const EncodingOptions& options() const { return *options_; }

    /// Makes this node a keyed container (keeping one opened earlier) and returns it.
    KeyedEncodingContainer container();
    /// Makes this node an unkeyed container (keeping one opened earlier) and returns it.
    UnkeyedEncodingContainer unkeyedContainer();
    SingleValueEncodingContainer singleValueContainer();

    /// Encodes `value` as this whole node.
    template <typename T>
    void encode(const T& value) {
        Coding<T>::encode(value, *this);
    }

    /// Writes a single value as this node.
    void encodeNil() {
        wrote_ = true;
        *node_ = Value();
    }
    void encodeValue(Value value) {
        wrote_ = true;
        *node_ = std::move(value);
    }
    /// Writes a date by the encoder's date strategy.
    void encodeDate(const platform::Date& date);

    /// Whether the coding call wrote anything: a value (null included) or a request for a
    /// container. A type may write nothing at all; a keyed container then records no key for
    /// it (so a field that writes nothing is left out, not written as null).
    bool hasWritten() const { return wrote_; }

    Value& node() {
        wrote_ = true;
        return *node_;
    }
    const detail::PathRef& pathRef() const { return path_; }

private:
    Value* node_;
    const EncodingOptions* options_;
    detail::PathRef path_;
    bool wrote_ = false;
};

/// A keyed container being written (Swift's KeyedEncodingContainer with string keys). Keys go
/// through the encoder's key strategy; writing a key twice keeps the last value. A value whose
/// coding writes nothing (Encoder::hasWritten) leaves no key, and an earlier value under that
/// key stays.
class KeyedEncodingContainer {
public:
    KeyedEncodingContainer(Object& object, const EncodingOptions& options, detail::PathRef path)
        : object_(&object), options_(&options), path_(std::move(path)) {}

    CodingPath codingPath() const { return path_.materialize(); }

    template <typename T>
    void encode(std::string_view key, const T& value) {
        // Written aside and stored only when the coding wrote something.
        Value node;
        auto link = detail::PathLink::forKey(path_.link(), key);
        Encoder child(node, *options_, detail::PathRef(&link));
        Coding<T>::encode(value, child);
        if (child.hasWritten())
            prepareSlot(key) = std::move(node);
    }

    /// Writes the value when present; an absent value leaves no key.
    template <typename T>
    void encodeIfPresent(std::string_view key, const std::optional<T>& value) {
        if (value)
            encode(key, *value);
    }

    void encodeNil(std::string_view key) { prepareSlot(key); }

    /// Makes room for `count` more keys, so that writing them moves no earlier value.
    void reserveKeys(std::size_t count) { object_->reserve(object_->size() + count); }

    KeyedEncodingContainer nestedContainer(std::string_view key);
    UnkeyedEncodingContainer nestedUnkeyedContainer(std::string_view key);
    /// An encoder for the node under `key`; valid until this container gets another key.
    Encoder superEncoder(std::string_view key);

private:
    Value& prepareSlot(std::string_view key);

    Object* object_;
    const EncodingOptions* options_;
    detail::PathRef path_;
};

/// An unkeyed container being written (Swift's UnkeyedEncodingContainer).
class UnkeyedEncodingContainer {
public:
    UnkeyedEncodingContainer(Array& array, const EncodingOptions& options, detail::PathRef path)
        : array_(&array), options_(&options), path_(std::move(path)) {}

    CodingPath codingPath() const { return path_.materialize(); }
    std::size_t count() const { return array_->size(); }

    template <typename T>
    void encode(const T& value) {
        const std::size_t index = array_->size();
        Value& slot = array_->emplace_back();
        auto link = detail::PathLink::forIndex(path_.link(), index);
        Encoder child(slot, *options_, detail::PathRef(&link));
        Coding<T>::encode(value, child);
    }

    void encodeNil() { array_->emplace_back(); }

    KeyedEncodingContainer nestedContainer();
    UnkeyedEncodingContainer nestedUnkeyedContainer();

private:
    Array* array_;
    const EncodingOptions* options_;
    detail::PathRef path_;
};

/// Writes the whole node as one value (Swift's SingleValueEncodingContainer).
class SingleValueEncodingContainer {
public:
    explicit SingleValueEncodingContainer(Encoder encoder) : encoder_(std::move(encoder)) {}

    CodingPath codingPath() const { return encoder_.codingPath(); }
    void encodeNil() { encoder_.encodeNil(); }
    template <typename T>
    void encode(const T& value) {
        Coding<T>::encode(value, encoder_);
    }

private:
    Encoder encoder_;
};

} // namespace platform::coding
