#pragma once

#include "CoreToolbelt/Optional.h"

#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Runs `action` the first time the view appears and never again while the view keeps its
/// identity. The flag is set before the action runs, so an action that makes the view appear again
/// is not called twice. Without an action the view only gets an appear modifier that does nothing.
struct OnFirstAppearModifier {
    std::function<void()> action;

    declarative::AnyView body(declarative::AnyView content) const {
        auto act = action;
        return declarative::ViewBody("OnFirstAppearModifier",
                                     [content, act](declarative::ViewContext& context) {
                                         if (!act) {
                                             return content.onAppear(nullptr);
                                         }
                                         auto hasAppeared = context.state(false);
                                         return content.onAppear([hasAppeared, act] {
                                             if (*hasAppeared) {
                                                 return;
                                             }
                                             hasAppeared.set(true);
                                             act();
                                         });
                                     });
    }
};

/// Writes every new value of `transform(geometry)` into `binding` (equal values in a row once).
template <typename T>
declarative::AnyView onGeometryChange(const declarative::AnyView& view,
                                      std::function<T(const declarative::GeometryProxy&)> transform,
                                      declarative::Binding<T> binding) {
    return view.onGeometryChange<T>(std::move(transform), [binding](const T& value) { binding.set(value); });
}

/// Whether the optional behind `binding` holds a value. Writing false empties it (writing the empty
/// value back once, even when it is empty already); writing true leaves it alone.
template <OptionalProtocol O>
declarative::Binding<bool> isNotNil(declarative::Binding<O> binding) {
    return declarative::Binding<bool>([binding] { return binding.get().has_value(); },
                                      [binding](bool present) {
                                          if (!present) {
                                              O value = binding.get();
                                              value.reset();
                                              binding.set(std::move(value));
                                          }
                                      });
}

/// A value kept in a reference box for as long as the owning view keeps its identity; writes mark
/// that view for evaluation.
template <typename T>
class ObservableValue {
public:
    ObservableValue(declarative::ViewContext& context, T initial)
        : box_(context.state(std::make_shared<Box>(std::move(initial))).get()),
          owner_(context.node().weak_from_this()) {}

    const T& get() const { return box_->value; }
    void set(T value) const {
        box_->value = std::move(value);
        if (auto node = owner_.lock(); node && node->isMounted()) {
            node->setNeedsEvaluation();
        }
    }
    declarative::Binding<T> binding() const {
        auto self = *this;
        return declarative::Binding<T>([self] { return self.get(); },
                                       [self](T v) { self.set(std::move(v)); });
    }

private:
    struct Box {
        explicit Box(T value) : value(std::move(value)) {}
        T value;
    };
    std::shared_ptr<Box> box_;
    std::weak_ptr<declarative::Node> owner_;
};

} // namespace vtr
