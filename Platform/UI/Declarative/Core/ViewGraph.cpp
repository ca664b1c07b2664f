/*
 * Keeps a tree of nodes in step with their views by repeating passes of evaluation, layout,
 * observers and queued actions until nothing is left to do. Marks and posted actions collect in
 * lists and ask for one cycle on the main queue. In a pass, evaluating a node describes its
 * children anew, and reconciling matches these with the old child nodes, so evaluation recurses
 * down the tree. The layout pass number and the tree version tie the steps together: the first
 * tells which geometry observers are due, the second when the observers need sorting again.
 */
#include "Platform/UI/Declarative/Core/ViewGraph.h"

#include "Platform/UI/Application/MainThread.h"

#include <algorithm>
#include <unordered_map>

namespace platform::ui::declarative {
namespace {

/// The graph's own root: holds the root view's children, proposes them the safe area and centres
/// them in it.
class RootView final : public ViewKind<RootView> {
public:
    explicit RootView(AnyView content) : content(std::move(content)) {}
    AnyView content;

    std::string kindName() const override { return "Root"; }
    void update(ViewContext& context) const override { context.addContent(content); }
    // Centres the content in the safe area. In a 400 by 800 frame with insets of 40 at the top and
    // 20 at the bottom, the safe area is 400 by 740 from y 40, so content of 100 by 100 lands at
    // (150, 360).
    void placeChildren(Node& node, Rect frame, ProposedViewSize) const override {
        const Rect safe = inset(frame, node.safeAreaInsets());
        // Insets larger than the frame would give a negative extent; the content is then proposed
        // 0 instead.
        const ProposedViewSize proposal{std::max<Float>(safe.width(), 0), std::max<Float>(safe.height(), 0)};
        const Size size = ViewDescription::sizeThatFits(node, proposal);
        const Point origin{safe.minX() + (safe.width() - size.width) / 2,
                           safe.minY() + (safe.height() - size.height) / 2};
        ViewDescription::placeChildren(node, {origin, size}, proposal);
    }
    friend bool operator==(const RootView& a, const RootView& b) { return a.content.isEqual(b.content); }
};

// Builds each order key once rather than in every comparison. `nodeOf` must not return null, so
// callers first drop items whose node has gone. The index in the pair breaks ties, which keeps
// items of one node in their given order: keys {0,1}, {0}, {0,1} give items 1, 0, 2.
template <typename Item, typename NodeOf>
void sortInTreeOrder(std::vector<Item>& items, NodeOf nodeOf) {
    std::vector<std::pair<std::vector<std::size_t>, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        keys.emplace_back(nodeOf(items[i])->orderKey(), i);
    }
    std::stable_sort(keys.begin(), keys.end());
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& [key, index] : keys) {
        sorted.push_back(std::move(items[index]));
    }
    items = std::move(sorted);
}

} // namespace

Transaction& currentTransaction() {
    static Transaction transaction;
    return transaction;
}

// `queued_` is indexed by the value of a `Stage`, so its size has to match the number of stages.
// Nothing is evaluated here; marking the root schedules the first cycle.
ViewGraph::ViewGraph(AnyView root, MainQueue& queue, oslog::Logger logger)
    : queue_(queue), logger_(std::move(logger)), queued_(8) {
    preconditionMainThread();
    root_ = std::make_shared<Node>(*this, nullptr, Node::content,
                                   ChildEntry{{}, makeView<RootView>(std::move(root)), std::nullopt});
    markNeedsEvaluation(*root_);
}

// The flag is cleared first because unmounting may post actions and so schedule another cycle; the
// closure of that cycle then finds the flag false or gone and leaves the graph alone.
ViewGraph::~ViewGraph() {
    *alive_ = false;
    if (root_) {
        removeSubtree(*root_);
    }
    // What leaving asks for (cancelling tasks, dismantling platform views) still happens.
    for (Stage stage : {Stage::disappear, Stage::dismantle, Stage::taskCancel}) {
        // These nodes are unmounted by now, so running in tree order would drop all their actions.
        runQueued(stage, false);
    }
}

// The root node stays and only its view changes, so the next evaluation can still match the
// existing children and keep their state.
void ViewGraph::setRootView(AnyView root) {
    root_->view_ = makeView<RootView>(std::move(root));
    root_->setNeedsEvaluation();
}

void ViewGraph::setSize(Size size) {
    if (size != size_) {
        // No node is marked: the cycle this schedules can lay out at the new size without
        // evaluating a view.
        size_ = size;
        setNeedsUpdate();
    }
}

void ViewGraph::setSafeAreaInsets(EdgeInsets insets) {
    if (insets != safeAreaInsets_) {
        safeAreaInsets_ = insets;
        setNeedsUpdate();
    }
}

void ViewGraph::setEnvironment(EnvironmentValues environment) {
    environment_ = std::move(environment);
    root_->setNeedsEvaluation();
}

void ViewGraph::setNeedsUpdate() {
    preconditionMainThread();
    // A running cycle needs no new one for marks and posted actions, since it looks for both at
    // the end of each pass.
    if (scheduled_ || updating_) {
        return;
    }
    scheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    queue_.dispatch([this, alive] {
        // The flag is tested before `scheduled_`, which may be read only while the graph exists.
        // If `update` was called directly in the meantime, `scheduled_` is false and this turn
        // does nothing.
        if (auto flag = alive.lock(); flag && *flag && scheduled_) {
            update();
        }
    });
}

// A node may be listed twice; its first evaluation clears `needsEvaluation_`, and the second entry
// is then passed over.
void ViewGraph::markNeedsEvaluation(Node& node) {
    marked_.push_back(node.weak_from_this());
    setNeedsUpdate();
}

void ViewGraph::update() {
    preconditionMainThread();
    // An action or observer that calls `update` during a cycle returns here instead of nesting a
    // second one.
    if (updating_) {
        return;
    }
    updating_ = true;
    scheduled_ = false;
    ++cycleCount_;
    cycleTransaction_ = currentTransaction();
    std::size_t pass = 0;
    for (;;) {
        ++pass;
        // Step 1: parents first, so that a parent's evaluation settles its children before they
        // would be evaluated on their own.
        std::vector<std::shared_ptr<Node>> nodes;
        // The list is swapped out so that marks made during evaluation collect for the next pass.
        // The strong pointers keep nodes alive even if an earlier evaluation removes them from the
        // tree.
        for (const auto& weak : std::exchange(marked_, {})) {
            if (auto node = weak.lock(); node && node->mounted_ && node->needsEvaluation_) {
                nodes.push_back(std::move(node));
            }
        }
        std::stable_sort(nodes.begin(), nodes.end(),
                         [](const auto& a, const auto& b) { return a->depth_ < b->depth_; });
        for (const auto& node : nodes) {
            // Checked again because a parent earlier in this loop may have changed the answer.
            // With a parent at depth 2 and its child at depth 3 both marked, the parent's
            // evaluation also evaluates or removes the child.
            if (node->mounted_ && node->needsEvaluation_) {
                if (node.get() == root_.get()) {
                    // The root has no parent to pass an environment down, so it takes the graph's
                    // here.
                    node->environment_ = environment_;
                }
                evaluationTransaction_ = node->transaction_;
                evaluate(*node);
            }
        }
        evaluationTransaction_ = {};
        // Steps 2 and 3: frames are set in the host's space as nodes are placed.
        layout();
        runObservers(Stage::geometry);
        runObservers(Stage::preference);
        runQueued(Stage::change, true);
        runQueued(Stage::appear, true);
        runQueued(Stage::disappear, false);
        runQueued(Stage::dismantle, false);
        runQueued(Stage::taskStart, true);
        runQueued(Stage::taskCancel, false);

        // Stale marks, of nodes that have left or were evaluated since, must not cause another
        // pass.
        const bool marked = std::any_of(marked_.begin(), marked_.end(), [](const auto& weak) {
            auto node = weak.lock();
            return node && node->mounted_ && node->needsEvaluation_;
        });
        // An action posted to a stage that has already run in this pass, such as an appear action
        // posted by a disappear action, is still queued here and needs another pass.
        const bool queued =
            std::any_of(queued_.begin(), queued_.end(), [](const auto& q) { return !q.empty(); });
        if (!marked && !queued) {
            break;
        }
        if (pass == maxPasses) {
            logger_.error("update cycle stopped after 16 passes: views still change in every pass");
            break;
        }
    }
    lastCyclePasses_ = pass;
    updating_ = false;
}

void ViewGraph::evaluate(Node& node) {
    const auto description = node.view_.shared(); // the node's view may be replaced meanwhile
    // The description may change the transaction while it updates. Children evaluated below
    // inherit that change; restoring it at the end keeps it from the node's siblings.
    const Transaction saved = evaluationTransaction_;
    // Cleared before the description runs, so that a mark made during the update is not lost.
    node.needsEvaluation_ = false;
    node.invalidateLayout();
    // `layout` raises the pass number before it places anything, hence the 1.
    node.geometryStamp_ = layoutPass_ + 1; // the layout that follows this evaluation
    ++node.evaluationCount_;
    node.transaction_ = evaluationTransaction_;
    // Reads are gathered afresh, and slots are counted from 0 again so that each `state` call
    // finds the slot it had in the last evaluation.
    node.reads_.clear();
    node.nextSlot_ = 0;
    // Must come before `reconcile`, which hands this environment to the children.
    node.childEnvironment_ = description->childEnvironment(node, node.environment_);
    ViewContext context(node, *this);
    description->update(context);
    reconcile(node, std::move(context.children_));
    evaluationTransaction_ = saved;
}

// Keeps an old child for an entry of the same role, path and kind of view, and makes a new node
// otherwise. Keeping the node is what preserves its state when siblings are inserted or reordered.
void ViewGraph::reconcile(Node& node, std::vector<std::pair<int, ChildEntry>> entries) {
    auto old = std::exchange(node.children_, {});
    node.children_.reserve(entries.size());
    std::unordered_multimap<std::size_t, std::size_t> byPath;
    byPath.reserve(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
        byPath.emplace(old[i]->path_.hashValue(), i);
    }
    std::vector<bool> taken(old.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& [role, entry] = entries[i];
        std::shared_ptr<Node> child;
        const auto [first, last] = byPath.equal_range(entry.path.hashValue());
        for (auto it = first; it != last; ++it) {
            const auto& candidate = old[it->second];
            // Equal hashes only narrow the search; the path itself decides. `taken` stops two
            // entries with the same path from sharing one node.
            if (!taken[it->second] && candidate->role_ == role && candidate->path_ == entry.path &&
                candidate->view_.description().kind() == entry.view.description().kind()) {
                taken[it->second] = true;
                child = candidate;
                break;
            }
        }
        if (child) {
            // Removing A from A, B moves B from 1 to 0 and bumps the version. Removing B bumps
            // nothing, as the order of the rest still holds.
            if (child->indexInParent_ != node.children_.size()) {
                ++treeVersion_;
            }
            child->indexInParent_ = node.children_.size();
            child->explicitID_ = std::move(entry.explicitID);
            node.children_.push_back(child);
            // A child with an equal view keeps its old one, but the new environment must still
            // reach it and its descendants.
            if (child->needsEvaluation_ || !child->view_.isEqual(entry.view)) {
                child->view_ = std::move(entry.view);
                child->environment_ = node.childEnvironment_;
                evaluate(*child);
            } else {
                propagateEnvironment(*child, node.childEnvironment_);
            }
        } else {
            child = std::make_shared<Node>(*this, &node, role, std::move(entry));
            ++treeVersion_;
            child->indexInParent_ = node.children_.size();
            child->environment_ = node.childEnvironment_;
            node.children_.push_back(child);
            evaluate(*child);
        }
    }
    // `old` has kept the unmatched nodes alive until now; they are unmounted after the new
    // children have been evaluated.
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (!taken[i]) {
            removeSubtree(*old[i]);
        }
    }
}

// Passes a new environment down without evaluating nodes whose recorded reads still match. An
// identical environment ends the walk for the whole subtree.
void ViewGraph::propagateEnvironment(Node& node, const EnvironmentValues& environment) {
    if (node.environment_.isIdentical(environment)) {
        return;
    }
    node.environment_ = environment;
    node.placed_ = false; // a placement may read the environment without evaluating
    node.geometryStamp_ = layoutPass_ + 1;
    const bool changed = std::any_of(node.reads_.begin(), node.reads_.end(),
                                     [&](const EnvironmentRead& read) { return !read.matches(environment); });
    if (changed || node.needsEvaluation_) {
        // Evaluation reconciles the children and passes the environment on to them, so the walk
        // stops here.
        evaluate(node);
        return;
    }
    // The node's own reads match, but a descendant may read a value that did change.
    node.childEnvironment_ = node.view_.description().childEnvironment(node, environment);
    for (const auto& child : node.children_) {
        propagateEnvironment(*child, node.childEnvironment_);
    }
}

// Children are unmounted before their parent, so what they post while leaving is queued first.
void ViewGraph::removeSubtree(Node& node) {
    node.mounted_ = false;
    for (const auto& child : node.children_) {
        removeSubtree(*child);
    }
    node.view_.description().unmount(node);
}

void ViewGraph::layout() {
    ++layoutPass_;
    root_->safeAreaInsets_ = safeAreaInsets_;
    root_->placeAt({{}, size_}, ProposedViewSize{size_.width, size_.height});
}

// The node must already be owned by a shared pointer. The queue holds it weakly, and a disappear,
// dismantle or cancellation action runs even after the node is freed, so such an action must
// itself own what it uses.
void ViewGraph::post(Stage stage, const Node& node, std::function<void()> action) {
    queued_[static_cast<std::size_t>(stage)].push_back(
        {std::const_pointer_cast<Node>(node.shared_from_this()), std::move(action)});
    setNeedsUpdate();
}

void ViewGraph::addObserver(Stage stage, Node& node, std::function<void(Node&)> observer) {
    observers_.push_back(std::make_shared<Observer>(
        Observer{stage, node.weak_from_this(), std::move(observer), std::nullopt}));
    ++treeVersion_;
}

void ViewGraph::runObservers(Stage stage) {
    // Must precede the sort, which dereferences each node. Erasing leaves the others in order, so
    // it needs no new tree version.
    std::erase_if(observers_, [](const auto& o) {
        auto node = o->node.lock();
        return !node || !node->mounted_;
    });
    if (observersSortedVersion_ != treeVersion_) {
        sortInTreeOrder(observers_, [](const auto& o) { return o->node.lock().get(); });
        observersSortedVersion_ = treeVersion_;
    }
    // A copy: an observer may add observers.
    std::vector<std::pair<std::shared_ptr<Node>, std::shared_ptr<Observer>>> due;
    for (const auto& o : observers_) {
        if (o->stage == stage) {
            due.emplace_back(o->node.lock(), o);
        }
    }
    for (auto& [node, o] : due) {
        // An observer called earlier in this loop may have caused the node to leave.
        if (!node->mounted_) {
            continue;
        }
        // A geometry observer reads only the node's geometry, which is as it was at its last run
        // unless the node or an ancestor has been stamped since.
        if (stage == Stage::geometry && o->lastRun && node->effectiveGeometryStamp() <= *o->lastRun) {
            continue;
        }
        // Suppose the last run was in pass 4. An evaluation then stamps the node 5, and 5 is above
        // 4, so the observer runs and records 5. In pass 6 without a new stamp, 5 is not above 5
        // and it is skipped.
        o->lastRun = layoutPass_;
        o->observer(*node);
    }
}

void ViewGraph::runQueued(Stage stage, bool inTreeOrder) {
    // The queue is emptied first, so an action that posts to the same stage adds to the next pass
    // and does not disturb this loop.
    auto items = std::exchange(queued_[static_cast<std::size_t>(stage)], {});
    if (inTreeOrder) {
        std::erase_if(items, [](const Queued& q) {
            auto node = q.node.lock();
            return !node || !node->mounted_;
        });
        sortInTreeOrder(items, [](const Queued& q) { return q.node.lock().get(); });
    }
    for (auto& item : items) {
        item.action();
    }
}

} // namespace platform::ui::declarative
