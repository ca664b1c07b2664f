#pragma once

#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/TypeName.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace platform {

class Any;

/// The empty tuple `()`: what a default-made Any holds.
struct EmptyTuple {
    static constexpr const char* swiftTypeName() { return "()"; }
    std::string description() const { return "()"; }
    std::size_t hashValue() const { return 0; }
    friend bool operator==(EmptyTuple, EmptyTuple) = default;
};

namespace detail {

template <typename T>
concept AnyEquatable = requires(const T& a, const T& b) {
    { a == b } -> std::convertible_to<bool>;
};

template <typename T>
concept AnyHashable = requires(const T& value) {
    { value.hashValue() } -> std::convertible_to<std::size_t>;
}
|| requires(const T& value) {
    { std::hash<T>{}(value) } -> std::convertible_to<std::size_t>;
};

/// The erased operations of one stored value. One instance per stored value, shared by copies.
struct AnyBox {
    virtual ~AnyBox() = default;
    virtual const std::type_info& type() const = 0;
    virtual const void* pointer() const = 0;
    virtual std::string typeName() const = 0;
    virtual bool isEquatable() const = 0;
    /// `other` has the same dynamic type.
    virtual bool equals(const AnyBox& other) const = 0;
    virtual bool isHashable() const = 0;
    virtual std::size_t hash() const = 0;
    virtual std::string description() const = 0;
    virtual std::string debugDescription() const = 0;
    virtual bool isOptional() const = 0;
    /// For an optional holding a value: that value, erased. Otherwise nothing.
    virtual std::optional<Any> optionalPayload() const = 0;
    /// For `std::optional<U>`: typeid(U). Otherwise nullptr.
    virtual const std::type_info* optionalWrappedType() const = 0;
    /// For a vector or set: its elements, erased, in its order. Otherwise nothing.
    virtual std::optional<std::vector<Any>> elements() const = 0;
    /// For a map with string keys: its entries, values erased, in its order. Otherwise nothing.
    virtual std::optional<std::vector<std::pair<std::string, Any>>> entries() const = 0;
};

} // namespace detail

/// A value of any copyable type, with its dynamic type (the language's `Any`).
///
/// - Equality when the stored type has operator== (`isEqual` also looks through optionals the
///   way a dynamic cast does); two values of types without == are never equal.
/// - A hash when the stored type has `hashValue()` or a std::hash; 0 otherwise.
/// - `description()` / `debugDescription()` as string interpolation prints the value.
/// - Optional awareness: a stored `std::optional` that holds nothing is "absent"; one that holds
///   a value unwraps to that value.
/// - Container awareness: the elements of a stored vector or set and the entries of a stored
///   string-keyed map, each erased, so that layers above can walk a value whose type they never
///   saw (the coding layer encodes it element by element).
/// - Hooks: layers above Foundation attach per-value operations that Foundation cannot know
///   about (for instance how to encode the value), keyed by the hook's type.
///
/// Copies share the stored value, which is never mutated.
class Any {
public:
    /// Holds the empty tuple `()`.
    Any();

    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Any> && !std::is_array_v<std::remove_cvref_t<T>> &&
             !std::is_pointer_v<std::remove_cvref_t<T>> &&
             !std::is_same_v<std::remove_cvref_t<T>, std::string_view>)
        Any(T&& value) // NOLINT: implicit on purpose, as the language converts to Any
        : box_(std::make_shared<Model<std::remove_cvref_t<T>>>(std::forward<T>(value))) {}

    /// Text literals and views are stored as String.
    Any(const char* text) : Any(std::string(text)) {}
    Any(std::string_view text) : Any(std::string(text)) {}

    const std::type_info& type() const { return box_->type(); }
    std::type_index typeIndex() const { return std::type_index(box_->type()); }
    /// The stored type's unqualified name ("Int", "Optional<String>", "Foo").
    std::string typeName() const { return box_->typeName(); }

    template <typename T>
    bool is() const {
        return box_->type() == typeid(T);
    }
    /// The stored value when it is exactly a `T`; nullptr otherwise.
    template <typename T>
    const T* get() const {
        return is<T>() ? static_cast<const T*>(box_->pointer()) : nullptr;
    }
    /// The stored value's address, for hooks that know its type from `type()`.
    const void* pointer() const { return box_->pointer(); }

    /// The value as `T`, looking through present optionals (the dynamic cast `as? T`):
    /// a `T`, an optional holding a `T`, an optional of an optional holding a `T`, ...
    template <typename T>
    std::optional<T> as() const {
        if (auto* value = get<T>())
            return *value;
        if (auto payload = unwrapped())
            return payload->template as<T>();
        return std::nullopt;
    }

    bool isEquatable() const { return box_->isEquatable(); }
    bool isHashable() const { return box_->isHashable(); }
    /// The stored value's hash mixed with its type (equal values have one type).
    std::size_t hashValue() const;

    /// Same dynamic type and equal by that type's ==. Types without == are never equal.
    friend bool operator==(const Any& a, const Any& b);

    /// Dynamic equality, decided by this value's type: false when this type has no ==;
    /// otherwise `other` is cast to this type (present optionals are looked through, and a bare
    /// value casts to an optional of its type) and compared.
    bool isEqual(const Any& other) const;

    std::string description() const { return box_->description(); }
    std::string debugDescription() const { return box_->debugDescription(); }

    /// Whether the stored type is a `std::optional`.
    bool isOptional() const { return box_->isOptional(); }
    /// An optional that holds nothing.
    bool isAbsent() const { return box_->isOptional() && !box_->optionalPayload(); }
    /// One level unwrapped: the payload of a present optional; nothing for an absent optional
    /// or a value that is no optional.
    std::optional<Any> unwrapped() const { return box_->optionalPayload(); }
    /// Unwraps every optional level; nothing when some level is absent.
    std::optional<Any> fullyUnwrapped() const;

    /// The elements of a stored vector or set, each erased; nothing for any other type.
    std::optional<std::vector<Any>> elements() const { return box_->elements(); }
    /// The entries of a stored map with string keys, in the map's order, each value erased;
    /// nothing for any other type.
    std::optional<std::vector<std::pair<std::string, Any>>> entries() const { return box_->entries(); }

    /// A copy carrying `hook` (replacing one of the same type).
    template <typename Hook>
    Any withHook(Hook hook) const {
        Any copy = *this;
        auto hooks = hooks_ ? std::make_shared<HookList>(*hooks_) : std::make_shared<HookList>();
        auto entry = std::make_shared<const Hook>(std::move(hook));
        bool replaced = false;
        for (auto& [type, value] : *hooks)
            if (type == typeid(Hook))
                value = entry, replaced = true;
        if (!replaced)
            hooks->emplace_back(typeid(Hook), entry);
        copy.hooks_ = std::move(hooks);
        return copy;
    }
    template <typename Hook>
    const Hook* hook() const {
        if (hooks_)
            for (const auto& [type, value] : *hooks_)
                if (type == typeid(Hook))
                    return static_cast<const Hook*>(value.get());
        return nullptr;
    }

private:
    template <typename T>
    struct Model final : detail::AnyBox {
        template <typename U>
        explicit Model(U&& v) : value(std::forward<U>(v)) {}
        T value;

        const std::type_info& type() const override { return typeid(T); }
        const void* pointer() const override { return &value; }
        std::string typeName() const override { return platform::typeName<T>(); }
        bool isEquatable() const override { return detail::AnyEquatable<T>; }
        bool equals(const AnyBox& other) const override {
            if constexpr (detail::AnyEquatable<T>)
                return static_cast<bool>(value == static_cast<const Model&>(other).value);
            else
                return false;
        }
        bool isHashable() const override { return detail::AnyHashable<T>; }
        std::size_t hash() const override {
            if constexpr (requires { value.hashValue(); })
                return static_cast<std::size_t>(value.hashValue());
            else if constexpr (detail::AnyHashable<T>)
                return std::hash<T>{}(value);
            else
                return 0;
        }
        std::string description() const override { return describe(value); }
        std::string debugDescription() const override { return debugDescribe(value); }
        bool isOptional() const override { return detail::IsOptional<T>::value; }
        std::optional<Any> optionalPayload() const override {
            if constexpr (detail::IsOptional<T>::value) {
                if (value)
                    return Any(*value);
            }
            return std::nullopt;
        }
        const std::type_info* optionalWrappedType() const override {
            if constexpr (detail::IsOptional<T>::value)
                return &typeid(typename T::value_type);
            else
                return nullptr;
        }
        std::optional<std::vector<Any>> elements() const override {
            if constexpr (detail::IsSequence<T>::value) {
                using Element = typename T::value_type;
                if constexpr (std::is_constructible_v<Any, Element>) {
                    std::vector<Any> erased;
                    erased.reserve(value.size());
                    for (const auto& element : value)
                        erased.emplace_back(Element(element));
                    return erased;
                }
            }
            return std::nullopt;
        }
        std::optional<std::vector<std::pair<std::string, Any>>> entries() const override {
            if constexpr (detail::IsMap<T>::value) {
                using Mapped = typename T::mapped_type;
                if constexpr (std::is_same_v<typename T::key_type, std::string> &&
                              std::is_constructible_v<Any, const Mapped&>) {
                    std::vector<std::pair<std::string, Any>> erased;
                    erased.reserve(value.size());
                    for (const auto& [key, mapped] : value)
                        erased.emplace_back(key, Any(mapped));
                    return erased;
                }
            }
            return std::nullopt;
        }
    };

    using HookList = std::vector<std::pair<std::type_index, std::shared_ptr<const void>>>;

    std::shared_ptr<const detail::AnyBox> box_;
    std::shared_ptr<const HookList> hooks_;
};

} // namespace platform

template <>
struct std::hash<platform::Any> {
    std::size_t operator()(const platform::Any& value) const noexcept { return value.hashValue(); }
};
