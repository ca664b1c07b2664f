#include "Platform/UI/Declarative/Views/ScrollView.h"

#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"
#include "Platform/UI/Views/ScrollView.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::ui::declarative {
namespace {

// The foundation scroll view behind a scroll-view node. Its offset is the node's: a scroll of its own
// (an event reaching it through a platform view inside) marks the node, whose next layout places
// the content at the new offset.
class HostedScrollView final : public ui::ScrollView {
public:
    std::weak_ptr<Node> node;
    // Set while the node lays the view out: an offset kept within a changed content needs no new
    // evaluation, the content is being placed at it.
    bool placing = false;

    // The tree's own content takes pointer events through the hosting view's gestures: only the
    // platform views inside are hit here.
    std::shared_ptr<View> hitTest(Point point) override {
        auto hit = ScrollView::hitTest(point);
        return hit.get() == this || hit == documentView() ? nullptr : hit;
    }

protected:
    void contentOffsetDidChange() override {
        if (placing) {
            return;
        }
        if (auto owner = node.lock(); owner && owner->isMounted()) {
            owner->setNeedsEvaluation();
        }
    }
};

class ScrollViewKind final : public ModifierKind<ScrollViewKind> {
public:
    ScrollViewKind(AnyView content, Axis axis, bool showsIndicators)
        : ModifierKind(std::move(content)), axis(axis), showsIndicators(showsIndicators) {}
    Axis axis;
    bool showsIndicators;

    struct Storage {
        std::shared_ptr<HostedScrollView> view;
    };

    // Made on first use: the node's platform view lives as long as the node.
    static const std::shared_ptr<HostedScrollView>& platformView(Node& node) {
        auto& s = node.storage<Storage>();
        if (!s.view) {
            s.view = std::make_shared<HostedScrollView>();
            s.view->setDocumentView(std::make_shared<ui::View>());
            s.view->node = node.weak_from_this();
        }
        return s.view;
    }

    std::string kindName() const override { return "ScrollView"; }
    const Any* coordinateSpaceName() const override {
        static const Any name(std::string("scrollView"));
        return &name;
    }
    void update(ViewContext& context) const override {
        Node& node = context.node();
        node.mountPlatformView(platformView(node));
        ModifierKind::update(context);
    }
    ProposedViewSize inner(ProposedViewSize p) const {
        return axis == Axis::vertical ? ProposedViewSize{p.width, std::nullopt}
                                      : ProposedViewSize{std::nullopt, p.height};
    }
    static Float offered(std::optional<Float> length, Float content) {
        return length && std::isfinite(*length) ? *length : content;
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        Node* content = contentOf(node);
        const Size child = content ? content->sizeThatFits(inner(p)) : Size{};
        return {offered(p.width, child.width), offered(p.height, child.height)};
    }
    void placeChildren(Node& node, Rect frame, ProposedViewSize p) const override {
        HostedScrollView& view = *platformView(node);
        Node* content = contentOf(node);
        const Size contentSize = content ? content->sizeThatFits(inner(p)) : Size{};
        view.placing = true;
        node.placePlatformView(view);
        view.documentView()->setFrameSize(contentSize);
        view.scrollTo(view.contentOffset());
        view.placing = false;
        if (content) {
            const Point offset = view.contentOffset();
            content->placeAt(Rect{{frame.minX() - offset.x, frame.minY() - offset.y}, contentSize}, inner(p));
        }
    }
    void placementDidMove(Node& node) const override { node.placePlatformView(*platformView(node)); }
    std::optional<PlatformContainer> platformContainer(Node& node) const override {
        const HostedScrollView& view = *platformView(node);
        const Point offset = view.contentOffset();
        return PlatformContainer{view.documentView(),
                                 {node.frame().minX() - offset.x, node.frame().minY() - offset.y}};
    }
    void unmount(Node& node) const override {
        auto storage = node.sharedStorage<Storage>();
        node.graph().post(ViewGraph::Stage::dismantle, node, [storage] {
            if (storage->view) {
                storage->view->removeFromSuperview();
            }
        });
    }
    void record(Node& node, RenderTraits& traits) const override {
        const Point offset = platformView(node)->contentOffset();
        traits.set("contentOffset", std::to_string(int(offset.x)) + "," + std::to_string(int(offset.y)));
    }
    friend bool operator==(const ScrollViewKind& a, const ScrollViewKind& b) {
        return a.axis == b.axis && a.showsIndicators == b.showsIndicators && a.contentEqual(b);
    }
};

} // namespace

AnyView ScrollView(AnyView content, Axis axis, bool showsIndicators) {
    return makeView<ScrollViewKind>(std::move(content), axis, showsIndicators);
}

AnyView scrollBounceBehavior(AnyView content, std::string behavior) {
    return content.trait("scrollBounceBehavior", std::move(behavior));
}

namespace scrolling {

Node* find(Node& node) {
    if (node.view().description().kind() == typeid(ScrollViewKind)) {
        return &node;
    }
    for (const auto& child : node.children()) {
        if (Node* found = find(*child)) {
            return found;
        }
    }
    return nullptr;
}

std::shared_ptr<ui::ScrollView> platformView(Node& scrollView) {
    return ScrollViewKind::platformView(scrollView);
}

Point contentOffset(Node& scrollView) {
    return ScrollViewKind::platformView(scrollView)->contentOffset();
}

void scrollTo(Node& scrollView, Point offset) {
    // The platform view marks the node when the offset changes: the next cycle lays it out anew.
    ScrollViewKind::platformView(scrollView)->scrollTo(offset);
}

void scrollBy(Node& scrollView, Float deltaX, Float deltaY) {
    const Point offset = contentOffset(scrollView);
    scrollTo(scrollView, {offset.x - deltaX, offset.y - deltaY});
}

Rect visibleRect(Node& scrollView) {
    return ScrollViewKind::platformView(scrollView)->documentVisibleRect();
}

Size contentSize(Node& scrollView) {
    return ScrollViewKind::platformView(scrollView)->documentView()->frame().size;
}

} // namespace scrolling
} // namespace platform::ui::declarative
