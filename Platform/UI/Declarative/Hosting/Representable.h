#pragma once

#include "Platform/Foundation/TypeName.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Representable/Representable.h"
#include "Platform/UI/Views/View.h"

#include <memory>
#include <string>
#include <utility>

namespace platform::ui::declarative {

/// The node of a representable `R` (a `ViewRepresentable` or `ViewControllerRepresentable`): every
/// evaluation updates the hosted object (made on the first), whose view joins the node's platform
/// container (`Node::platformContainer`: the host view, or the document view of the enclosing scroll
/// view) at the node's frame. When the node leaves the tree, the dismantle step takes the view out
/// of its container and dismantles it once. Sized by `R::sizeThatFits`, else the view's intrinsic
/// size, else what it is offered (10 points unspecified).
template <typename R>
class RepresentableView final : public ViewKind<RepresentableView<R>> {
public:
    explicit RepresentableView(R value) : value(std::move(value)) {}
    R value;

    struct Storage {
        RepresentableHost<R> host;
    };

    static std::shared_ptr<ui::View> platformView(const Storage& s) {
        if constexpr (requires { typename R::ViewControllerType; }) {
            return s.host.hosted() ? s.host.hosted()->view() : nullptr;
        } else {
            return s.host.hosted();
        }
    }

    std::string kindName() const override { return platform::typeName<R>(); }
    void update(ViewContext& context) const override {
        Node& node = context.node();
        auto& s = node.template storage<Storage>();
        s.host.update(value);
        if (auto view = platformView(s)) {
            node.mountPlatformView(view);
        }
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        auto& s = node.template storage<Storage>();
        if (auto size = s.host.sizeThatFits(value, p)) {
            return *size;
        }
        const auto view = platformView(s);
        const Size intrinsic = view ? view->intrinsicContentSize()
                                    : Size{ui::View::noIntrinsicMetric, ui::View::noIntrinsicMetric};
        auto pick = [](Float own, std::optional<Float> offer) { return own >= 0 ? own : offer.value_or(10); };
        return {pick(intrinsic.width, p.width), pick(intrinsic.height, p.height)};
    }
    void placeChildren(Node& node, Rect, ProposedViewSize) const override { placementDidMove(node); }
    void placementDidMove(Node& node) const override {
        if (auto view = platformView(node.template storage<Storage>())) {
            node.placePlatformView(*view);
        }
    }
    void unmount(Node& node) const override {
        auto storage = node.template sharedStorage<Storage>();
        node.graph().post(ViewGraph::Stage::dismantle, node, [storage] {
            if (auto view = platformView(*storage)) {
                view->removeFromSuperview();
            }
            storage->host.dismantle();
        });
    }
};

/// Shows the platform view (or view controller's view) of representable `value` in the tree.
template <typename R>
AnyView Representable(R value) {
    return makeView<RepresentableView<R>>(std::move(value));
}

} // namespace platform::ui::declarative
