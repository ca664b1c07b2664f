/*
 * Opens containers on nodes of the coding tree and writes dates into them. A null node becomes an
 * object or array on the first request, and the returned container points into that node; keyed
 * and unkeyed containers add a slot for a nested value and return a container or encoder for it.
 * Nothing here owns the tree, so a nested writer must be finished before its keyed parent gets
 * another key, which may move the slot it points to.
 */
#include "Platform/Coding/Encoder.h"

namespace platform::coding {

namespace {
[[noreturn]] void throwContainerClash(const detail::PathRef& path, std::string_view what) {
    throw EncodingError::invalidValue("container",
                                      {path.materialize(),
                                       "Attempt to push new " + std::string(what) +
                                           " container when already previously encoded at this path.",
                                       {}});
}
} // namespace

KeyedEncodingContainer Encoder::container() {
    // Set before any key is written, so a keyed parent stores an empty object for a type that asks
    // for a container and adds nothing.
    wrote_ = true;
    // A second request finds the object already there and goes on adding to it; a node holding any
    // other kind is a clash.
    if (node_->isNull())
        *node_ = Value::object();
    if (!node_->isObject())
        throwContainerClash(path_, "keyed encoding");
    return KeyedEncodingContainer(node_->asObject(), *options_, path_);
}

UnkeyedEncodingContainer Encoder::unkeyedContainer() {
    wrote_ = true;
    if (node_->isNull())
        *node_ = Value::array();
    if (!node_->isArray())
        throwContainerClash(path_, "unkeyed encoding");
    return UnkeyedEncodingContainer(node_->asArray(), *options_, path_);
}

SingleValueEncodingContainer Encoder::singleValueContainer() {
    // Asking for the container counts as writing: the container writes through a copy.
    wrote_ = true;
    return SingleValueEncodingContainer(*this);
}

void Encoder::encodeDate(const platform::Date& date) {
    wrote_ = true;
    const auto& strategy = options_->dateEncodingStrategy;
    switch (strategy.kind()) {
    case DateEncodingStrategy::Kind::deferredToDate:
        *node_ = Value(date);
        return;
    case DateEncodingStrategy::Kind::secondsSince1970:
        *node_ = Value(date.timeIntervalSince1970());
        return;
    case DateEncodingStrategy::Kind::millisecondsSince1970:
        *node_ = Value(date.timeIntervalSince1970() * 1000.0);
        return;
    case DateEncodingStrategy::Kind::iso8601:
        *node_ = Value(date.iso8601());
        return;
    case DateEncodingStrategy::Kind::custom:
        // The strategy receives this encoder itself. The test below looks at the node, not at
        // wrote_, so an explicitly written null also ends as an empty object.
        strategy.customFunction()(date, *this);
        // A custom strategy that writes nothing leaves an empty keyed container, as Foundation does.
        if (node_->isNull())
            *node_ = Value::object();
        return;
    }
}

// Resets the value under the converted key to null and returns it for the caller to fill.
// encodeNil relies on that null and writes nothing more.
Value& KeyedEncodingContainer::prepareSlot(std::string_view key) {
    const auto& strategy = options_->keyEncodingStrategy;
    return object_->set(strategy.isDefault() ? std::string(key) : strategy.apply(key), Value());
}

KeyedEncodingContainer KeyedEncodingContainer::nestedContainer(std::string_view key) {
    Value& slot = prepareSlot(key);
    slot = Value::object();
    // The path takes the key as the caller gave it, not as converted, so errors name the caller's
    // key.
    return KeyedEncodingContainer(slot.asObject(), *options_, detail::PathRef::extending(path_, key));
}

UnkeyedEncodingContainer KeyedEncodingContainer::nestedUnkeyedContainer(std::string_view key) {
    Value& slot = prepareSlot(key);
    slot = Value::array();
    return UnkeyedEncodingContainer(slot.asArray(), *options_, detail::PathRef::extending(path_, key));
}

Encoder KeyedEncodingContainer::superEncoder(std::string_view key) {
    Value& slot = prepareSlot(key);
    // The slot exists already, so an encoder that writes nothing leaves null under the key,
    // whereas encode leaves no key.
    return Encoder(slot, *options_, detail::PathRef::extending(path_, key));
}

KeyedEncodingContainer UnkeyedEncodingContainer::nestedContainer() {
    // Read before the append, so it is the new element's own position: 2 when two elements are
    // present.
    const std::size_t index = array_->size();
    Value& slot = array_->emplace_back(Value::object());
    return KeyedEncodingContainer(slot.asObject(), *options_, detail::PathRef::extending(path_, index));
}

UnkeyedEncodingContainer UnkeyedEncodingContainer::nestedUnkeyedContainer() {
    const std::size_t index = array_->size();
    Value& slot = array_->emplace_back(Value::array());
    return UnkeyedEncodingContainer(slot.asArray(), *options_, detail::PathRef::extending(path_, index));
}

} // namespace platform::coding
