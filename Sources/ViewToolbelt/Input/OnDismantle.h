#pragma once

#include "AppKitToolbelt/PlatformAgnosticRepresentable.h"
#include "ViewToolbelt/Windows/NonDrawingView.h"

#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <memory>
#include <utility>

namespace vtr {

/// What `OnDismantleRepresentable` keeps for its view's life: the latest action.
struct OnDismantleCoordinator {
    std::function<void()> action;
};

/// A hidden, non-drawing view whose dismantling runs the latest `action`, once: when the view
/// leaves the tree, not when it merely updates. It states no size of its own.
struct OnDismantleRepresentable : PlatformAgnosticViewRepresentable<NonDrawingView, OnDismantleCoordinator> {
    explicit OnDismantleRepresentable(std::function<void()> action) : action(std::move(action)) {}
    std::function<void()> action;

    std::shared_ptr<Coordinator> makeCoordinator() const override {
        return std::make_shared<Coordinator>(Coordinator{action});
    }
    std::shared_ptr<NonDrawingView> makeView(Context&) const override {
        auto view = std::make_shared<NonDrawingView>();
        view->setHidden(true);
        return view;
    }
    void updateView(NonDrawingView&, Context& context) const override {
        context.coordinator->action = action;
    }
    static void dismantleView(NonDrawingView&, const std::shared_ptr<Coordinator>& coordinator) {
        if (coordinator && coordinator->action) {
            coordinator->action();
        }
    }
};

/// Puts an `OnDismantleRepresentable` carrying `action` behind the content.
struct OnDismantleModifier {
    std::function<void()> action;

    platform::ui::declarative::AnyView body(const platform::ui::declarative::AnyView& content) const {
        return content.background(platform::ui::declarative::Representable(OnDismantleRepresentable(action)));
    }
};

/// Runs `action` when the view leaves the tree.
inline platform::ui::declarative::AnyView onDismantle(const platform::ui::declarative::AnyView& view,
                                                      std::function<void()> action) {
    return view.modifier(OnDismantleModifier{std::move(action)});
}

} // namespace vtr
