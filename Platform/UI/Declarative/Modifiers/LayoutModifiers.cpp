// The modifiers that shape layout, identity and recorded traits.

#include "Platform/UI/Declarative/Core/EnvironmentKeys.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"
#include "Platform/UI/Declarative/Views/Stacks.h"

#include <algorithm>
#include <cmath>

namespace platform::ui::declarative {

// Gives a modifier a single child to measure and place. Content that expands to two or more
// entries is stacked vertically first; one entry or none is added as it is.
void addModifiedContentImpl(ViewContext& context, const AnyView& content) {
    if (content.entries().size() > 1) {
        context.addContent(VStack({content}));
    } else {
        context.addContent(content);
    }
}

// Puts the node where its own alignment guide meets the same guide of the frame. With a frame at x
// 10 and 100 wide, and a node 40 wide with the default center guide, the left edge lands at 10 +
// 50 - 20 = 40. The proposal must be the one the node was sized with, since both its dimensions
// and its placement are taken from it.
void placeAligned(Node& node, Rect frame, Alignment alignment, ProposedViewSize proposal) {
    const ViewDimensions d = node.dimensions(proposal);
    const ViewDimensions outer(frame.size);
    node.place({frame.minX() + outer[alignment.horizontal] - d[alignment.horizontal],
                frame.minY() + outer[alignment.vertical] - d[alignment.vertical]},
               UnitPoint::topLeading(), proposal);
}

namespace {

// Cleans a caller's length: empty and NaN both become "not set", and negatives become 0, so -5
// gives 0. Infinity passes through, which lets a flexible maximum mean "as large as offered".
std::optional<Float> nonNegative(std::optional<Float> value) {
    if (!value || std::isnan(*value)) {
        return std::nullopt;
    }
    return std::max<Float>(*value, 0);
}

// Size of the modifier's content under `proposal`, or zero when the modifier has no content child.
Size contentSize(Node& node, ProposedViewSize proposal) {
    Node* content = contentChild(node);
    return content ? content->sizeThatFits(proposal) : Size{};
}

// Pins one or both axes to a set length and takes the content's length on an axis left unset. The
// content isn't clipped or scaled here, just aligned in the result.
class FixedFrame final : public ModifierKind<FixedFrame> {
public:
    FixedFrame(AnyView content, std::optional<Float> width, std::optional<Float> height, Alignment alignment)
        : ModifierKind(std::move(content)), width(nonNegative(width)), height(nonNegative(height)),
          alignment(alignment) {}
    std::optional<Float> width, height;
    Alignment alignment;

    std::string kindName() const override { return "frame"; }
    // What the content is offered: the pinned length where there is one, else the incoming offer.
    // A width of 50 under an offer of 200 by 300 gives 50 by 300. Sizing and placing both go
    // through this, so the content is placed with the proposal it was measured with.
    ProposedViewSize inner(ProposedViewSize p) const {
        return {width ? width : p.width, height ? height : p.height};
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        Size size{width.value_or(0), height.value_or(0)};
        // With both axes pinned the answer doesn't depend on the content, so measuring it is
        // skipped.
        if (!width || !height) {
            const Size child = contentSize(node, inner(p));
            size = {width.value_or(child.width), height.value_or(child.height)};
        }
        return size;
    }
    void placeChildren(Node& node, Rect frame, ProposedViewSize p) const override {
        if (Node* content = contentOf(node)) {
            // Content larger than the frame spills over by the alignment: 80 wide, centered in a
            // 50 wide frame, it starts 15 before the frame's left edge.
            placeAligned(*content, frame, alignment, inner(p));
        }
    }
    void record(Node&, RenderTraits&) const override {}
    friend bool operator==(const FixedFrame& a, const FixedFrame& b) {
        return a.width == b.width && a.height == b.height && a.alignment == b.alignment && a.contentEqual(b);
    }
};

// Bounds each axis by an optional minimum, ideal and maximum. `clampOffer` decides what the
// content is offered, and `result` then turns the content's answer into the frame's own length.
class FlexibleFrame final : public ModifierKind<FlexibleFrame> {
public:
    FlexibleFrame(AnyView content, AnyView::FrameBounds b)
        : ModifierKind(std::move(content)), bounds(sanitize(b)) {}
    AnyView::FrameBounds bounds;

    // Runs all six lengths through `nonNegative`, so the min and max steps below never compare
    // against a NaN bound.
    static AnyView::FrameBounds sanitize(AnyView::FrameBounds b) {
        for (auto* v :
             {&b.minWidth, &b.idealWidth, &b.maxWidth, &b.minHeight, &b.idealHeight, &b.maxHeight}) {
            *v = nonNegative(*v);
        }
        return b;
    }
    // Length offered to the content: the incoming offer, or the ideal when there is none, held
    // within the bounds. An offer of 500 with bounds 100 to 300 becomes 300. With neither offer
    // nor ideal it stays unspecified, even if a minimum or maximum is set. The minimum is applied
    // last, so it wins over a smaller maximum.
    static std::optional<Float> clampOffer(std::optional<Float> offer, std::optional<Float> ideal,
                                           std::optional<Float> min, std::optional<Float> max) {
        std::optional<Float> value = offer ? offer : ideal;
        if (value && max) {
            value = std::min(*value, *max);
        }
        if (value && min) {
            value = std::max(*value, *min);
        }
        return value;
    }
    // Length the frame takes. Setting a maximum is what makes it grow: a child of 40 under an
    // offer of 200 gives 120 with a maximum of 120, 200 with an infinite one, and 40 with none. A
    // smaller offer doesn't shrink it below the child. As in `clampOffer`, the minimum has the
    // last word.
    static Float result(Float child, std::optional<Float> offer, std::optional<Float> min,
                        std::optional<Float> max) {
        Float value = child;
        if (max && offer && *offer > value) {
            value = std::min(*offer, *max);
        }
        if (max) {
            value = std::min(value, *max);
        }
        if (min) {
            value = std::max(value, *min);
        }
        return value;
    }
    ProposedViewSize inner(ProposedViewSize p) const {
        return {clampOffer(p.width, bounds.idealWidth, bounds.minWidth, bounds.maxWidth),
                clampOffer(p.height, bounds.idealHeight, bounds.minHeight, bounds.maxHeight)};
    }
    std::string kindName() const override { return "frame"; }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        const Size child = contentSize(node, inner(p));
        // The ideal stands in for a missing offer here too, so a frame with an ideal of 80, a
        // maximum of 200 and a child of 50 comes out 80 long when nothing is offered.
        const ProposedViewSize offer{p.width ? p.width : bounds.idealWidth,
                                     p.height ? p.height : bounds.idealHeight};
        return {result(child.width, offer.width, bounds.minWidth, bounds.maxWidth),
                result(child.height, offer.height, bounds.minHeight, bounds.maxHeight)};
    }
    void placeChildren(Node& node, Rect frame, ProposedViewSize p) const override {
        if (Node* content = contentOf(node)) {
            placeAligned(*content, frame, bounds.alignment, inner(p));
        }
    }
};

// Drops the offer on the flagged axes, so the content answers with the size it picks when
// unconstrained, and may come out larger than the space its parent offered.
class FixedSize final : public ModifierKind<FixedSize> {
public:
    FixedSize(AnyView content, bool horizontal, bool vertical)
        : ModifierKind(std::move(content)), horizontal(horizontal), vertical(vertical) {}
    bool horizontal, vertical;

    std::string kindName() const override { return "fixedSize"; }
    ProposedViewSize inner(ProposedViewSize p) const {
        return {horizontal ? std::nullopt : p.width, vertical ? std::nullopt : p.height};
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override { return contentSize(node, inner(p)); }
    void placeChildren(Node& node, Rect frame, ProposedViewSize p) const override {
        if (Node* content = contentOf(node)) {
            // The frame can differ from the content's own size, in which case the content is
            // centered and overflows evenly on both sides.
            placeAligned(*content, frame, Alignment::center(), inner(p));
        }
    }
    friend bool operator==(const FixedSize& a, const FixedSize& b) {
        return a.horizontal == b.horizontal && a.vertical == b.vertical && a.contentEqual(b);
    }
};

// Shrinks the offer by the insets, then adds them back to what the content answers. The two steps
// must use the same insets, or the content would not fit between them.
class Padding final : public ModifierKind<Padding> {
public:
    Padding(AnyView content, EdgeInsets insets) : ModifierKind(std::move(content)), insets(insets) {}
    EdgeInsets insets;

    std::string kindName() const override { return "padding"; }
    ProposedViewSize inner(ProposedViewSize p) const {
        // An unspecified length stays unspecified. The difference stops at 0: an offer of 10 with
        // insets of 8 and 8 leaves 0, not -6, and the padded view then reports at least 16 for a
        // child of zero or more.
        auto less = [](std::optional<Float> v, Float by) {
            return v ? std::optional<Float>(std::max<Float>(*v - by, 0)) : std::nullopt;
        };
        return {less(p.width, insets.left + insets.right), less(p.height, insets.top + insets.bottom)};
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        const Size child = contentSize(node, inner(p));
        return {child.width + insets.left + insets.right, child.height + insets.top + insets.bottom};
    }
    void placeChildren(Node& node, Rect frame, ProposedViewSize p) const override {
        if (Node* content = contentOf(node)) {
            // No alignment is needed: the frame was sized as content plus insets, so the top left
            // inset fixes the position.
            content->place({frame.minX() + insets.left, frame.minY() + insets.top}, UnitPoint::topLeading(),
                           inner(p));
        }
    }
    friend bool operator==(const Padding& a, const Padding& b) {
        return a.insets == b.insets && a.contentEqual(b);
    }
};

// Sets a bar along one edge and gives the content what is left. `split` does the measuring for
// both sizing and placement, so the two agree on the bar's length and the content's proposal.
class SafeAreaInset final : public ModifierKind<SafeAreaInset> {
public:
    SafeAreaInset(AnyView content, Edge edge, AnyView inset, Float spacing)
        : ModifierKind(std::move(content)), edge(edge), inset(std::move(inset)), spacing(spacing) {}
    Edge edge;
    AnyView inset;
    Float spacing;

    Axis axis() const {
        return edge == Edge::top || edge == Edge::bottom ? Axis::vertical : Axis::horizontal;
    }
    std::string kindName() const override { return "safeAreaInset"; }
    void update(ViewContext& context) const override {
        addModifiedContent(context, content);
        // The bar is added under its own role, which is how `split` and placement find it apart
        // from the content.
        context.addContent(inset, Node::inset);
    }
    // The inset bar's length along the axis, and the proposal left for the content.
    std::pair<Float, ProposedViewSize> split(Node& node, ProposedViewSize p) const {
        const auto bars = node.children(Node::inset);
        const Axis a = axis();
        Float bar = 0;
        for (Node* b : bars) {
            // Bars are measured with no offer along the axis, so they take their own length there,
            // and with the full offer across it. If the inset expands to several views they share
            // one strip as long as the longest.
            bar = std::max(bar, along(b->sizeThatFits(proposal(a, std::nullopt, along(p, across(a)))), a));
        }
        // Spacing counts just when there is a bar. With a height of 500, a bar of 44 and spacing
        // of 8, the content is offered 448; with an empty inset it is offered all 500.
        const Float taken = bars.empty() ? 0 : bar + spacing;
        // An unspecified length is passed on as such, and a bar longer than the offer leaves the
        // content 0 rather than a negative length.
        auto length = along(p, a);
        return {bar,
                proposal(a, length ? std::optional<Float>(std::max<Float>(*length - taken, 0)) : std::nullopt,
                         along(p, across(a)))};
    }
    Size sizeThatFits(Node& node, ProposedViewSize p) const override {
        const auto [bar, inner] = split(node, p);
        const Size child = contentSize(node, inner);
        // The same sum as in `split`, added back so that the reported size covers content, gap and
        // bar. Across the axis the content alone decides, so a wider bar doesn't widen the result.
        const Float taken = node.children(Node::inset).empty() ? 0 : bar + spacing;
        return axis() == Axis::vertical ? Size{child.width, child.height + taken}
                                        : Size{child.width + taken, child.height};
    }
    void placeChildren(Node& node, Rect frame, ProposedViewSize p) const override {
        const auto [bar, inner] = split(node, p);
        const Float taken = node.children(Node::inset).empty() ? 0 : bar + spacing;
        Rect contentFrame = frame;
        Rect barFrame = frame;
        // For top and leading the content's origin moves past the bar and the gap. For bottom and
        // trailing the origin stays, and the bar is set flush with the far edge of the frame.
        switch (edge) {
        case Edge::top:
            contentFrame = {{frame.minX(), frame.minY() + taken}, {frame.width(), frame.height() - taken}};
            barFrame.size.height = bar;
            break;
        case Edge::bottom:
            contentFrame.size.height = frame.height() - taken;
            barFrame = {{frame.minX(), frame.maxY() - bar}, {frame.width(), bar}};
            break;
        case Edge::leading:
            contentFrame = {{frame.minX() + taken, frame.minY()}, {frame.width() - taken, frame.height()}};
            barFrame.size.width = bar;
            break;
        case Edge::trailing:
            contentFrame.size.width = frame.width() - taken;
            barFrame = {{frame.maxX() - bar, frame.minY()}, {bar, frame.height()}};
            break;
        }
        if (Node* content = contentOf(node)) {
            content->place(contentFrame.origin, UnitPoint::topLeading(), inner);
        }
        for (Node* b : node.children(Node::inset)) {
            // The bar is now offered the strip's real size, so one that fills its offer spans the
            // full edge; one that stays smaller is centered in it.
            placeAligned(*b, barFrame, Alignment::center(),
                         ProposedViewSize{barFrame.width(), barFrame.height()});
        }
    }
};

// Stretches the content to the host's edge on each side where its frame reaches the safe area's
// edge. Sides that stop short of it are left alone, so a view in the middle of the screen doesn't
// grow.
class IgnoresSafeArea final : public ModifierKind<IgnoresSafeArea> {
public:
    using ModifierKind::ModifierKind;

    std::string kindName() const override { return "ignoresSafeArea"; }
    void placeChildren(Node& node, Rect frame, ProposedViewSize) const override {
        const ViewGraph& graph = node.graph();
        // The host rectangle starts at the origin, and the frame is compared with it directly, so
        // both are read in the host's coordinates.
        const Rect host{{}, graph.size()};
        const Rect safe = inset(host, graph.safeAreaInsets());
        Rect extended = frame;
        EdgeInsets reached;
        // Touching counts as reaching. With a top inset of 44, a frame starting at 44 moves up to
        // 0 and gains 44 in height; one starting at 100 keeps its top edge.
        if (frame.minY() <= safe.minY()) {
            reached.top = frame.minY() - host.minY();
            extended.origin.y = host.minY(), extended.size.height += reached.top;
        }
        if (frame.minX() <= safe.minX()) {
            reached.left = frame.minX() - host.minX();
            extended.origin.x = host.minX(), extended.size.width += reached.left;
        }
        // The far edges grow in size alone, since the origin doesn't move: in a host 800 high with
        // a bottom inset of 34, a frame ending at 766 gains 34.
        if (frame.maxY() >= safe.maxY()) {
            reached.bottom = host.maxY() - frame.maxY();
            extended.size.height += reached.bottom;
        }
        if (frame.maxX() >= safe.maxX()) {
            reached.right = host.maxX() - frame.maxX();
            extended.size.width += reached.right;
        }
        // The parent placed this node at the smaller frame, so the node's own frame is replaced to
        // match what the content will cover. The distances gained are stored as its safe area
        // insets.
        node.setFrameDuringPlacement(extended);
        node.setSafeAreaInsets(reached);
        if (Node* content = contentOf(node)) {
            // The content is offered the extended size instead of the parent's proposal, as
            // otherwise a filling view would still stop at the safe area.
            placeAligned(*content, extended, Alignment::center(),
                         ProposedViewSize{extended.width(), extended.height()});
        }
    }
    friend bool operator==(const IgnoresSafeArea& a, const IgnoresSafeArea& b) { return a.contentEqual(b); }
};

/// `background` and `overlay`: secondary content sized to the content and aligned over it.
class Decoration final : public ModifierKind<Decoration> {
public:
    Decoration(AnyView content, AnyView decoration, Alignment alignment, bool behind)
        : ModifierKind(std::move(content)), decoration(std::move(decoration)), alignment(alignment),
          behind(behind) {}
    AnyView decoration;
    Alignment alignment;
    bool behind;

    std::string kindName() const override { return behind ? "background" : "overlay"; }
    int role() const { return behind ? Node::background : Node::overlay; }
    void update(ViewContext& context) const override {
        // Children are added back to front: a background goes in ahead of the content and an
        // overlay after it.
        if (behind) {
            context.addContent(decoration, role());
        }
        addModifiedContent(context, content);
        if (!behind) {
            context.addContent(decoration, role());
        }
    }
    void placeChildren(Node& node, Rect frame, ProposedViewSize p) const override {
        if (Node* content = contentOf(node)) {
            // The content gets the frame's origin and the untouched proposal, as if the decoration
            // weren't there.
            content->place(frame.origin, UnitPoint::topLeading(), p);
        }
        for (Node* d : node.children(role())) {
            // Decorations are offered the final frame, so they follow the content's size and don't
            // affect it. One that is larger overflows according to the alignment.
            placeAligned(*d, frame, alignment, ProposedViewSize{frame.width(), frame.height()});
        }
    }
    friend bool operator==(const Decoration& a, const Decoration& b) {
        return a.behind == b.behind && a.alignment == b.alignment && a.decoration.isEqual(b.decoration) &&
               a.contentEqual(b);
    }
};

class Offset final : public ModifierKind<Offset> {
public:
    Offset(AnyView content, Float x, Float y) : ModifierKind(std::move(content)), x(x), y(y) {}
    Float x, y;

    std::string kindName() const override { return "offset"; }
    void placeChildren(Node& node, Rect frame, ProposedViewSize p) const override {
        if (Node* content = contentOf(node)) {
            // The shift is applied to the content alone. The node's own frame stays where the
            // parent put it, so the offset doesn't push siblings aside.
            content->place({frame.minX() + x, frame.minY() + y}, UnitPoint::topLeading(), p);
        }
    }
    friend bool operator==(const Offset& a, const Offset& b) {
        return a.x == b.x && a.y == b.y && a.contentEqual(b);
    }
};

class LayoutPriority final : public AnnotatingModifier<LayoutPriority> {
public:
    LayoutPriority(AnyView content, Float priority)
        : AnnotatingModifier(std::move(content)), priority(priority) {}
    Float priority;

    std::string kindName() const override { return "layoutPriority"; }
    Float layoutPriority(Node&) const override { return priority; }
    void record(Node&, RenderTraits& traits) const override {
        // Recorded as text for the traits; layout reads the number through `layoutPriority`
        // instead.
        traits.set("layoutPriority", Any(priority).description());
    }
    friend bool operator==(const LayoutPriority& a, const LayoutPriority& b) {
        return a.priority == b.priority && a.contentEqual(b);
    }
};

class AlignmentGuide final : public AnnotatingModifier<AlignmentGuide> {
public:
    AlignmentGuide(AnyView content, const AlignmentKey* key,
                   std::function<Float(const ViewDimensions&)> value)
        : AnnotatingModifier(std::move(content)), key(key), value(std::move(value)) {}
    const AlignmentKey* key;
    std::function<Float(const ViewDimensions&)> value;

    std::string kindName() const override { return "alignmentGuide"; }
    // Gathers the guides set further in and adds this one at the end, so stacked guides on one
    // view all reach the outermost modifier. The inner list is shared and const, hence the copy
    // into a new one. With no content or no inner guides the list holds this entry alone.
    std::shared_ptr<const std::vector<ViewDimensions::Override>> guideOverrides(Node& node) const override {
        auto overrides = std::make_shared<std::vector<ViewDimensions::Override>>();
        if (Node* content = contentOf(node)) {
            if (auto inner = content->guideOverrides()) {
                *overrides = *inner;
            }
        }
        overrides->emplace_back(key, value);
        return overrides;
    }
};

/// An explicit id: part of the path of every child the content hands on.
class IDView final : public ViewKind<IDView> {
public:
    IDView(AnyView content, Any id) : content(std::move(content)), id(std::move(id)) {}
    AnyView content;
    Any id;

    std::string kindName() const override { return "id"; }
    void appendEntries(const AnyView&, const ChildPath& path, std::vector<ChildEntry>& out) const override {
        // `out` may already hold entries of earlier siblings, so the start is noted and just the
        // new ones are marked. With 3 entries present and content that adds 2, indexes 3 and 4 get
        // the id.
        const std::size_t first = out.size();
        content.description().appendEntries(content, path.appending(Any(ExplicitMark{id})), out);
        for (std::size_t i = first; i < out.size(); ++i) {
            // With nested ids the inner view has already set its own here, and the outer one
            // replaces it. The path still carries both marks, outer first, so the inner id keeps
            // its part in identity.
            out[i].explicitID = id;
        }
    }
    friend bool operator==(const IDView& a, const IDView& b) {
        return a.id == b.id && a.content.isEqual(b.content);
    }
};

class Tag final : public AnnotatingModifier<Tag> {
public:
    Tag(AnyView content, Any value) : AnnotatingModifier(std::move(content)), value(std::move(value)) {}
    Any value;

    std::string kindName() const override { return "tag"; }
    // Points into this view value, so the pointer must not outlive it.
    const Any* tag() const override { return &value; }
    void record(Node&, RenderTraits& traits) const override { traits.set("tag", value.description()); }
    friend bool operator==(const Tag& a, const Tag& b) { return a.value == b.value && a.contentEqual(b); }
};

class NamedSpace final : public AnnotatingModifier<NamedSpace> {
public:
    NamedSpace(AnyView content, Any name) : AnnotatingModifier(std::move(content)), name(std::move(name)) {}
    Any name;

    std::string kindName() const override { return "coordinateSpace"; }
    // As with `Tag::tag`, the pointer is good for as long as this view value lives.
    const Any* coordinateSpaceName() const override { return &name; }
    friend bool operator==(const NamedSpace& a, const NamedSpace& b) {
        return a.name == b.name && a.contentEqual(b);
    }
};

class Trait final : public AnnotatingModifier<Trait> {
public:
    Trait(AnyView content, std::string name, Any value)
        : AnnotatingModifier(std::move(content)), name(std::move(name)), value(std::move(value)) {}
    std::string name;
    Any value;

    std::string kindName() const override { return "trait"; }
    void record(Node&, RenderTraits& traits) const override { traits.set(name, value.description()); }
    // Of the recorded traits, these take part in hit testing.
    HitTesting hitTesting(Node&) const override {
        // The pointer is null when the value holds no bool, and such a trait then has no effect on
        // hit testing. `hidden` counts when true and `allowsHitTesting` when false; the opposite
        // values leave the children hit testable.
        const bool* flag = value.get<bool>();
        if ((name == "hidden" && flag && *flag) || (name == "allowsHitTesting" && flag && !*flag)) {
            return HitTesting::none;
        }
        return name == "contentShape" ? HitTesting::shape : HitTesting::children;
    }
    double zIndex() const override {
        // The value must be held as a double. Other names, and a `zIndex` stored as another type,
        // give 0.
        const double* z = name == "zIndex" ? value.get<double>() : nullptr;
        return z ? *z : 0;
    }
    friend bool operator==(const Trait& a, const Trait& b) {
        return a.name == b.name && a.value == b.value && a.contentEqual(b);
    }
};

// Puts an animation on the current transaction when the watched value differs from the one seen at
// the previous update.
class AnimationModifier final : public AnnotatingModifier<AnimationModifier> {
public:
    AnimationModifier(AnyView content, std::optional<Animation> animation, Any value)
        : AnnotatingModifier(std::move(content)), animation(std::move(animation)), value(std::move(value)) {}
    std::optional<Animation> animation;
    Any value;

    struct Storage {
        // Empty until the first update, which therefore never sets an animation.
        std::optional<Any> last;
    };
    std::string kindName() const override { return "animation"; }
    void update(ViewContext& context) const override {
        auto& s = context.node().storage<Storage>();
        // This runs before the content is added, so the content is updated with the new animation
        // in place. An empty `animation` is assigned as well, which takes away one the transaction
        // already carried.
        if (s.last && !(*s.last == value) && !context.transaction().disablesAnimations) {
            context.transaction().animation = animation;
        }
        // Stored even when animations are disabled, so a change skipped for that reason isn't
        // animated at a later update.
        s.last = value;
        addModifiedContent(context, content);
    }
};

} // namespace

AnyView AnyView::frame(std::optional<Float> width, std::optional<Float> height, Alignment alignment) const {
    return makeView<FixedFrame>(*this, width, height, alignment);
}
AnyView AnyView::frame(FrameBounds bounds) const {
    return makeView<FlexibleFrame>(*this, bounds);
}
AnyView AnyView::fixedSize(bool horizontal, bool vertical) const {
    return makeView<FixedSize>(*this, horizontal, vertical);
}
AnyView AnyView::padding(Float length) const {
    return padding(EdgeInsets{length, length, length, length});
}
AnyView AnyView::padding(EdgeInsets insets) const {
    return makeView<Padding>(*this, insets);
}
AnyView AnyView::safeAreaInset(Edge edge, AnyView content, Float spacing) const {
    return makeView<SafeAreaInset>(*this, edge, std::move(content), spacing);
}
AnyView AnyView::ignoresSafeArea() const {
    return makeView<IgnoresSafeArea>(*this);
}
// The last argument picks the side: true puts the decoration behind the content, and `overlay`
// passes false.
AnyView AnyView::background(AnyView content, Alignment alignment) const {
    return makeView<Decoration>(*this, std::move(content), alignment, true);
}
AnyView AnyView::overlay(AnyView content, Alignment alignment) const {
    return makeView<Decoration>(*this, std::move(content), alignment, false);
}
AnyView AnyView::offset(Float x, Float y) const {
    return makeView<Offset>(*this, x, y);
}
AnyView AnyView::layoutPriority(Float priority) const {
    return makeView<LayoutPriority>(*this, priority);
}
// Both overloads reduce to the guide's key, so one modifier serves horizontal and vertical guides.
AnyView AnyView::alignmentGuide(HorizontalAlignment guide,
                                std::function<Float(const ViewDimensions&)> value) const {
    return makeView<AlignmentGuide>(*this, guide.key, std::move(value));
}
AnyView AnyView::alignmentGuide(VerticalAlignment guide,
                                std::function<Float(const ViewDimensions&)> value) const {
    return makeView<AlignmentGuide>(*this, guide.key, std::move(value));
}
AnyView AnyView::id(Any id) const {
    return makeView<IDView>(*this, std::move(id));
}
AnyView AnyView::tag(Any tag) const {
    return makeView<Tag>(*this, std::move(tag));
}
AnyView AnyView::coordinateSpace(Any name) const {
    return makeView<NamedSpace>(*this, std::move(name));
}
AnyView AnyView::trait(std::string name, Any value) const {
    return makeView<Trait>(*this, std::move(name), std::move(value));
}
AnyView AnyView::animation(std::optional<Animation> animation, Any value) const {
    return makeView<AnimationModifier>(*this, std::move(animation), std::move(value));
}
AnyView AnyView::controlSize(std::string size) const {
    // The size goes out twice: through the environment for the views inside to read, and as a
    // recorded trait on the result.
    return environment<ControlSizeKey>(size).trait("controlSize", size);
}
AnyView AnyView::lineLimit(std::optional<int> lines) const {
    return environment<LineLimitKey>(lines);
}
AnyView AnyView::disabled(bool disabled) const {
    // Can turn views off but not back on: inside a disabled parent, `disabled(false)` computes
    // false && true and the views stay disabled.
    return transformEnvironment<IsEnabledKey>([disabled](bool& enabled) { enabled = enabled && !disabled; });
}

} // namespace platform::ui::declarative
