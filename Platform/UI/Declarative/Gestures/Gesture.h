#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/GeometryProxy.h"
#include "Platform/UI/Declarative/Core/State.h"
#include "Platform/UI/Geometry/Geometry.h"

#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace platform::ui {
class Event;
}

namespace platform::ui::declarative {

/// Which gestures an attachment enables: its own, those of the views below it, both or neither.
enum class GestureMask : unsigned { none = 0, gesture = 1, subviews = 2, all = 3 };
inline bool contains(GestureMask mask, GestureMask part) {
    return (static_cast<unsigned>(mask) & static_cast<unsigned>(part)) != 0;
}

/// A value a gesture holds while it runs: `updating` writes it on every change, and it returns to
/// its initial value once the gesture has ended and its end handlers have run (or it was dropped).
/// Made from a state slot: `GestureState<bool>(context.state(false), false)`.
template <typename T>
class GestureState {
public:
    GestureState(State<T> state, T initial) : state_(std::move(state)), initial_(std::move(initial)) {}
    const T& get() const { return state_.get(); }
    void set(T value) const { state_.set(std::move(value)); }
    void reset() const { state_.set(initial_); }

private:
    State<T> state_;
    T initial_;
};

/// The handlers a gesture of value `Value` carries, run in the order added.
template <typename Value>
struct GestureHandlers {
    std::vector<std::function<void(const Value&)>> changed;
    std::vector<std::function<void(const Value&)>> ended;
    // `updating` bodies and the resets of their gesture states.
    std::vector<std::function<void(const Value&)>> updates;
    std::vector<std::function<void()>> resets;
};

/// The shared part of the gesture values: handlers added by copy, so that a gesture stays a value.
template <typename Derived, typename Value>
struct GestureBase {
    GestureHandlers<Value> handlers;

    Derived onChanged(std::function<void(const Value&)> action) const {
        Derived copy = static_cast<const Derived&>(*this);
        copy.handlers.changed.push_back(std::move(action));
        return copy;
    }
    Derived onEnded(std::function<void(const Value&)> action) const {
        Derived copy = static_cast<const Derived&>(*this);
        copy.handlers.ended.push_back(std::move(action));
        return copy;
    }
    /// Runs `body` with the gesture's value and `state`'s value on every change and writes the
    /// result back; `state` is reset after the end handlers.
    template <typename T>
    Derived updating(GestureState<T> state, std::function<void(const Value&, T&)> body) const {
        Derived copy = static_cast<const Derived&>(*this);
        copy.handlers.updates.push_back([state, body = std::move(body)](const Value& value) {
            T current = state.get();
            body(value, current);
            state.set(std::move(current));
        });
        copy.handlers.resets.push_back([state] { state.reset(); });
        return copy;
    }
};

struct DragGestureValue {
    Clock::Instant time{};
    Point location;
    Point startLocation;
    Size translation;
    /// Points per second.
    Size velocity;
    Point predictedEndLocation;
    Size predictedEndTranslation;
};

/// A pointer drag. It begins once the pointer has moved `minimumDistance` points from where it was
/// pressed (at the press itself for 0); every move after that is a change, the release its end.
/// Locations are in `coordinateSpace`, resolved on each event.
struct DragGesture : GestureBase<DragGesture, DragGestureValue> {
    using Value = DragGestureValue;
    /// How far ahead the predicted end lies: the last velocity (points per second, between the last
    /// two events) times this many seconds, unless the event carries a prediction of its own.
    static constexpr double predictionInterval = 0.25;

    Float minimumDistance = 10;
    CoordinateSpace coordinateSpace = CoordinateSpace::local();

    DragGesture() = default;
    DragGesture(Float minimumDistance, CoordinateSpace space = CoordinateSpace::local())
        : minimumDistance(minimumDistance), coordinateSpace(std::move(space)) {}
};

/// A press held in place. `pressing` is told true when the press starts and false when it ends or
/// fails; the gesture ends (its end handlers run with true) once it has lasted `minimumDuration` on
/// the application's clock without moving more than `maximumDistance`.
struct LongPressGesture : GestureBase<LongPressGesture, bool> {
    double minimumDuration = 0.5;
    Float maximumDistance = 10;
    std::function<void(bool)> pressing;

    LongPressGesture() = default;
    LongPressGesture(double minimumDuration, Float maximumDistance = 10)
        : minimumDuration(minimumDuration), maximumDistance(maximumDistance) {}
};

/// A click, or `count` clicks in a row: ends (with no value) at the release whose click count is
/// `count`, when the pointer is still over the view and has not moved `maximumDistance` points.
struct TapGesture : GestureBase<TapGesture, std::monostate> {
    static constexpr Float maximumDistance = 10;
    int count = 1;

    TapGesture() = default;
    explicit TapGesture(int count) : count(count) {}
};

using AnyGesture = std::variant<DragGesture, LongPressGesture, TapGesture>;

/// How a gesture is attached: in turn with the others (inner first), ahead of the gestures below,
/// or alongside every other.
enum class GesturePriority { normal, high, simultaneous };

/// The pointer's state over a view with a continuous hover handler.
struct HoverPhase {
    enum class Kind { active, ended };
    Kind kind = Kind::ended;
    /// While active: where the pointer is, in the handler's space.
    Point location;
    friend bool operator==(const HoverPhase&, const HoverPhase&) = default;
};

AnyView gesture(AnyView content, AnyGesture gesture, GestureMask mask = GestureMask::all,
                GesturePriority priority = GesturePriority::normal);
inline AnyView simultaneousGesture(AnyView content, AnyGesture g, GestureMask mask = GestureMask::all) {
    return gesture(std::move(content), std::move(g), mask, GesturePriority::simultaneous);
}
inline AnyView highPriorityGesture(AnyView content, AnyGesture g, GestureMask mask = GestureMask::all) {
    return gesture(std::move(content), std::move(g), mask, GesturePriority::high);
}
/// A tap gesture of `count` clicks that runs `action`.
AnyView onTapGesture(AnyView content, int count, std::function<void()> action);
/// A long press that tells `pressing` when it starts and stops and runs `perform` when it succeeds.
AnyView onLongPressGesture(AnyView content, double minimumDuration, Float maximumDistance,
                           std::function<void(bool)> pressing, std::function<void()> perform);
/// Tells `action` where the pointer is while it is over the view, and when it leaves.
AnyView onContinuousHover(AnyView content, CoordinateSpace space, std::function<void(HoverPhase)> action);

class Node;
class HostingView;

/// Turns a host view's pointer events into the gestures of its tree: hit testing by frames,
/// content shapes, hidden and hit-testing flags, then recognition in priority order. Owned by the
/// host view; main thread only.
class GestureRouter {
public:
    explicit GestureRouter(HostingView& host) : host_(host) {}
    ~GestureRouter();

    /// `point`s are in the host's space.
    void mouseDown(Point point, const Event& event);
    void mouseDragged(Point point, const Event& event);
    void mouseUp(Point point, const Event& event);
    void mouseMoved(Point point, const Event& event);
    void mouseExited();
    /// Scrolls the innermost tree scroll view under `point`; false when there is none.
    bool scrollWheel(Point point, const Event& event);

    /// The deepest node under `point` that takes hits, or null.
    Node* hitTest(Point point);

private:
    struct Active;
    struct Hover;

    void deliver(Point point, const Event& event, bool isEnd);
    void startTimer(const std::shared_ptr<Active>& active);
    void finishAll();

    HostingView& host_;
    std::vector<std::shared_ptr<Active>> active_;
    std::vector<std::shared_ptr<Hover>> hovers_;
    bool exclusiveTaken_ = false;
};

} // namespace platform::ui::declarative
