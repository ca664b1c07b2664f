#include "Platform/UI/Declarative/Views/ScrollView.h"

#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace platform::ui::declarative {
namespace {

class ScrollViewKind final : public ModifierKind<ScrollViewKind> {
public:
    ScrollViewKind(AnyView content, Axis axis, bool showsIndicators)
        : ModifierKind(std::move(content)), axis(axis), showsIndicators(showsIndicators) {}
    Axis axis;
    bool showsIndicators;

    struct Storage {
        Point offset;
        Size contentSize;
        Size visibleSize;
    };

    std::string kindName() const override { return "ScrollView"; }
    const Any* coordinateSpaceName() const override {
        static const Any name(std::string("scrollView"));
        return &name;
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
        auto& s = node.storage<Storage>();
        s.visibleSize = frame.size;
        Node* content = contentOf(node);
        if (!content) {
            s.contentSize = {};
            s.offset = {};
            return;
        }
        s.contentSize = content->sizeThatFits(inner(p));
        s.offset = clamped(s, s.offset);
        content->placeAt(Rect{{frame.minX() - s.offset.x, frame.minY() - s.offset.y}, s.contentSize},
                         inner(p));
    }
    void record(Node& node, RenderTraits& traits) const override {
        const auto& s = node.storage<Storage>();
        traits.set("contentOffset", std::to_string(int(s.offset.x)) + "," + std::to_string(int(s.offset.y)));
    }
    static Point clamped(const Storage& s, Point offset) {
        const Float maxX = std::max<Float>(s.contentSize.width - s.visibleSize.width, 0);
        const Float maxY = std::max<Float>(s.contentSize.height - s.visibleSize.height, 0);
        return {std::clamp<Float>(offset.x, 0, maxX), std::clamp<Float>(offset.y, 0, maxY)};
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

Point contentOffset(Node& scrollView) {
    return scrollView.storage<ScrollViewKind::Storage>().offset;
}

void scrollTo(Node& scrollView, Point offset) {
    auto& s = scrollView.storage<ScrollViewKind::Storage>();
    const Point next = ScrollViewKind::clamped(s, offset);
    if (next == s.offset) {
        return;
    }
    s.offset = next;
    // The offset lives outside state: evaluating the node again makes the cycle lay it out anew.
    scrollView.setNeedsEvaluation();
}

void scrollBy(Node& scrollView, Float deltaX, Float deltaY) {
    const Point offset = contentOffset(scrollView);
    scrollTo(scrollView, {offset.x - deltaX, offset.y - deltaY});
}

Rect visibleRect(Node& scrollView) {
    const auto& s = scrollView.storage<ScrollViewKind::Storage>();
    return {s.offset, s.visibleSize};
}

Size contentSize(Node& scrollView) {
    return scrollView.storage<ScrollViewKind::Storage>().contentSize;
}

} // namespace scrolling
} // namespace platform::ui::declarative
