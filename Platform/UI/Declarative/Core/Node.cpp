/*
 * Runs the layout and reading side of a retained tree of view nodes, asking each node's view
 * description for what depends on the kind of view. A parent places a child with a position or a
 * frame; the child measures itself, stores the frame in the host's space and hands it to its
 * description, which places the next level. Measured sizes, layout traits and the last placement
 * are kept in the node and reused until invalidation clears them from the changed node up to the
 * root. Snapshots, tag lookup and primary actions walk the same tree depth first.
 */
#include "Platform/UI/Declarative/Core/Node.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Views/View.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace platform::ui::declarative {

// The owner is held weakly, so a state slot may outlive its node; a node that still exists but has
// left the tree is skipped too.
void detail::invalidateOwner(const std::weak_ptr<Node>& owner) {
    if (auto node = owner.lock(); node && node->isMounted()) {
        node->setNeedsEvaluation();
    }
}

void RenderTraits::set(const std::string& name, std::string value) {
    for (auto& [key, existing] : values) {
        if (key == name) {
            // The replaced value keeps its old position, so the printed order is that in which
            // names were first set.
            existing = std::move(value);
            return;
        }
    }
    values.emplace_back(name, std::move(value));
}

const std::string* RenderTraits::find(const std::string& name) const {
    for (const auto& [key, value] : values) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

namespace {
std::string number(Float value) {
    std::ostringstream out;
    // Default stream formatting keeps six significant digits: 10.0 prints as "10" and 1234567 as
    // "1.23457e+06", so frames that differ by less than that print alike.
    out << value;
    return out.str();
}

void dumpInto(const RenderSnapshot& snapshot, int level, std::string& out) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
    out += snapshot.kind;
    if (snapshot.id) {
        out += " #" + *snapshot.id;
    }
    const Rect& f = snapshot.frame;
    out += " (" + number(f.minX()) + ", " + number(f.minY()) + ", " + number(f.width()) + ", " +
           number(f.height()) + ")";
    for (const auto& [name, value] : snapshot.traits.values) {
        out += " " + name + "=" + value;
    }
    out += "\n";
    for (const auto& child : snapshot.children) {
        dumpInto(child, level + 1, out);
    }
}
} // namespace

std::string RenderSnapshot::dump() const {
    std::string out;
    dumpInto(*this, 0, out);
    return out;
}

// The depth is fixed here from the parent, 0 for a root, and `orderKey` sizes its result by it.
Node::Node(ViewGraph& graph, Node* parent, int role, ChildEntry entry)
    : graph_(graph), parent_(parent), role_(role), depth_(parent ? parent->depth_ + 1 : 0),
      path_(std::move(entry.path)), explicitID_(std::move(entry.explicitID)), view_(std::move(entry.view)) {}

Node::~Node() = default;

std::vector<Node*> Node::children(int role) const {
    std::vector<Node*> result;
    for (const auto& child : children_) {
        if (child->role_ == role) {
            result.push_back(child.get());
        }
    }
    return result;
}

void Node::setNeedsEvaluation() {
    preconditionMainThread();
    // While the flag is up, the transaction of the first request stays: a second change before the
    // evaluation doesn't replace it.
    if (!needsEvaluation_) {
        needsEvaluation_ = true;
        transaction_ = currentTransaction();
    }
    graph_.markNeedsEvaluation(*this);
}

GeometryProxy Node::geometry() const {
    std::vector<std::pair<Any, Point>> named;
    // The walk starts at the node itself, so a view can resolve its own name, and goes outward, so
    // the inner of two equal names is found first.
    for (const Node* node = this; node; node = node->parent_) {
        if (const Any* name = node->view_.description().coordinateSpaceName()) {
            named.emplace_back(*name, node->frame_.origin);
        }
    }
    return GeometryProxy(frame_, safeAreaInsets_, std::move(named));
}

void Node::placeAt(Rect frame, ProposedViewSize proposal) {
    frame.size.width = std::max<Float>(frame.size.width, 0);
    frame.size.height = std::max<Float>(frame.size.height, 0);
    EdgeInsets insets = safeAreaInsets_;
    if (parent_) {
        // The part of the parent's unsafe margins that this frame still reaches into.
        const Rect p = parent_->frame_;
        const EdgeInsets s = parent_->safeAreaInsets_;
        // With a top inset of 20, a frame starting 5 below the parent's top keeps 15, one starting
        // 30 below keeps 0, and one reaching 10 above it gets 30. A root skips this and keeps the
        // insets it was given.
        insets = {std::max<Float>(0, s.top - (frame.minY() - p.minY())),
                  std::max<Float>(0, s.left - (frame.minX() - p.minX())),
                  std::max<Float>(0, s.bottom - (p.maxY() - frame.maxY())),
                  std::max<Float>(0, s.right - (p.maxX() - frame.maxX()))};
    }
    // An unchanged subtree given the same size, proposal and safe area places its children as it
    // did, only moved with it: a scroll step moves thousands of rows without laying them out.
    if (placed_ && frame.size == placedFrame_.size && proposal == proposal_ && insets == placedInsets_) {
        // Measured from the frame the node was given, not from `frame_`, which its kind may have
        // enlarged during placement; otherwise that enlargement would count as a move.
        const Point delta{frame.minX() - placedFrame_.minX(), frame.minY() - placedFrame_.minY()};
        if (delta.x != 0 || delta.y != 0) {
            translate(delta);
        }
        return;
    }
    const Rect oldFrame = frame_;
    const EdgeInsets oldInsets = safeAreaInsets_;
    // Stored before the children are placed, because their own `placeAt` reads this frame and
    // these insets to work out theirs.
    frame_ = frame;
    placedFrame_ = frame;
    proposal_ = proposal;
    safeAreaInsets_ = insets;
    placedInsets_ = insets;
    view_.description().placeChildren(*this, frame, proposal);
    placed_ = true;
    // Compared only after the children are placed, since the description may have changed `frame_`
    // meanwhile.
    if (frame_ != oldFrame || safeAreaInsets_ != oldInsets) {
        geometryStamp_ = graph_.layoutPass();
    }
}

// A node's geometry also depends on its ancestors' named origins, so the newest stamp on the way
// to the root counts.
std::uint64_t Node::effectiveGeometryStamp() const {
    std::uint64_t stamp = 0;
    for (const Node* node = this; node; node = node->parent_) {
        stamp = std::max(stamp, node->geometryStamp_);
    }
    return stamp;
}

// Frames are in the host's space, so a move must reach the whole subtree. Nothing is measured
// again; both frames shift together, which keeps the difference between the given and the final
// one.
void Node::translate(Point delta) {
    frame_.origin = {frame_.origin.x + delta.x, frame_.origin.y + delta.y};
    placedFrame_.origin = {placedFrame_.origin.x + delta.x, placedFrame_.origin.y + delta.y};
    geometryStamp_ = graph_.layoutPass();
    view_.description().placementDidMove(*this);
    for (const auto& child : children_) {
        child->translate(delta);
    }
}

PlatformContainer Node::platformContainer() const {
    // Starts at the parent: a node that provides a container still puts its own platform view into
    // an outer one.
    for (Node* node = parent_; node; node = node->parent_) {
        if (auto container = node->view_.description().platformContainer(*node)) {
            return *std::move(container);
        }
    }
    return {graph_.hostView(), {}};
}

void Node::mountPlatformView(const std::shared_ptr<ui::View>& view) const {
    auto container = platformContainer().view;
    // Without a host the container can be null, and the view then stays unmounted.
    if (container && view->superview() != container) {
        container->addSubview(view);
    }
}

void Node::placePlatformView(ui::View& view) const {
    const Point origin = platformContainer().origin;
    // A node at (120, 340) in a container whose origin is (100, 300) gets a view at (20, 40).
    view.setFrame(frame_.offsetBy(-origin.x, -origin.y));
}

LayoutSubviews Node::subviews(int role) {
    LayoutSubviews result;
    result.reserve(children_.size());
    for (const auto& child : children_) {
        if (child->role_ == role) {
            result.emplace_back(*child);
        }
    }
    return result;
}

Size Node::sizeThatFits(ProposedViewSize proposal) {
    // Lookup and storage both use the sanitized proposal, as `place` does when it hands one to
    // `placeAt`.
    proposal = sanitized(proposal);
    for (std::size_t i = 0; i < measuredCount_; ++i) {
        if (measured_[i].first == proposal) {
            return measured_[i].second;
        }
    }
    Size size = view_.description().sizeThatFits(*this, proposal);
    size.width = std::max<Float>(size.width, 0);
    size.height = std::max<Float>(size.height, 0);
    // The slots form a ring: a fifth distinct proposal overwrites slot 0, while the count stays at
    // 4.
    measured_[measuredNext_] = {proposal, size};
    measuredNext_ = static_cast<std::uint8_t>((measuredNext_ + 1) % measuredCapacity);
    measuredCount_ = static_cast<std::uint8_t>(std::min<std::size_t>(measuredCount_ + 1, measuredCapacity));
    return size;
}

ViewDimensions Node::dimensions(ProposedViewSize proposal) {
    if (!layoutTraitsValid_) {
        computeLayoutTraits();
    }
    return ViewDimensions(sizeThatFits(proposal), guides_);
}

const std::shared_ptr<const std::vector<ViewDimensions::Override>>& Node::guideOverrides() {
    if (!layoutTraitsValid_) {
        computeLayoutTraits();
    }
    return guides_;
}

// One flag covers both values, so they are always worked out together, whichever is asked for
// first.
void Node::computeLayoutTraits() {
    priority_ = view_.description().layoutPriority(*this);
    guides_ = view_.description().guideOverrides(*this);
    layoutTraitsValid_ = true;
}

// An ancestor's size and placement may rest on this node, so the walk goes up to the root.
// Descendants keep their results. Zeroing the count is enough to forget the measurements.
void Node::invalidateLayout() {
    for (Node* node = this; node; node = node->parent_) {
        node->layoutTraitsValid_ = false;
        node->placed_ = false;
        node->measuredCount_ = 0;
        node->measuredNext_ = 0;
    }
}

Float Node::priority() {
    if (!layoutTraitsValid_) {
        computeLayoutTraits();
    }
    return priority_;
}
// Asked of the description at each call; `layoutTraitsValid_` doesn't cover it.
ViewSpacing Node::spacing() {
    return view_.description().spacing(*this);
}
const Any* Node::layoutValue(std::type_index key) {
    return view_.description().layoutValue(*this, key);
}

void Node::place(Point position, UnitPoint anchor, ProposedViewSize proposal) {
    const Size size = sizeThatFits(proposal);
    // `position` is where the anchor point lands: a 40 by 20 child centred at (100, 50) with
    // anchor (0.5, 0.5) gets its origin at (80, 40).
    placeAt({{position.x - anchor.x * size.width, position.y - anchor.y * size.height}, size},
            sanitized(proposal));
}

std::vector<std::size_t> Node::orderKey() const {
    std::vector<std::size_t> key(depth_);
    const Node* node = this;
    // Filled from the back while climbing: the third child of the root's first child gets {0, 2},
    // and the root an empty key.
    for (std::size_t i = depth_; i > 0; --i, node = node->parent_) {
        key[i - 1] = node->indexInParent_;
    }
    return key;
}

bool Node::precedes(const Node& other) const {
    // Lexicographic order puts an ancestor, whose key is a prefix, before its descendants; a node
    // doesn't precede itself.
    return orderKey() < other.orderKey();
}

// Preorder search: a match deep inside the first child wins over the second child itself.
Node* Node::find(const Any& tag) {
    if (const Any* mine = view_.description().tag(); mine && *mine == tag) {
        return this;
    }
    for (const auto& child : children_) {
        if (Node* found = child->find(tag)) {
            return found;
        }
    }
    return nullptr;
}

RenderSnapshot Node::snapshot() const {
    auto& self = const_cast<Node&>(*this);
    RenderSnapshot snapshot{view_.description().kindName(),
                            explicitID_ ? std::optional(explicitID_->description()) : std::nullopt,
                            frame_,
                            {},
                            {}};
    view_.description().record(self, snapshot.traits);
    for (const auto& child : children_) {
        RenderSnapshot childSnapshot = child->snapshot();
        // A transparent child is replaced by its children, so its kind and frame vanish, and
        // without children its traits and id do too. The recursion has already flattened deeper
        // levels.
        if (child->view_.description().isTransparentInSnapshot()) {
            for (auto& grandchild : childSnapshot.children) {
                for (const auto& [name, value] : childSnapshot.traits.values) {
                    // The outer node's value replaces the grandchild's, whereas for the id below
                    // the inner one wins.
                    grandchild.traits.set(name, value);
                }
                if (!grandchild.id && childSnapshot.id) {
                    grandchild.id = childSnapshot.id;
                }
                snapshot.children.push_back(std::move(grandchild));
            }
        } else {
            snapshot.children.push_back(std::move(childSnapshot));
        }
    }
    return snapshot;
}

// The node is asked before its children, so an outer action takes precedence over those inside it,
// and the walk stops at the first success.
bool Node::performPrimaryAction() {
    if (view_.description().performPrimaryAction(*this)) {
        return true;
    }
    for (const auto& child : children_) {
        if (child->performPrimaryAction()) {
            return true;
        }
    }
    return false;
}

void ViewContext::addContent(const AnyView& view, int role) {
    // The role leads the path, so equal positions under different roles don't share an identity.
    // Repeated calls append.
    for (auto& entry : view.entries(ChildPath{{Any(role)}})) {
        children_.emplace_back(role, std::move(entry));
    }
}

Transaction& ViewContext::transaction() {
    return graph_.evaluationTransaction();
}

// Slots are matched by the order of `state` calls, so each evaluation must make the same calls. If
// the first asks for an int and then a string, and a later one skips the int, slot 0 is read as a
// string and the process ends here. Swapping two slots of one type isn't detected.
void ViewContext::failSlotMismatch(std::size_t index) {
    std::fprintf(stderr, "view state slot %zu read with another type than it was made with\n", index);
    std::abort();
}

} // namespace platform::ui::declarative
