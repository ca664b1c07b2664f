/*
 * Runs callers' actions when a view's node appears, leaves, or changes its task id. Nothing runs
 * directly in `update` or `unmount`: the work is posted to the node's graph under a named stage.
 * What must survive between evaluations, such as whether the node has appeared or which task it
 * runs, is kept in node storage, not in the view value.
 */
#include "Platform/UI/Declarative/Modifiers/Lifecycle.h"

#include "Platform/Concurrency/Task.h"

namespace platform::ui::declarative {
namespace {

class OnAppear final : public AnnotatingModifier<OnAppear> {
public:
    OnAppear(AnyView content, std::function<void()> action)
        : AnnotatingModifier(std::move(content)), action(std::move(action)) {}
    std::function<void()> action;

    struct Storage {
        bool appeared = false;
    };
    std::string kindName() const override { return "onAppear"; }
    void update(ViewContext& context) const override {
        Node& node = context.node();
        // The flag lives with the node, so later updates of the same node don't post the action
        // again, while a new node starts afresh.
        if (auto& s = node.storage<Storage>(); !s.appeared) {
            s.appeared = true;
            node.graph().post(ViewGraph::Stage::appear, node, [action = action] {
                // Calling an empty `std::function` throws, so a missing action is skipped.
                if (action) {
                    action();
                }
            });
        }
        addModifiedContent(context, content);
    }
};

class OnDisappear final : public AnnotatingModifier<OnDisappear> {
public:
    OnDisappear(AnyView content, std::function<void()> action)
        : AnnotatingModifier(std::move(content)), action(std::move(action)) {}
    std::function<void()> action;

    std::string kindName() const override { return "onDisappear"; }
    void unmount(Node& node) const override {
        node.graph().post(ViewGraph::Stage::disappear, node, [action = action] {
            if (action) {
                action();
            }
        });
    }
};

class TaskModifier final : public AnnotatingModifier<TaskModifier> {
public:
    TaskModifier(AnyView content, Any id, std::function<Awaitable<void>()> action)
        : AnnotatingModifier(std::move(content)), id(std::move(id)), action(std::move(action)) {}
    Any id;
    std::function<Awaitable<void>()> action;

    struct Storage {
        std::optional<Any> id;
        Task<void> task;
    };
    std::string kindName() const override { return "task"; }
    void update(ViewContext& context) const override {
        Node& node = context.node();
        auto& s = node.storage<Storage>();
        // True on the first update and whenever the id differs from the stored one. An equal id
        // leaves the running task alone, even if the action passed in is new.
        if (!s.id || !(*s.id == id)) {
            if (s.id) {
                // Takes its own copy of the old handle, because the start step below overwrites
                // the stored one.
                node.graph().post(ViewGraph::Stage::taskCancel, node, [task = s.task] { task.cancel(); });
            }
            s.id = id;
            // Held weakly so that the posted step doesn't keep the node alive; if the node is gone
            // by then, no task is started.
            std::weak_ptr<Node> weak = node.weak_from_this();
            node.graph().post(ViewGraph::Stage::taskStart, node, [weak, action = action] {
                if (auto n = weak.lock()) {
                    // The handle is stored so that a later id change or `unmount` can cancel this
                    // task.
                    n->storage<Storage>().task = Task<void>::spawn(n->graph().queue(), action);
                }
            });
        }
        addModifiedContent(context, content);
    }
    void unmount(Node& node) const override {
        node.graph().post(ViewGraph::Stage::taskCancel, node,
                          [task = node.storage<Storage>().task] { task.cancel(); });
    }
};

} // namespace

AnyView AnyView::onAppear(std::function<void()> action) const {
    return makeView<OnAppear>(*this, std::move(action));
}
AnyView AnyView::onDisappear(std::function<void()> action) const {
    return makeView<OnDisappear>(*this, std::move(action));
}
AnyView AnyView::task(Any id, std::function<Awaitable<void>()> action) const {
    return makeView<TaskModifier>(*this, std::move(id), std::move(action));
}

} // namespace platform::ui::declarative
