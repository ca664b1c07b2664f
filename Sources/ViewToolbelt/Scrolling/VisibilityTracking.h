#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vtr {

namespace declarative = platform::ui::declarative;
using platform::ui::DirectionalEdgeInsets;
using platform::ui::EdgeInsets;
using platform::ui::Float;
using platform::ui::LayoutDirection;
using platform::ui::Rect;

/// The part of `frame`'s area inside `container`, 0...1; 0 for an empty frame or container.
Float visibleFraction(Rect frame, Rect container);

/// The area visibility is measured against: the visible rectangle of the main window's content view
/// less `insets` (the bottom inset moves the origin); the zero rectangle, so inset, without one.
Rect visibilityContainer(EdgeInsets insets);

/// Decides when a view has been visible long enough. Every operation runs on the main thread; the
/// timer sleeps on the application's clock and holds the tracker weakly.
class VisibilityTracker : public std::enable_shared_from_this<VisibilityTracker> {
public:
    VisibilityTracker(Float minimumVisiblePercentage, platform::Clock::Duration minimumDuration,
                      bool triggerOnce, std::function<void()> visibilityAction);
    ~VisibilityTracker();

    /// Evaluates visibility now: starts, fires or cancels as the fraction says.
    void update();
    void setFrame(Rect frame);
    void setInsets(DirectionalEdgeInsets insets, LayoutDirection direction);
    /// Cancels a pending timer; whether the action has run is kept.
    void stop();

    bool hasTriggered() const { return hasTriggered_; }
    bool hasPendingTimer() const { return pending_.isValid(); }
    EdgeInsets containerBoundsInsets() const { return containerBoundsInsets_; }

private:
    static platform::Awaitable<void> runTimer(std::weak_ptr<VisibilityTracker> weak, std::uint64_t generation,
                                              platform::Clock::Duration duration, platform::Clock& clock);
    bool isVisibleNow() const;

    const Float minimumVisiblePercentage_;
    const platform::Clock::Duration minimumDuration_;
    const bool triggerOnce_;
    const std::function<void()> visibilityAction_;
    platform::Task<void> pending_;
    // Which timer `pending_` names: a timer that ends late never clears a newer one's handle.
    std::uint64_t generation_ = 0;
    bool hasTriggered_ = false;
    Rect latestFrame_;
    EdgeInsets containerBoundsInsets_;
};

/// Calls `action` once at least `minimumVisiblePercentage` of the view's area has been inside the
/// main window's visible area for `minimumDuration` (at once when not positive); with `triggerOnce`
/// only the first time for the view's life.
declarative::AnyView onVisible(declarative::AnyView content, Float minimumVisiblePercentage,
                               platform::Clock::Duration minimumDuration, bool triggerOnce,
                               DirectionalEdgeInsets containerBoundsInsets, std::function<void()> action);

/// How much of a view's area shows.
struct ViewVisibilityMetrics {
    Float visibleArea = 0;
    Float totalArea = 0;
    friend bool operator==(const ViewVisibilityMetrics&, const ViewVisibilityMetrics&) = default;
};

/// The values of a scroll view's geometry, held as plain values.
struct ScrollGeometryIfAvailable {
    platform::ui::Point contentOffset;
    platform::ui::Size contentSize;
    EdgeInsets contentInsets;
    platform::ui::Size containerSize;
    Rect visibleRect;
    Rect bounds;
    friend bool operator==(const ScrollGeometryIfAvailable&, const ScrollGeometryIfAvailable&) = default;
};

} // namespace vtr
