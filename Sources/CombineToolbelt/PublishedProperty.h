#pragma once

#include "CoreToolbelt/AssociatedObject.h"
#include "CoreToolbelt/DynamicEquality.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Foundation/Hasher.h"

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace vtr {

/// What every published property offers: its value, the publisher of the value (the current value to
/// each new subscriber, then every stored value) and a signal sent before a change.
template <typename Value>
class PublishedPropertyProtocol {
public:
    using ValuePublisher = platform::combine::AnyPublisher<Value, platform::combine::Never>;
    using WillChangePublisher = platform::combine::AnyPublisher<std::monostate, platform::combine::Never>;

    virtual ~PublishedPropertyProtocol() = default;
    virtual Value value() const = 0;
    virtual ValuePublisher publisher() const = 0;
    virtual WillChangePublisher valueWillChangePublisher() const = 0;
};

/// An observable value that its owner changes, with optional hooks before and after each change; it
/// publishes the value and, to whoever asked for `valueWillChangePublisher`, a signal before each
/// change. It has no lock: a write, its hooks and the deliveries run on the writing thread, and
/// owners that share it between threads serialise their access.
template <typename Value>
class PublishedMutableProperty : public PublishedPropertyProtocol<Value> {
public:
    using Callback = std::function<void(const Value&, const Value&)>;
    using ChangePublisher = platform::combine::PassthroughSubject<std::monostate>;
    using typename PublishedPropertyProtocol<Value>::ValuePublisher;
    using typename PublishedPropertyProtocol<Value>::WillChangePublisher;

    /// `willSet(current, incoming)` runs before and `didSet(old, stored)` after every assignment.
    explicit PublishedMutableProperty(Value value, std::optional<Callback> willSet = std::nullopt,
                                      std::optional<Callback> didSet = std::nullopt)
        : PublishedMutableProperty(std::move(value), std::move(willSet), std::move(didSet), false) {}

    PublishedMutableProperty(const PublishedMutableProperty&) = delete;
    PublishedMutableProperty& operator=(const PublishedMutableProperty&) = delete;

    Value value() const override { return _value.value(); }

    /// Assignment, equal values included: the will-change signals (the observable object's, then
    /// this property's own, each only when the change counts), `willSet`, the store (which publishes
    /// the value), `didSet`.
    void setValue(Value newValue) {
        Value oldValue = _value.value();
        if (observableObjectPublisher && changeCounts(newValue)) {
            observableObjectPublisher->send(std::monostate());
        }
        if (_valueWillChangeSubject && changeCounts(newValue)) {
            _valueWillChangeSubject->send(std::monostate());
        }
        if (willSet) {
            (*willSet)(_value.value(), newValue);
        }
        _value.send(std::move(newValue));
        if (didSet) {
            (*didSet)(oldValue, _value.value());
        }
    }

    /// The value's publisher: the current value to each new subscriber, then every stored value.
    ValuePublisher projectedValue() const { return _value.eraseToAnyPublisher(); }
    ValuePublisher publisher() const override { return projectedValue(); }

    /// One signal per counting change, to every subscriber of every publisher this returns: they all
    /// share one subject, made on the first request. Changes before that request are not replayed.
    WillChangePublisher valueWillChangePublisher() const override {
        if (!_valueWillChangeSubject) {
            _valueWillChangeSubject.emplace();
        }
        return _valueWillChangeSubject->eraseToAnyPublisher();
    }

    /// Attaches the will-change signal of the observable object that owns this property; it is sent
    /// before each counting change.
    void attachObservableObjectPublisher(ChangePublisher publisher) {
        observableObjectPublisher = std::move(publisher);
        observableObjectPublisherLoaded = true;
    }

protected:
    /// For owners that want will-change signals only for assignments of a different value (compared
    /// with `valuesAreEqual`, so a type without equality always counts as changed).
    PublishedMutableProperty(Value value, std::optional<Callback> willSet, std::optional<Callback> didSet,
                             bool sendObjectWillChangeOnlyOnValueChanged)
        : _value(std::move(value)), willSet(std::move(willSet)), didSet(std::move(didSet)),
          sendObjectWillChangeOnlyOnValueChanged(sendObjectWillChangeOnlyOnValueChanged) {}

private:
    // Evaluated against the value stored at the moment of asking.
    bool changeCounts(const Value& newValue) const {
        return !sendObjectWillChangeOnlyOnValueChanged || !valuesAreEqual(_value.value(), newValue);
    }

    platform::combine::CurrentValueSubject<Value> _value;
    mutable std::optional<ChangePublisher> _valueWillChangeSubject; // made on the first request
    std::optional<Callback> willSet;
    std::optional<Callback> didSet;
    const bool sendObjectWillChangeOnlyOnValueChanged;
    std::optional<ChangePublisher> observableObjectPublisher;
    bool observableObjectPublisherLoaded = false;
};

/// The read-only reach of a PublishedProperty into the mutable property it shows.
template <typename Value>
struct PublishedMutablePropertyWrapper {
    std::shared_ptr<PublishedMutableProperty<Value>> wrappedProperty;
};

/// Read-only access to a mutable property owned elsewhere; keeps that property alive.
template <typename Value>
class PublishedProperty : public PublishedPropertyProtocol<Value> {
public:
    using typename PublishedPropertyProtocol<Value>::ValuePublisher;
    using typename PublishedPropertyProtocol<Value>::WillChangePublisher;

    explicit PublishedProperty(std::shared_ptr<PublishedMutableProperty<Value>> property)
        : _value{std::move(property)} {}

    Value value() const override { return _value.wrappedProperty->value(); }
    ValuePublisher publisher() const override { return _value.wrappedProperty->projectedValue(); }
    WillChangePublisher valueWillChangePublisher() const override {
        return _value.wrappedProperty->valueWillChangePublisher();
    }

private:
    PublishedMutablePropertyWrapper<Value> _value;
};

/// Any published property, its value type erased.
class AnyPublishedProperty {
public:
    template <typename Value>
    explicit AnyPublishedProperty(std::shared_ptr<PublishedProperty<Value>> property)
        : publishedProperty(std::shared_ptr<PublishedPropertyProtocol<Value>>(std::move(property))) {}

    /// The property, when its value type is `Value`; nullptr otherwise.
    template <typename Value>
    std::shared_ptr<PublishedPropertyProtocol<Value>> as() const {
        const auto* property =
            std::any_cast<std::shared_ptr<PublishedPropertyProtocol<Value>>>(&publishedProperty);
        return property ? *property : nullptr;
    }

private:
    std::any publishedProperty; // std::shared_ptr<PublishedPropertyProtocol<Value>>
};

namespace detail {

/// A weak reference to a published property of any value type, for a set of the properties an object
/// has subscribed to that keeps none of them alive. Two wrappers are equal when both properties are
/// gone, or both refer to the same live property.
class PublishedMutablePropertyTypeErasedWeakWrapper {
public:
    template <typename Value>
    explicit PublishedMutablePropertyTypeErasedWeakWrapper(
        const std::shared_ptr<PublishedPropertyProtocol<Value>>& property)
        : property(property) {}

    friend bool operator==(const PublishedMutablePropertyTypeErasedWeakWrapper& a,
                           const PublishedMutablePropertyTypeErasedWeakWrapper& b) {
        const auto left = a.property.lock();
        const auto right = b.property.lock();
        return left.get() == right.get();
    }

    /// The live property's identity, or nothing once it is gone.
    std::size_t hashValue() const {
        const auto alive = property.lock();
        return alive ? platform::hashValues(static_cast<const void*>(alive.get()))
                     : platform::Hasher().finalize();
    }

    std::weak_ptr<void> property;
};

/// Names the associated-object slot that holds the set of published properties an object has
/// subscribed to.
struct SubscribedPublishedPropertiesAssociatedKey
    : SendableAssociatedKey<SubscribedPublishedPropertiesAssociatedKey> {};

} // namespace detail

} // namespace vtr
