#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/OSLog/Logger.h"
#include "Platform/UI/Declarative/Core/Node.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ui {
class View;
}

namespace platform::ui::declarative {

/// The tree of one host: the root view's nodes and the update cycle that keeps them current.
///
/// One update cycle runs these steps, in this order:
///  1. evaluate the nodes marked for evaluation, parents before children (a parent's evaluation
///     re-describes its children; a child whose description is equal and whose environment reads
///     still match is not evaluated again);
///  2. lay out from the host's size: the root content is proposed the safe area and centred in it; a
///     subtree with nothing evaluated in it, given the size, proposal and safe area it had, is not
///     laid out again but kept, or shifted as a whole when only its origin moved;
///  3. global frames and named coordinate spaces (frames are in the host's space as placed; named
///     spaces resolve to the nearest ancestor of that name);
///  4. geometry observers, in tree order; one whose node and ancestors kept their frames and safe
///     areas and were not evaluated since its last run is not called (it would see the same);
///  5. preference observers, in tree order;
///  6. change observers, in tree order;
///  7. appear actions, disappear actions, dismantles, task starts, task cancellations;
///  8. again from step 1 while some node is marked, at most `maxPasses` passes in all; then the cycle
///     stops, leaving the rest marked, and logs that once.
/// Writes (state, bindings, `setNeedsUpdate`) coalesce into one cycle per main-queue turn: the cycle
/// is posted to the main queue on the first write and runs after the work already queued. A write
/// made during a cycle is handled by its next pass; work that a cycle posts runs after the cycle.
///
/// Main thread only.
class ViewGraph {
public:
    static constexpr int maxPasses = 16;

    /// The steps of a cycle that run queued actions (step 4 onwards).
    enum class Stage { geometry, preference, change, appear, disappear, dismantle, taskStart, taskCancel };

    explicit ViewGraph(AnyView root, MainQueue& queue = MainQueue::shared(),
                       oslog::Logger logger = oslog::Logger("com.veltra.ferne.ui", "ViewGraph"));
    ~ViewGraph();
    ViewGraph(const ViewGraph&) = delete;
    ViewGraph& operator=(const ViewGraph&) = delete;

    /// Replaces the root view; the next cycle re-describes the tree from it.
    void setRootView(AnyView root);
    Size size() const { return size_; }
    void setSize(Size size);
    EdgeInsets safeAreaInsets() const { return safeAreaInsets_; }
    void setSafeAreaInsets(EdgeInsets insets);
    /// The environment the root view gets.
    const EnvironmentValues& environment() const { return environment_; }
    void setEnvironment(EnvironmentValues environment);

    /// Schedules one update cycle on the main queue unless one is scheduled or running.
    void setNeedsUpdate();
    /// Runs an update cycle now.
    void update();

    /// The node of the root view (itself a container of the root's children).
    Node& root() const { return *root_; }
    MainQueue& queue() const { return queue_; }

    /// The view that hosts the tree's platform views (representables and scroll views outside any
    /// scroll view), or null.
    std::shared_ptr<ui::View> hostView() const { return hostView_.lock(); }
    void setHostView(const std::shared_ptr<ui::View>& view) { hostView_ = view; }

    // MARK: For kinds of views

    /// Queues `action` for `stage` of the current (or next) cycle on behalf of `node`. Actions of the
    /// observer and appear stages run in tree order and are dropped when their node has left;
    /// disappear, dismantle and cancellation actions run in the order queued.
    void post(Stage stage, const Node& node, std::function<void()> action);
    /// Calls `observer(node)` in `stage` (geometry or preference) of every pass while `node` lives.
    void addObserver(Stage stage, Node& node, std::function<void(Node&)> observer);
    /// The layout pass under way (a container checks its layout cache once a pass).
    std::uint64_t layoutPass() const { return layoutPass_; }
    /// The transaction of the evaluation under way.
    Transaction& evaluationTransaction() { return evaluationTransaction_; }

    // MARK: Counters for tests and diagnostics

    std::size_t cycleCount() const { return cycleCount_; }
    std::size_t lastCyclePasses() const { return lastCyclePasses_; }
    bool isUpdating() const { return updating_; }

private:
    friend class Node;

    struct Queued {
        std::weak_ptr<Node> node;
        std::function<void()> action;
    };
    struct Observer {
        Stage stage;
        std::weak_ptr<Node> node;
        std::function<void(Node&)> observer;
        // The layout pass of its last run; none before the first.
        std::optional<std::uint64_t> lastRun;
    };

    void markNeedsEvaluation(Node& node);
    void evaluate(Node& node);
    void reconcile(Node& node, std::vector<std::pair<int, ChildEntry>> entries);
    void propagateEnvironment(Node& node, const EnvironmentValues& environment);
    void removeSubtree(Node& node);
    void layout();
    void runObservers(Stage stage);
    void runQueued(Stage stage, bool inTreeOrder);

    MainQueue& queue_;
    oslog::Logger logger_;
    std::shared_ptr<Node> root_;
    EnvironmentValues environment_;
    Size size_;
    EdgeInsets safeAreaInsets_;
    std::weak_ptr<ui::View> hostView_;
    // Nodes marked since the last evaluation step; may hold nodes that have left since.
    std::vector<std::weak_ptr<Node>> marked_;
    std::vector<std::vector<Queued>> queued_;
    std::vector<std::shared_ptr<Observer>> observers_;
    // Bumped when a node joins or changes its position among its siblings, or an observer is added:
    // the observers are sorted in tree order again only then.
    std::uint64_t treeVersion_ = 0;
    std::uint64_t observersSortedVersion_ = 0;
    Transaction evaluationTransaction_;
    Transaction cycleTransaction_;
    std::uint64_t layoutPass_ = 0;
    bool scheduled_ = false;
    bool updating_ = false;
    std::size_t cycleCount_ = 0;
    std::size_t lastCyclePasses_ = 0;
    // Lets a cycle posted to the queue find out that the graph has gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace platform::ui::declarative
