#pragma once

#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/Environment.h"
#include "Platform/UI/Declarative/Core/GeometryProxy.h"
#include "Platform/UI/Declarative/Core/State.h"
#include "Platform/UI/Declarative/Core/Transaction.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace platform::ui::declarative {

class ViewGraph;

/// The traits a snapshot records for a node: names and printed values, in the order they were set.
struct RenderTraits {
    std::vector<std::pair<std::string, std::string>> values;

    /// Sets `name`, replacing an earlier value (an inner modifier's value yields to an outer one).
    void set(const std::string& name, std::string value);
    const std::string* find(const std::string& name) const;
};

/// A plain picture of a node and its subtree: kind, explicit id, frame in the host's space, the
/// traits it records, its children in tree order.
struct RenderSnapshot {
    std::string kind;
    std::optional<std::string> id;
    Rect frame;
    RenderTraits traits;
    std::vector<RenderSnapshot> children;

    /// One line a node, indented two spaces a level: `kind #id (x, y, w, h) name=value ...`.
    std::string dump() const;
};

/// The retained node of a view. Its identity is its parent, its path among the parent's children
/// (positions, row ids, branches, explicit ids) and its kind; it lasts while a re-evaluated parent
/// states a child with the same identity, and keeps the view's state slots, its environment reads,
/// its layout results and whatever its kind keeps between evaluations (`storage`).
///
/// Main thread only. Owned by its parent (the root by the graph).
class Node final : public LayoutSubviewProxy, public std::enable_shared_from_this<Node> {
public:
    /// Content children are role 0; a kind with secondary content (background, overlay, an inset)
    /// gives it another role.
    enum Role : int { content = 0, background = 1, overlay = 2, inset = 3 };

    Node(ViewGraph& graph, Node* parent, int role, ChildEntry entry);
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    ViewGraph& graph() const { return graph_; }
    Node* parent() const { return parent_; }
    const AnyView& view() const { return view_; }
    const ChildPath& path() const { return path_; }
    const std::optional<Any>& explicitID() const { return explicitID_; }
    int role() const { return role_; }
    const std::vector<std::shared_ptr<Node>>& children() const { return children_; }
    /// The children of one role, in order.
    std::vector<Node*> children(int role) const;
    std::size_t depth() const { return depth_; }
    /// True from mounting until the node leaves the tree.
    bool isMounted() const { return mounted_; }

    // MARK: Evaluation

    const EnvironmentValues& environment() const { return environment_; }
    const EnvironmentValues& childEnvironment() const { return childEnvironment_; }
    /// Marks the node for evaluation in the next update cycle and schedules that cycle.
    void setNeedsEvaluation();
    bool needsEvaluation() const { return needsEvaluation_; }
    /// How many times the node's view has been evaluated.
    std::size_t evaluationCount() const { return evaluationCount_; }
    /// The transaction of the node's last evaluation.
    const Transaction& transaction() const { return transaction_; }

    /// What the node's kind keeps between evaluations: made on first use, typed by `T`.
    template <typename T>
    T& storage() {
        if (!storage_ || storageType_ != typeid(T)) {
            storage_ = std::make_shared<T>();
            storageType_ = typeid(T);
        }
        return *static_cast<T*>(storage_.get());
    }

    /// The same storage, shared: for actions that outlive the node (dismantling what it hosted).
    template <typename T>
    std::shared_ptr<T> sharedStorage() {
        storage<T>();
        return std::static_pointer_cast<T>(storage_);
    }

    // MARK: Layout

    /// The frame of the last layout, in the host's space.
    Rect frame() const { return frame_; }
    ProposedViewSize proposal() const { return proposal_; }
    /// How far into the host's unsafe margins the frame reaches.
    EdgeInsets safeAreaInsets() const { return safeAreaInsets_; }
    void setSafeAreaInsets(EdgeInsets insets) { safeAreaInsets_ = insets; }
    /// Changes the frame while placing the children: for kinds whose frame reaches past the one
    /// their container gave (ignoring the safe area).
    void setFrameDuringPlacement(Rect frame) { frame_ = frame; }
    GeometryProxy geometry() const;
    /// Sets the node's frame and places its children.
    void placeAt(Rect frame, ProposedViewSize proposal);
    /// Handles on the children of `role`, for a layout.
    LayoutSubviews subviews(int role = content);

    // MARK: Platform views

    /// Where the node's platform view goes: the container of the nearest ancestor that has one (a
    /// scroll view's document view), else the host view (none without a host).
    PlatformContainer platformContainer() const;
    /// Adds `view` to the node's platform container unless it is there already.
    void mountPlatformView(const std::shared_ptr<ui::View>& view) const;
    /// Sets `view`'s frame to the node's, in its container's space.
    void placePlatformView(ui::View& view) const;

    Size sizeThatFits(ProposedViewSize proposal) override;
    ViewDimensions dimensions(ProposedViewSize proposal) override;
    Float priority() override;
    /// The alignment-guide overrides the node's view carries (outermost last), or null.
    const std::shared_ptr<const std::vector<ViewDimensions::Override>>& guideOverrides();
    ViewSpacing spacing() override;
    const Any* layoutValue(std::type_index key) override;
    void place(Point position, UnitPoint anchor, ProposedViewSize proposal) override;

    // MARK: Reading

    /// Whether this node comes before `other` in tree order (depth first, children in order).
    bool precedes(const Node& other) const;
    /// The nearest node of the subtree (itself included) carrying `tag`, in tree order.
    Node* find(const Any& tag);
    RenderSnapshot snapshot() const;
    /// Runs the primary action of the first node of the subtree that has one; false when none has.
    bool performPrimaryAction();

    /// The node's position in tree order: its index in each ancestor's children, from the root.
    std::vector<std::size_t> orderKey() const;

private:
    friend class ViewGraph;
    friend class ViewContext;

    ViewGraph& graph_;
    Node* parent_;
    int role_;
    std::size_t depth_;
    std::size_t indexInParent_ = 0;
    ChildPath path_;
    std::optional<Any> explicitID_;
    AnyView view_;
    std::vector<std::shared_ptr<Node>> children_;
    bool mounted_ = true;
    bool needsEvaluation_ = true;
    std::size_t evaluationCount_ = 0;
    Transaction transaction_;

    EnvironmentValues environment_;
    EnvironmentValues childEnvironment_;
    std::vector<EnvironmentRead> reads_;
    std::vector<std::shared_ptr<detail::StateSlotBase>> slots_;
    std::size_t nextSlot_ = 0;
    std::shared_ptr<void> storage_;
    std::type_index storageType_ = typeid(void);

    Rect frame_;
    ProposedViewSize proposal_;
    EdgeInsets safeAreaInsets_;
    // Sizes measured by proposal: a stack asks each child up to three times a pass (its least, its
    // most, its share), and an unchanged subtree answers the same in the next pass. Kept in the
    // node, the oldest replaced first, and forgotten when the subtree is evaluated.
    static constexpr std::size_t measuredCapacity = 4;
    std::pair<ProposedViewSize, Size> measured_[measuredCapacity];
    std::uint8_t measuredCount_ = 0;
    std::uint8_t measuredNext_ = 0;
    // A node's sizes, layout priority and guide overrides depend only on its subtree's evaluations:
    // they are worked out once and kept until an evaluation in the subtree changes them (which
    // forgets them for the node and its ancestors).
    void computeLayoutTraits();
    void invalidateLayout();
    bool layoutTraitsValid_ = false;
    // Whether the subtree's placement still holds for the frame it was given (`placedFrame_`, before
    // a kind changed it), the proposal and the safe area it was placed with: cleared with the
    // measurements, and when the environment reaches the node changed.
    bool placed_ = false;
    Rect placedFrame_;
    EdgeInsets placedInsets_;
    // Shifts the subtree's frames by `delta`, for a subtree placed before at another origin.
    void translate(Point delta);
    // The layout pass in which the node's frame or safe area last changed, or for which it was
    // evaluated (a new description may measure its geometry differently). A geometry observer whose
    // node and ancestors carry no stamp after its last run would see what it saw then.
    std::uint64_t geometryStamp_ = 0;
    std::uint64_t effectiveGeometryStamp() const;
    Float priority_ = 0;
    std::shared_ptr<const std::vector<ViewDimensions::Override>> guides_;
};

/// What a view's evaluation sees: its node, state slots, environment (reads are remembered, so that
/// the node is evaluated again only when a value it read changes), and where its children go.
class ViewContext {
public:
    ViewContext(Node& node, ViewGraph& graph) : node_(node), graph_(graph) {}

    Node& node() const { return node_; }
    ViewGraph& graph() const { return graph_; }

    /// The value of `K`; the read is remembered.
    template <EnvironmentKey K>
    const typename K::Value& environment() {
        const void* stored = node_.environment_.find(typeid(K));
        node_.reads_.push_back({typeid(K), stored, &detail::environmentDefault<K>(),
                                &detail::environmentValuesEqual<K>, node_.environment_});
        return node_.environment_.template get<K>();
    }
    /// The whole environment, without remembering a read.
    const EnvironmentValues& environmentValues() const { return node_.environment_; }

    /// The next state slot, made with `initial` on the node's first evaluation.
    template <typename T>
    State<T> state(T initial) {
        const std::size_t index = node_.nextSlot_++;
        if (index == node_.slots_.size()) {
            auto slot = std::make_shared<detail::StateSlot<T>>(std::move(initial));
            slot->owner = node_.weak_from_this();
            node_.slots_.push_back(slot);
            return State<T>(std::move(slot));
        }
        auto slot = std::dynamic_pointer_cast<detail::StateSlot<T>>(node_.slots_[index]);
        if (!slot) {
            failSlotMismatch(index);
        }
        return State<T>(std::move(slot));
    }

    /// Adds the children `view` hands on (one, several, or none) under `role`.
    void addContent(const AnyView& view, int role = Node::content);
    const std::vector<std::pair<int, ChildEntry>>& children() const { return children_; }

    /// The transaction the evaluation runs under; a kind may change it for its subtree.
    Transaction& transaction();

private:
    friend class ViewGraph;
    [[noreturn]] static void failSlotMismatch(std::size_t index);

    Node& node_;
    ViewGraph& graph_;
    std::vector<std::pair<int, ChildEntry>> children_;
};

} // namespace platform::ui::declarative
