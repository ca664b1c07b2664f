/*
 * Turns mouse and wheel events into taps, long presses, drags, hovers and scrolls on a tree of
 * nodes, and builds the modifier views that attach their handlers. A mouse down hit-tests the tree
 * and makes an ordered list of candidates from the path between the hit node and the root; each
 * later event of the press runs through that list. The list order and one shared flag decide which
 * exclusive gesture wins, while simultaneous ones run beside it. The release clears both, ready
 * for the next press. Handlers may change the tree, so candidates hold their nodes weakly and look
 * them up again at each event.
 */
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Declarative/Core/EnvironmentKeys.h"
#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Declarative/Gestures/Gesture.h"
#include "Platform/UI/Declarative/Hosting/HostingView.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"
#include "Platform/UI/Declarative/Views/ScrollView.h"
#include "Platform/UI/Events/Event.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace platform::ui::declarative {

namespace {

// Holds a gesture as part of the tree. The router recognizes such a node by casting its
// description to this type, so it works with whatever gesture the node carries at the time of the
// event, not with one saved at mouse down.
class GestureModifier final : public AnnotatingModifier<GestureModifier> {
public:
    GestureModifier(AnyView content, AnyGesture gesture, GestureMask mask, GesturePriority priority)
        : AnnotatingModifier(std::move(content)), gesture(std::move(gesture)), mask(mask),
          priority(priority) {}
    AnyGesture gesture;
    GestureMask mask;
    GesturePriority priority;

    std::string kindName() const override { return "gesture"; }
};

class HoverModifier final : public AnnotatingModifier<HoverModifier> {
public:
    HoverModifier(AnyView content, CoordinateSpace space, std::function<void(HoverPhase)> action)
        : AnnotatingModifier(std::move(content)), space(std::move(space)), action(std::move(action)) {}
    // The space in which the active phase reports the pointer; the ended phase carries no
    // location.
    CoordinateSpace space;
    std::function<void(HoverPhase)> action;

    std::string kindName() const override { return "onContinuousHover"; }
};

Float distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

/// `point` (in the host's space) in `space` as seen from `node`.
Point locate(const Node& node, Point point, const CoordinateSpace& space) {
    // Works by offset: the point relative to the node's corner, moved to where that corner lies in
    // the other space. With the node at (100, 50) in the host and at (10, 5) in the space, the
    // host point (110, 70) becomes (20, 25). This shifts and does not scale.
    const Rect inSpace = node.geometry().frame(space);
    return point - node.frame().origin + inSpace.origin;
}

// The order in which a node's children are painted, back to front.
std::vector<Node*> paintOrder(const Node& node) {
    std::vector<Node*> children;
    for (const auto& child : node.children()) {
        children.push_back(child.get());
    }
    // Backgrounds rank below content, and every other role above it. The rank is compared before
    // the z-index, so a background with z-index 5 is still painted behind content with z-index 0.
    auto rank = [](const Node* n) {
        switch (n->role()) {
        case Node::background:
            return 0;
        case Node::content:
            return 1;
        default:
            return 2;
        }
    };
    // The sort has to be stable: children with equal rank and z-index keep their order in the
    // tree, so the later one is in front.
    std::stable_sort(children.begin(), children.end(), [&](const Node* a, const Node* b) {
        if (rank(a) != rank(b)) {
            return rank(a) < rank(b);
        }
        return a->view().description().zIndex() < b->view().description().zIndex();
    });
    return children;
}

// Finds the frontmost node under the point, depth first. Returns null when nothing there accepts
// hits.
Node* hitTestNode(Node& node, Point point) {
    using HitTesting = ViewDescription::HitTesting;
    const HitTesting mode = node.view().description().hitTesting(node);
    // This mode cuts off the whole subtree, not just the node itself.
    if (mode == HitTesting::none) {
        return nullptr;
    }
    const auto children = paintOrder(node);
    // Walks the paint order backwards, so what is drawn on top is hit first. Children are tried
    // before the node's own frame is checked, which lets a child that reaches outside its parent
    // still be hit.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (Node* hit = hitTestNode(**it, point)) {
            return hit;
        }
    }
    if ((mode == HitTesting::self || mode == HitTesting::shape) && node.frame().contains(point)) {
        return &node;
    }
    return nullptr;
}

// Null for a node that carries no gesture, which callers use to tell gesture nodes from clickable
// ones.
const GestureModifier* gestureModifier(const Node& node) {
    return dynamic_cast<const GestureModifier*>(&node.view().description());
}

template <typename Value>
void runChanged(const GestureHandlers<Value>& handlers, const Value& value) {
    // State updates run before the changed handlers, so a changed handler finds the gesture state
    // already up to date.
    for (const auto& update : handlers.updates) {
        update(value);
    }
    for (const auto& changed : handlers.changed) {
        changed(value);
    }
}

// The end handlers, then the gesture states go back to their initial values.
template <typename Value>
void runEnded(const GestureHandlers<Value>& handlers, const Value& value) {
    for (const auto& ended : handlers.ended) {
        ended(value);
    }
    for (const auto& reset : handlers.resets) {
        reset();
    }
}

} // namespace

AnyView gesture(AnyView content, AnyGesture gesture, GestureMask mask, GesturePriority priority) {
    return makeView<GestureModifier>(std::move(content), std::move(gesture), mask, priority);
}

AnyView onTapGesture(AnyView content, int count, std::function<void()> action) {
    return gesture(std::move(content), TapGesture(count).onEnded([action = std::move(action)](
                                                                     const std::monostate&) { action(); }));
}

AnyView onLongPressGesture(AnyView content, double minimumDuration, Float maximumDistance,
                           std::function<void(bool)> pressing, std::function<void()> perform) {
    LongPressGesture press(minimumDuration, maximumDistance);
    // Has to be set before onEnded is called below, because the result of that call is what gets
    // attached.
    press.pressing = std::move(pressing);
    return gesture(std::move(content), press.onEnded([perform = std::move(perform)](const bool&) {
        // The action is optional: a caller may want just the pressing callback.
        if (perform) {
            perform();
        }
    }));
}

AnyView onContinuousHover(AnyView content, CoordinateSpace space, std::function<void(HoverPhase)> action) {
    return makeView<HoverModifier>(std::move(content), std::move(space), std::move(action));
}

// MARK: Recognition

struct GestureRouter::Active {
    enum class Phase { possible, began, done, failed };
    // Weak, so that a press in progress does not keep alive a node that an update has removed.
    std::weak_ptr<Node> node;
    // Exclusive candidates compete for a single turn per press; the others ignore that turn and
    // cannot lose it.
    bool exclusive = true;
    Phase phase = Phase::possible;
    Point start;
    Clock::Instant startTime{};
    Point last;
    Clock::Instant lastTime{};
    // Points per second between the last two events with different timestamps; used for drags.
    Size velocity;
    // True from the pressing(true) callback until the matching pressing(false). It is separate
    // from the phase because a long press that has succeeded stays pressed until the release.
    bool pressing = false;
    std::optional<Task<void>> timer;
};

struct GestureRouter::Hover {
    std::weak_ptr<Node> node;
};

// Pending timers capture the router itself, so they are cancelled before it goes away.
GestureRouter::~GestureRouter() {
    for (const auto& active : active_) {
        if (active->timer) {
            active->timer->cancel();
        }
    }
}

Node* GestureRouter::hitTest(Point point) {
    return hitTestNode(host_.graph().root(), point);
}

void GestureRouter::mouseDown(Point point, const Event& event) {
    // Clears what is left of an earlier press whose mouse up did not arrive, and gives the
    // exclusive turn back.
    finishAll();
    Node* hit = hitTest(point);
    if (!hit) {
        return;
    }
    // The attachments from the root down, with what the masks above each leave enabled.
    std::vector<Node*> chain;
    // Starts at the hit node and climbs, so a gesture on a container also sees presses on its
    // descendants. The list is then reversed, since masks take effect from the outside in.
    for (Node* n = hit; n; n = n->parent()) {
        if (gestureModifier(*n) || n->view().description().isClickable()) {
            chain.push_back(n);
        }
    }
    std::reverse(chain.begin(), chain.end());
    std::vector<Node*> high, normal, simultaneous;
    bool subviewsEnabled = true;
    for (Node* n : chain) {
        if (!gestureModifier(*n)) {
            // A button: a plain tap, inside whatever the masks above it leave enabled.
            if (subviewsEnabled) {
                // Inserting at the front puts inner nodes first, so a button inside a view with a
                // normal tap gets the click before that view does.
                normal.insert(normal.begin(), n);
            }
            continue;
        }
        const GestureModifier& g = *gestureModifier(*n);
        // A gesture needs its own mask bit, the subviews bit of every gesture node above it, and
        // an enabled environment.
        const bool enabled =
            subviewsEnabled && contains(g.mask, GestureMask::gesture) && n->environment().get<IsEnabledKey>();
        // Updated after the node's own check, because a mask's subviews bit applies to what lies
        // below and not to the node itself. It counts even if the node's gesture is off: with a
        // mask of just the gesture bit, everything deeper is disabled.
        subviewsEnabled = subviewsEnabled && contains(g.mask, GestureMask::subviews);
        if (!enabled) {
            continue;
        }
        switch (g.priority) {
        case GesturePriority::high:
            // High priority keeps the outer-first order, so the outermost such gesture gets the
            // first chance.
            high.push_back(n);
            break;
        case GesturePriority::normal:
            normal.insert(normal.begin(), n); // inner first
            break;
        case GesturePriority::simultaneous:
            simultaneous.insert(simultaneous.begin(), n);
            break;
        }
    }
    // The order of these calls is the order of competition within one event. For an outer
    // high-priority tap A, a normal tap B inside it and a button C inside B, the list becomes A,
    // C, B.
    auto add = [&](Node* n, bool exclusive) {
        auto active = std::make_shared<Active>();
        active->node = n->weak_from_this();
        active->exclusive = exclusive;
        active->start = active->last = point;
        active->startTime = active->lastTime = event.timestamp;
        active_.push_back(active);
    };
    for (Node* n : high) {
        add(n, true);
    }
    for (Node* n : normal) {
        add(n, true);
    }
    for (Node* n : simultaneous) {
        add(n, false);
    }
    // The press itself counts as an event: long presses start here, and a drag with a minimum
    // distance of 0 begins at once.
    deliver(point, event, false);
}

void GestureRouter::mouseDragged(Point point, const Event& event) {
    deliver(point, event, false);
}

void GestureRouter::mouseUp(Point point, const Event& event) {
    // The end must be delivered before finishAll, which empties the list that taps and drags need
    // in order to succeed.
    deliver(point, event, true);
    finishAll();
}

void GestureRouter::finishAll() {
    // Anything still pressing or running at the end of a sequence stops without succeeding.
    for (auto actives = std::exchange(active_, {}); const auto& active : actives) {
        if (active->timer) {
            active->timer->cancel();
        }
        auto node = active->node.lock();
        if (!node || !node->isMounted()) {
            continue;
        }
        const GestureModifier* modifier = gestureModifier(*node);
        // This also reaches long presses that have succeeded: their pressing(false) comes here, on
        // release, and not at the moment they complete.
        if (const auto* press = modifier ? std::get_if<LongPressGesture>(&modifier->gesture) : nullptr;
            press && active->pressing) {
            active->pressing = false;
            if (press->pressing) {
                press->pressing(false);
            }
        }
    }
    exclusiveTaken_ = false;
}

// Runs one event through the candidates in order. Long presses with a positive duration are
// started or failed here, but completed by their timer.
void GestureRouter::deliver(Point point, const Event& event, bool isEnd) {
    const std::optional<Point> predicted =
        event.predictedEndLocationInWindow
            ? std::optional<Point>(host_.convertFrom(*event.predictedEndLocationInWindow, nullptr))
            : std::nullopt;
    // Takes the exclusive turn for `taker`: every other exclusive gesture still waiting fails.
    auto take = [&](const Active& taker) {
        if (!taker.exclusive) {
            return true;
        }
        if (exclusiveTaken_) {
            return false;
        }
        exclusiveTaken_ = true;
        for (const auto& other : active_) {
            if (other.get() != &taker && other->exclusive && other->phase == Active::Phase::possible) {
                other->phase = Active::Phase::failed;
                if (other->timer) {
                    other->timer->cancel();
                }
            }
        }
        return true;
    };
    // Loops over a copy, since handlers may lead to changes in the list. Phases are still shared
    // with the original, so a candidate beaten earlier in this loop is skipped when its turn
    // comes.
    for (auto actives = active_; const auto& active : actives) {
        auto node = active->node.lock();
        if (!node || !node->isMounted() || active->phase == Active::Phase::failed) {
            continue;
        }
        const GestureModifier* modifier = gestureModifier(*node);
        if (!modifier) {
            // A button's click: ends like a tap of one click, with the button's own action.
            if (active->phase != Active::Phase::possible) {
                continue;
            }
            // Moving too far rules the click out for the rest of the press, even if the pointer
            // returns. A distance of exactly the maximum still counts.
            if (distance(point, active->start) > TapGesture::maximumDistance) {
                active->phase = Active::Phase::failed;
            } else if (isEnd && node->frame().contains(point) && take(*active)) {
                // The phase is set before the action runs, so the action cannot be triggered a
                // second time by the same press.
                active->phase = Active::Phase::done;
                node->view().description().performPrimaryAction(*node);
            }
            continue;
        }
        const AnyGesture& gesture = modifier->gesture;
        if (const auto* drag = std::get_if<DragGesture>(&gesture)) {
            // From x = 10 to x = 16 in 0.02 seconds gives 300 points per second. Events with the
            // same timestamp keep the earlier velocity and avoid a division by zero. This is
            // tracked before the drag begins, so its first value already has a velocity.
            const double seconds = std::chrono::duration<double>(event.timestamp - active->lastTime).count();
            if (seconds > 0) {
                active->velocity = {(point.x - active->last.x) / seconds,
                                    (point.y - active->last.y) / seconds};
            }
            active->last = point;
            active->lastTime = event.timestamp;
            // A drag that reaches its distance while another gesture has the turn does not begin.
            // If the release itself is what crosses the distance, the drag begins and ends in this
            // one event, and the ended handlers run without any changed call.
            if (active->phase == Active::Phase::possible &&
                distance(point, active->start) >= drag->minimumDistance && take(*active)) {
                active->phase = Active::Phase::began;
            }
            if (active->phase != Active::Phase::began) {
                continue;
            }
            DragGestureValue value;
            value.time = event.timestamp;
            value.location = locate(*node, point, drag->coordinateSpace);
            value.startLocation = locate(*node, active->start, drag->coordinateSpace);
            // Measured between the two converted points, so it is in the gesture's own coordinate
            // space.
            value.translation = {value.location.x - value.startLocation.x,
                                 value.location.y - value.startLocation.y};
            value.velocity = active->velocity;
            // The event's own prediction is preferred. Without one, the pointer is assumed to go
            // on at its current velocity for the prediction interval.
            value.predictedEndLocation =
                predicted
                    ? locate(*node, *predicted, drag->coordinateSpace)
                    : Point{value.location.x + active->velocity.width * DragGesture::predictionInterval,
                            value.location.y + active->velocity.height * DragGesture::predictionInterval};
            value.predictedEndTranslation = {value.predictedEndLocation.x - value.startLocation.x,
                                             value.predictedEndLocation.y - value.startLocation.y};
            // A copy: a handler may change the tree and so the node's description.
            const GestureHandlers<DragGestureValue> handlers = drag->handlers;
            if (isEnd) {
                active->phase = Active::Phase::done;
                runEnded(handlers, value);
            } else {
                runChanged(handlers, value);
            }
        } else if (const auto* press = std::get_if<LongPressGesture>(&gesture)) {
            const auto pressing = press->pressing;
            const auto handlers = press->handlers;
            // True once per press, on the mouse down, as the flag then stays set. With a positive
            // duration the timer takes over; otherwise the code goes on and may succeed in this
            // same event.
            if (active->phase == Active::Phase::possible && !active->pressing && !isEnd) {
                active->pressing = true;
                if (pressing) {
                    pressing(true);
                }
                if (press->minimumDuration > 0) {
                    startTimer(active);
                    continue;
                }
            }
            if (active->phase == Active::Phase::possible &&
                distance(point, active->start) > press->maximumDistance) {
                // The pressing(false) callback is left to the loop at the end, which also serves
                // presses beaten by another gesture.
                active->phase = Active::Phase::failed;
                if (active->timer) {
                    active->timer->cancel();
                }
                continue;
            }
            // Reached without a timer, so a long press with no duration succeeds on the mouse down
            // if it gets the turn.
            if (active->phase == Active::Phase::possible && press->minimumDuration <= 0 && take(*active)) {
                active->phase = Active::Phase::done;
                runEnded(handlers, true);
            }
        } else if (const auto* tap = std::get_if<TapGesture>(&gesture)) {
            if (active->phase != Active::Phase::possible) {
                continue;
            }
            if (distance(point, active->start) > TapGesture::maximumDistance) {
                active->phase = Active::Phase::failed;
                continue;
            }
            // The click count must match exactly. In a double click, a tap of count 1 succeeds on
            // the first release and one of count 2 on the second, each click being a press of its
            // own with new candidates.
            if (isEnd && event.clickCount == tap->count && node->frame().contains(point) && take(*active)) {
                active->phase = Active::Phase::done;
                const auto handlers = tap->handlers;
                runEnded(handlers, std::monostate{});
            }
        }
    }
    // A long press that failed or was beaten stops pressing.
    for (auto actives = active_; const auto& active : actives) {
        if (active->phase != Active::Phase::failed || !active->pressing) {
            continue;
        }
        active->pressing = false;
        auto node = active->node.lock();
        if (!node || !node->isMounted()) {
            continue;
        }
        const GestureModifier* modifier = gestureModifier(*node);
        if (const auto* press = modifier ? std::get_if<LongPressGesture>(&modifier->gesture) : nullptr;
            press && press->pressing) {
            press->pressing(false);
        }
    }
}

void GestureRouter::startTimer(const std::shared_ptr<Active>& active) {
    auto application = Application::shared();
    auto node = active->node.lock();
    // Without a running application there is no timer, and the long press cannot complete.
    if (!application || !node) {
        return;
    }
    const auto& press = std::get<LongPressGesture>(gestureModifier(*node)->gesture);
    // The minimum duration is in fractional seconds, so 0.5 becomes half a second in the clock's
    // own ticks.
    const auto delay =
        std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(press.minimumDuration));
    // The candidate owns the timer, so a strong reference in the timer's callback could keep both
    // alive in a cycle.
    std::weak_ptr<Active> weak = active;
    // The router owns every active gesture, so a live one means a live router.
    active->timer = application->after(delay, [this, weak] {
        auto active = weak.lock();
        // Stops a timer that fires after its press has been beaten or has failed.
        if (!active || active->phase != Active::Phase::possible) {
            return;
        }
        auto node = active->node.lock();
        if (!node || !node->isMounted()) {
            return;
        }
        const GestureModifier* modifier = gestureModifier(*node);
        const auto* press = modifier ? std::get_if<LongPressGesture>(&modifier->gesture) : nullptr;
        if (!press) {
            return;
        }
        // The same turn-taking as in deliver. Timers of the beaten presses need no cancelling
        // here, as the phase check above makes them do nothing. A drag that has not begun by now
        // fails, so moving after a successful long press does not start it.
        if (active->exclusive) {
            if (exclusiveTaken_) {
                return;
            }
            exclusiveTaken_ = true;
            for (const auto& other : active_) {
                if (other != active && other->exclusive && other->phase == Active::Phase::possible) {
                    other->phase = Active::Phase::failed;
                }
            }
        }
        active->phase = Active::Phase::done;
        const auto handlers = press->handlers;
        runEnded(handlers, true);
    });
}

// MARK: Hover and scrolling

void GestureRouter::mouseMoved(Point point, const Event& event) {
    (void)event;
    std::vector<Node*> over;
    // Collects every hover modifier from the hit node up, so nested ones are all active together,
    // the innermost first.
    for (Node* n = hitTest(point); n; n = n->parent()) {
        if (dynamic_cast<const HoverModifier*>(&n->view().description())) {
            over.push_back(n);
        }
    }
    auto previous = std::exchange(hovers_, {});
    for (const auto& hover : previous) {
        auto node = hover->node.lock();
        // Nodes still under the pointer get no ended phase, just another active one below.
        if (node && node->isMounted() && std::find(over.begin(), over.end(), node.get()) == over.end()) {
            const auto action = static_cast<const HoverModifier&>(node->view().description()).action;
            action(HoverPhase{HoverPhase::Kind::ended, {}});
        }
    }
    for (Node* n : over) {
        hovers_.push_back(std::make_shared<Hover>(Hover{n->weak_from_this()}));
    }
    for (const auto& hover : hovers_) {
        if (auto node = hover->node.lock(); node && node->isMounted()) {
            const auto& modifier = static_cast<const HoverModifier&>(node->view().description());
            // Copied before the call, since the action may change the tree and with it the
            // description that owns it. The active phase is sent on every move, not just on entry.
            const auto action = modifier.action;
            action(HoverPhase{HoverPhase::Kind::active, locate(*node, point, modifier.space)});
        }
    }
}

void GestureRouter::mouseExited() {
    // Emptying the list first means that a repeated exit reports nothing.
    for (auto previous = std::exchange(hovers_, {}); const auto& hover : previous) {
        if (auto node = hover->node.lock(); node && node->isMounted()) {
            const auto action = static_cast<const HoverModifier&>(node->view().description()).action;
            action(HoverPhase{HoverPhase::Kind::ended, {}});
        }
    }
}

bool GestureRouter::scrollWheel(Point point, const Event& event) {
    for (Node* n = hitTest(point); n; n = n->parent()) {
        // The innermost scroll view takes the whole delta, whether or not it can move further;
        // outer ones get nothing. False tells the host to pass the event on.
        if (n->view().description().kindName() == "ScrollView") {
            scrolling::scrollBy(*n, event.scrollingDeltaX, event.scrollingDeltaY);
            return true;
        }
    }
    return false;
}

} // namespace platform::ui::declarative
