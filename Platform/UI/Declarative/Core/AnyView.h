#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Any.h"
#include "Platform/UI/Declarative/Core/Environment.h"
#include "Platform/UI/Declarative/Core/GeometryProxy.h"
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Layout/Layout.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace platform::ui {
class View;
}

namespace platform::ui::declarative {

class AnyView;
class Node;
class ViewContext;
struct Animation;
struct ChildEntry;
struct RenderTraits;

/// Where a child sits among the children of its parent node: the positions, row ids, branches and
/// explicit ids met on the way from the parent's content to the child. Part of a node's identity.
struct ChildPath {
    std::vector<Any> components;

    ChildPath appending(Any component) const {
        ChildPath copy = *this;
        copy.components.push_back(std::move(component));
        return copy;
    }
    std::size_t hashValue() const;
    std::string description() const;
    friend bool operator==(const ChildPath&, const ChildPath&) = default;
};

/// A branch of a two-way choice in a path: the branches of one choice never share a node.
struct BranchMark {
    bool first;
    std::size_t hashValue() const { return first ? 1 : 2; }
    std::string description() const { return first ? "first" : "second"; }
    friend bool operator==(BranchMark, BranchMark) = default;
};

/// An explicit id in a path (`id(_:)` or a row of `ForEach`).
struct ExplicitMark {
    Any id;
    std::size_t hashValue() const { return id.hashValue(); }
    std::string description() const { return "#" + id.description(); }
    friend bool operator==(const ExplicitMark&, const ExplicitMark&) = default;
};

/// A platform view that holds the platform views of a subtree (representables, scroll views), and
/// where its origin lies in the host's space: a subtree's platform view is placed at its node's frame
/// less that origin.
struct PlatformContainer {
    std::shared_ptr<ui::View> view;
    Point origin;
};

/// What a kind of view is and does. Descriptions are immutable and shared: a view is re-described
/// on every evaluation of its parent, and the node that stands for it keeps what must last.
///
/// The defaults suit a view with one content: it is sized and placed as its content (several
/// content views stand in an implicit vertical stack), and its layout traits are its content's.
class ViewDescription {
public:
    virtual ~ViewDescription() = default;

    /// The name dumps and snapshots show ("VStack", "Text", "padding", ...).
    virtual std::string kindName() const = 0;
    /// Part of a node's identity: another kind at the same place is a new node.
    virtual std::type_index kind() const = 0;
    /// Equal descriptions under an unchanged environment need no evaluation. Descriptions that hold
    /// closures are never equal.
    virtual bool isEqual(const ViewDescription& other) const = 0;

    /// What this view adds to a list of children: itself, or (for lists: groups, `ForEach`,
    /// conditions, multi-view roots) its elements, each under its own path.
    virtual void appendEntries(const AnyView& self, const ChildPath& path,
                               std::vector<ChildEntry>& out) const;

    /// The environment the node's children get; by default the node's own.
    virtual EnvironmentValues childEnvironment(Node& node, const EnvironmentValues& inherited) const;
    /// Evaluates the view: reads state and environment and states its children through `context`.
    virtual void update(ViewContext& context) const;

    virtual Size sizeThatFits(Node& node, ProposedViewSize proposal) const;
    /// Places the node's children; `frame` is the node's own, in the host's space. A placement
    /// depends only on the frame's size, the proposal, the safe area and the subtree: an unchanged
    /// subtree that only moves is shifted as a whole instead (see `placementDidMove`).
    virtual void placeChildren(Node& node, Rect frame, ProposedViewSize proposal) const;
    /// Called when the node and its subtree were shifted rather than placed anew; its frame
    /// (`node.frame()`) is already the moved one.
    virtual void placementDidMove(Node& node) const { (void)node; }
    /// The container of the platform views of the node's descendants; none for a kind that leaves
    /// them to its ancestor's (the host view at the root).
    virtual std::optional<PlatformContainer> platformContainer(Node& node) const;
    virtual ViewSpacing spacing(Node& node) const;
    virtual Float layoutPriority(Node& node) const;
    virtual const Any* layoutValue(Node& node, std::type_index key) const;
    virtual std::shared_ptr<const std::vector<ViewDimensions::Override>> guideOverrides(Node& node) const;

    /// The traits a snapshot records for this view.
    virtual void record(Node& node, RenderTraits& traits) const;
    /// Called once when the node leaves the tree (its children left before it), in removal order.
    virtual void unmount(Node& node) const;
    /// Whether a click on the view runs its primary action (a button): it then acts as the
    /// innermost plain tap gesture.
    virtual bool isClickable() const { return false; }
    /// Runs a button's action; false for views without one.
    virtual bool performPrimaryAction(Node& node) const;
    /// The tag a test or selection finds the node by, or null.
    virtual const Any* tag() const { return nullptr; }
    /// The name of the coordinate space the view opens, or null.
    virtual const Any* coordinateSpaceName() const { return nullptr; }
    /// How the view takes pointer hits: through its children only, itself (a leaf that shows
    /// something), its whole frame and its children (a content shape), or not at all with its
    /// subtree (hidden, hit testing off).
    enum class HitTesting { children, self, shape, none };
    virtual HitTesting hitTesting(Node& node) const {
        (void)node;
        return HitTesting::children;
    }
    /// The view's order in front of its siblings (a higher one is in front; equal ones in order).
    virtual double zIndex() const { return 0; }
    /// A modifier that only reshapes or annotates its content shows in snapshots as its content,
    /// with its traits added to each child's.
    virtual bool isTransparentInSnapshot() const { return false; }
};

/// A view: an immutable, shared description, type-erased. Modifiers wrap it in a new view; the
/// empty view shows nothing and takes no room in a container.
class AnyView {
public:
    /// The empty view.
    AnyView();
    explicit AnyView(std::shared_ptr<const ViewDescription> description)
        : description_(std::move(description)) {}
    /// A custom view: any value with `AnyView body(ViewContext&) const` (see CustomView.h).
    template <typename V>
    requires requires(const V& v, ViewContext& c) {
        { v.body(c) } -> std::convertible_to<AnyView>;
    }
    AnyView(V value); // NOLINT: a custom view converts to a view as the framework's views do

    const ViewDescription& description() const { return *description_; }
    const std::shared_ptr<const ViewDescription>& shared() const { return description_; }
    bool isEqual(const AnyView& other) const {
        return description_ == other.description_ || description_->isEqual(*other.description_);
    }
    /// The children this view hands to a container, each under `path` extended by its place.
    std::vector<ChildEntry> entries(const ChildPath& path = {}) const;

    // MARK: Layout modifiers (Modifiers/LayoutModifiers.cpp)

    /// A fixed frame: each given length replaces the proposal and is the frame's length (negative
    /// counts as 0); the content is placed inside by `alignment`.
    AnyView frame(std::optional<Float> width, std::optional<Float> height,
                  Alignment alignment = Alignment::center()) const;
    struct FrameBounds {
        std::optional<Float> minWidth, idealWidth, maxWidth, minHeight, idealHeight, maxHeight;
        Alignment alignment = Alignment::center();
    };
    /// A flexible frame: the proposal clamped to the bounds goes to the content; the frame is the
    /// content's size clamped to them, and grows to a larger proposal up to a given maximum.
    AnyView frame(FrameBounds bounds) const;
    /// Proposes nothing in the fixed dimensions, so that the content takes its ideal size there.
    AnyView fixedSize(bool horizontal = true, bool vertical = true) const;
    AnyView padding(Float length = 16) const;
    AnyView padding(EdgeInsets insets) const;
    /// Places `content` along `edge` outside this view's safe area, which shrinks by its size.
    AnyView safeAreaInset(Edge edge, AnyView content, Float spacing = 0) const;
    /// Extends the frame into the host's safe-area insets on the edges it touches.
    AnyView ignoresSafeArea() const;
    AnyView background(AnyView content, Alignment alignment = Alignment::center()) const;
    AnyView overlay(AnyView content, Alignment alignment = Alignment::center()) const;
    /// Moves the content without moving the frame the container sees.
    AnyView offset(Float x, Float y) const;
    AnyView layoutPriority(Float priority) const;
    AnyView alignmentGuide(HorizontalAlignment guide,
                           std::function<Float(const ViewDimensions&)> value) const;
    AnyView alignmentGuide(VerticalAlignment guide, std::function<Float(const ViewDimensions&)> value) const;
    template <LayoutValueKey K>
    AnyView layoutValue(typename K::Value value) const;

    // MARK: Identity and spaces (Modifiers/LayoutModifiers.cpp)

    /// A new id is a new node: the content's state starts afresh.
    AnyView id(Any id) const;
    /// A tag that tests and selections find the node by.
    AnyView tag(Any tag) const;
    AnyView coordinateSpace(Any name) const;

    // MARK: Environment and preferences (Core/Preferences.h, Core/ViewContext.h)

    template <typename K>
    AnyView environment(typename K::Value value) const;
    template <typename K>
    AnyView transformEnvironment(std::function<void(typename K::Value&)> transform) const;
    template <typename K>
    AnyView preference(typename K::Value value) const;
    template <typename K>
    AnyView onPreferenceChange(std::function<void(const typename K::Value&)> action) const;
    /// Sets `K` to `transform` of an anchor of this view's bounds, read after each layout.
    template <typename K>
    AnyView anchorPreference(std::function<typename K::Value(Anchor<Rect>)> transform) const;

    // MARK: Lifecycle and observers (Modifiers/Lifecycle.h)

    AnyView onAppear(std::function<void()> action) const;
    AnyView onDisappear(std::function<void()> action) const;
    /// Calls `action(old, new)` in the update cycle after an evaluation saw `value` change (and
    /// after the first one when `initial`).
    template <typename T>
    AnyView onChange(T value, std::function<void(const T&, const T&)> action, bool initial = false) const;
    /// Calls `action` with `transform(geometry)` after each layout that changes it, and once first.
    template <typename T>
    AnyView onGeometryChange(std::function<T(const GeometryProxy&)> transform,
                             std::function<void(const T&)> action) const;
    /// Starts `action` as a task on the main queue when the view appears, cancels it when it
    /// disappears, and replaces it (cancel, start) when `id` changes.
    AnyView task(Any id, std::function<platform::Awaitable<void>()> action) const;
    AnyView task(std::function<platform::Awaitable<void>()> action) const {
        return task(Any(), std::move(action));
    }
    template <typename P>
    AnyView onReceive(P publisher, std::function<void(typename P::Output)> action) const;
    /// Applies a modifier: a value with `AnyView body(AnyView content) const`, called once per
    /// evaluation.
    template <typename M>
    AnyView modifier(M modifier) const;

    // MARK: Recorded traits (Modifiers/Traits.cpp): kept for snapshots, never drawn

    AnyView trait(std::string name, Any value) const;
    AnyView opacity(double value) const { return trait("opacity", value); }
    AnyView foregroundColor(Any color) const { return trait("foregroundColor", std::move(color)); }
    AnyView tint(Any color) const { return trait("tint", std::move(color)); }
    AnyView blendMode(std::string mode) const { return trait("blendMode", std::move(mode)); }
    AnyView shadow(double radius) const { return trait("shadow", radius); }
    AnyView blur(double radius) const { return trait("blur", radius); }
    AnyView transition(std::string transition) const { return trait("transition", std::move(transition)); }
    AnyView style(std::string kind, std::string style) const {
        return trait(std::move(kind), std::move(style));
    }
    AnyView accessibilityLabel(std::string label) const {
        return trait("accessibilityLabel", std::move(label));
    }
    AnyView accessibilityIdentifier(std::string id) const {
        return trait("accessibilityIdentifier", std::move(id));
    }
    AnyView zIndex(double value) const { return trait("zIndex", value); }
    AnyView hidden() const { return trait("hidden", true); }
    AnyView clipped() const { return trait("clipped", true); }
    AnyView contentShape(std::string shape) const { return trait("contentShape", std::move(shape)); }
    AnyView allowsHitTesting(bool enabled) const { return trait("allowsHitTesting", enabled); }
    /// Records `animation` on the nodes an evaluation reaches while `value` differs from the last.
    AnyView animation(std::optional<Animation> animation, Any value) const;
    AnyView controlSize(std::string size) const;
    AnyView lineLimit(std::optional<int> lines) const;
    AnyView disabled(bool disabled) const;

private:
    std::shared_ptr<const ViewDescription> description_;
};

/// One child as a list hands it on: its path, its view and the explicit id it carries.
struct ChildEntry {
    ChildPath path;
    AnyView view;
    std::optional<Any> explicitID;
};

/// The description of a kind `Derived`: its kind is its type, and it compares equal with `==` when
/// `Derived` has one.
template <typename Derived>
class ViewKind : public ViewDescription {
public:
    std::type_index kind() const override { return typeid(Derived); }
    bool isEqual(const ViewDescription& other) const override {
        if constexpr (requires(const Derived& a) {
                          { a == a } -> std::convertible_to<bool>;
                      }) {
            return typeid(other) == typeid(Derived) &&
                   static_cast<const Derived&>(*this) == static_cast<const Derived&>(other);
        } else {
            (void)other;
            return false;
        }
    }
};

/// Makes a view of description `D`.
template <typename D, typename... Args>
AnyView makeView(Args&&... args) {
    return AnyView(std::make_shared<const D>(std::forward<Args>(args)...));
}

} // namespace platform::ui::declarative
