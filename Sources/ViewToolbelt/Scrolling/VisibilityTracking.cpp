/*
 * Runs an action when a large enough share of a view lies inside the main window, at once or after
 * a minimum duration. The modifier keeps one tracker per view and feeds it frames and insets from
 * layout and environment changes; each of these leads to an update that cancels, starts or skips a
 * timer, or runs the action. The timer holds the tracker weakly and checks visibility again before
 * acting. A generation number keeps an ended timer from clearing the handle of a newer one.
 */
#include "ViewToolbelt/Scrolling/VisibilityTracking.h"

#include "Platform/Foundation/CancellationError.h"
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Windows/Window.h"

#include <algorithm>
#include <utility>

namespace vtr {

using namespace platform::ui::declarative;
using platform::Clock;

Float visibleFraction(Rect frame, Rect container) {
    // The comparisons are negated so that NaN sizes also end here, as do empty ones, which keeps
    // the division below from dividing by zero.
    if (!(frame.width() > 0) || !(frame.height() > 0) || !(container.width() > 0) ||
        !(container.height() > 0)) {
        return 0;
    }
    const Float width = std::min(frame.maxX(), container.maxX()) - std::max(frame.minX(), container.minX());
    const Float height = std::min(frame.maxY(), container.maxY()) - std::max(frame.minY(), container.minY());
    // Must come before the multiplication: rectangles apart on both axes give two negative
    // lengths, whose product would look like a real overlap.
    if (!(width > 0) || !(height > 0)) {
        return 0;
    }
    // A frame 100 wide and 200 high that starts at y 700 in a container 400 wide and 800 high
    // overlaps by 100 by 100, giving 0.5.
    return (width * height) / (frame.width() * frame.height());
}

Rect visibilityContainer(EdgeInsets insets) {
    // Stays at its default when there is no application, main window or content view.
    Rect visible;
    if (auto application = platform::ui::Application::shared()) {
        if (auto window = application->mainWindow()) {
            if (auto contentView = window->contentView()) {
                visible = contentView->bounds();
            }
        }
    }
    // The bottom inset moves the origin, as the window's own bottom-up space would.
    return Rect::make(visible.minX() + insets.left, visible.minY() + insets.bottom,
                      visible.width() - (insets.left + insets.right),
                      visible.height() - (insets.top + insets.bottom));
}

VisibilityTracker::VisibilityTracker(Float minimumVisiblePercentage, Clock::Duration minimumDuration,
                                     bool triggerOnce, std::function<void()> visibilityAction)
    : minimumVisiblePercentage_(minimumVisiblePercentage), minimumDuration_(minimumDuration),
      triggerOnce_(triggerOnce), visibilityAction_(std::move(visibilityAction)) {}

VisibilityTracker::~VisibilityTracker() {
    pending_.cancel();
}

// Reads the window's bounds afresh on each call. The minimum is compared with a share from 0 to 1,
// so half the view is 0.5 and not 50.
bool VisibilityTracker::isVisibleNow() const {
    // NaN on either side compares false and so counts as not visible.
    return visibleFraction(latestFrame_, visibilityContainer(containerBoundsInsets_)) >=
           minimumVisiblePercentage_;
}

void VisibilityTracker::update() {
    // Falling below the minimum discards the wait so far; the next one starts from zero. Unless it
    // may trigger only once, the tracker is also armed again.
    if (!isVisibleNow()) {
        pending_.cancel();
        pending_ = {};
        if (!triggerOnce_) {
            hasTriggered_ = false;
        }
        return;
    }
    if (triggerOnce_ && hasTriggered_) {
        return;
    }
    if (minimumDuration_ > Clock::Duration::zero()) {
        // A running timer is left alone, so frame changes while the view stays visible do not
        // restart the wait.
        if (pending_.isValid()) {
            return;
        }
        auto application = platform::ui::Application::shared();
        Clock& clock = application ? application->clock() : Clock::continuous();
        platform::MainQueue& queue = application ? application->mainQueue() : platform::MainQueue::shared();
        const std::uint64_t generation = ++generation_;
        // The weak pointer lets the tracker be destroyed while the timer sleeps. It requires the
        // tracker to be owned by a `shared_ptr`, as `onVisible` does.
        pending_ = platform::Task<void>::spawn(
            queue, [weak = weak_from_this(), generation, duration = minimumDuration_, &clock] {
                return runTimer(weak, generation, duration, clock);
            });
        return;
    }
    // Set before the action runs, so that an update caused by the action already sees it.
    hasTriggered_ = true;
    visibilityAction_();
}

platform::Awaitable<void> VisibilityTracker::runTimer(std::weak_ptr<VisibilityTracker> weak,
                                                      std::uint64_t generation, Clock::Duration duration,
                                                      Clock& clock) {
    bool slept = true;
    try {
        co_await platform::sleep(duration, clock);
    } catch (const platform::CancellationError&) {
        slept = false;
    }
    // Cancellation may also arrive after the sleep has ended normally, so it is asked for
    // separately.
    if (slept && !(co_await platform::isCancelled())) {
        // The window may have changed without an update reaching the tracker, hence the second
        // look.
        if (auto self = weak.lock(); self && self->isVisibleNow()) {
            self->hasTriggered_ = true;
            self->visibilityAction_();
        }
    }
    // If timer 1 is cancelled and timer 2 starts before 1 finishes, the generation is 2 and timer
    // 1 leaves the newer handle in place. The pointer is locked again because the action may have
    // released the tracker.
    if (auto self = weak.lock(); self && self->generation_ == generation) {
        self->pending_ = {};
    }
}

void VisibilityTracker::setFrame(Rect frame) {
    latestFrame_ = frame;
    update();
}

void VisibilityTracker::setInsets(DirectionalEdgeInsets insets, LayoutDirection direction) {
    // Leading and trailing become left and right here, so a change of layout direction has to pass
    // through this method again.
    containerBoundsInsets_ = insets.resolved(direction);
    update();
}

// Leaves `hasTriggered_` as it is, so a tracker that triggers once does not fire again when the
// view comes back.
void VisibilityTracker::stop() {
    pending_.cancel();
    pending_ = {};
}

AnyView onVisible(AnyView content, Float minimumVisiblePercentage, Clock::Duration minimumDuration,
                  bool triggerOnce, DirectionalEdgeInsets containerBoundsInsets,
                  std::function<void()> action) {
    return ViewBody("OnVisibleModifier", [=](ViewContext& context) {
        // The tracker is made once, on the first evaluation, and kept for the view's life.
        struct Holder {
            std::shared_ptr<VisibilityTracker> tracker;
        };
        auto holder = *context.state(std::make_shared<Holder>());
        // The minimum, the duration and the action of the first evaluation stay in force; later
        // values do not reach the tracker.
        if (!holder->tracker) {
            holder->tracker = std::make_shared<VisibilityTracker>(minimumVisiblePercentage, minimumDuration,
                                                                  triggerOnce, action);
        }
        auto shared = holder->tracker;
        const LayoutDirection direction = context.environment<LayoutDirectionKey>();
        return content
            .onGeometryChange<Rect>(
                [](const GeometryProxy& proxy) { return proxy.frame(CoordinateSpace::global()); },
                [shared](const Rect& frame) { shared->setFrame(frame); })
            .onAppear([shared, containerBoundsInsets, direction] {
                shared->setInsets(containerBoundsInsets, direction);
            })
            .onChange<DirectionalEdgeInsets>(
                containerBoundsInsets,
                [shared, direction](const DirectionalEdgeInsets&, const DirectionalEdgeInsets& insets) {
                    shared->setInsets(insets, direction);
                })
            .onChange<LayoutDirection>(
                direction,
                [shared, containerBoundsInsets](const LayoutDirection&, const LayoutDirection& next) {
                    shared->setInsets(containerBoundsInsets, next);
                })
            .onDisappear([shared] { shared->stop(); });
    });
}

} // namespace vtr
