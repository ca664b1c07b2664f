#pragma once

#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/UUID.h"

#include <cstddef>
#include <string>
#include <utility>

namespace vtr {

namespace detail {
template <typename Derived, typename Value>
struct ReferenceDescriptions {
    /// The value's own description.
    std::string description() const { return platform::describe(self().value); }
    /// "Reference<Int>(5)".
    std::string debugDescription() const {
        return std::string(Derived::kindName) + "<" + platform::typeName<Value>() + ">(" +
               platform::describe(self().value) + ")";
    }
    std::size_t hashValue() const { return self().id.hashValue(); }
    friend bool operator==(const Derived& a, const Derived& b) { return a.id == b.id; }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};
} // namespace detail

/// A value with a stable identity: two references are equal only when their ids are, whatever
/// they hold, so comparing states that hold references never compares the values.
template <typename Value>
class Reference : public detail::ReferenceDescriptions<Reference<Value>, Value> {
public:
    static constexpr const char* kindName = "Reference";

    explicit Reference(Value value) : Reference(std::move(value), platform::UUID()) {}
    Reference(Value value, platform::UUID id) : id(id), value(std::move(value)) {}

    const platform::UUID id;
    const Value value;
};

/// As Reference, with a replaceable id and value. Not synchronised; its users guard it.
template <typename Value>
class MutableReference : public detail::ReferenceDescriptions<MutableReference<Value>, Value> {
public:
    static constexpr const char* kindName = "MutableReference";

    explicit MutableReference(Value value) : MutableReference(std::move(value), platform::UUID()) {}
    MutableReference(Value value, platform::UUID id) : id(id), value(std::move(value)) {}

    platform::UUID id;
    Value value;
};

} // namespace vtr
