#pragma once

#include "Platform/Foundation/TypeName.h"
#include "Platform/UI/Declarative/Core/Node.h"

#include <functional>
#include <string>
#include <utility>

namespace platform::ui::declarative {

/// A view of the application's own: a value whose `body(context)` reads state and environment
/// through the context and returns what it shows. Its kind is its type; it is evaluated again only
/// when its value differs (by `==`, when it has one) or a state or environment value it read changed.
template <typename V>
class CustomView final : public ViewKind<CustomView<V>> {
public:
    explicit CustomView(V value) : value(std::move(value)) {}
    V value;

    std::string kindName() const override { return platform::typeName<V>(); }
    void update(ViewContext& context) const override { context.addContent(value.body(context)); }

    friend bool operator==(const CustomView& a, const CustomView& b) requires requires(const V& v) { v == v; }
    { return a.value == b.value; }
};

template <typename V>
requires requires(const V& v, ViewContext& c) {
    { v.body(c) } -> std::convertible_to<AnyView>;
}
AnyView::AnyView(V value) : description_(std::make_shared<const CustomView<V>>(std::move(value))) {}

/// A custom view given as a closure and a name. Views of different names at one place are different
/// nodes; a closure view is never equal to another, so it is evaluated with its parent.
AnyView ViewBody(std::string name, std::function<AnyView(ViewContext&)> body);

} // namespace platform::ui::declarative
