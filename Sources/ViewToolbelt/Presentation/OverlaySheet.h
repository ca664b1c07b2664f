#pragma once

#include "ViewToolbelt/Presentation/DragValue.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <memory>
#include <optional>

namespace vtr {

namespace declarative = platform::ui::declarative;
using platform::ui::Float;

/// What an overlay sheet knows of a scroll view inside its content.
struct OverlaySheetScrollState {
    /// Whether the scroll view is scrolled to its top.
    std::function<bool()> isAtTop;
    /// Switches the scroll view's scrolling on or off; none when it cannot be switched.
    std::function<void(bool)> setScrollingEnabled;
};

/// The phase machine, offsets and drag sessions of an overlay sheet, without the platform. H is the
/// container's height. Changes of offsets go through `perform` with the animation they carry (none
/// for changes that follow the pointer); transitions end on the clock. Main queue only.
class OverlaySheetCore : public std::enable_shared_from_this<OverlaySheetCore> {
public:
    enum class Phase { hidden, presenting, shown, dismissing };
    enum class AxisLock { horizontal, vertical };
    struct DragSession {
        bool startedWhenScrollWasAtTop = true;
        std::optional<AxisLock> axisLock;
        bool hasTakenOver = false;
        bool didDisableScrolling = false;
    };

    static constexpr Float axisLockDistance = 6;
    static constexpr Float dismissFraction = 0.24;
    static constexpr Float maximumOffsetFactor = 1.25;
    static constexpr double scrimOpacityFactor = 0.32;
    static constexpr platform::Clock::Duration presentDuration = std::chrono::milliseconds(350);
    static constexpr platform::Clock::Duration dismissDuration = std::chrono::milliseconds(300);
    static declarative::Animation presentSpring() {
        return declarative::Animation::interactiveSpring(0.35, 0.88, 0.12);
    }
    static declarative::Animation dismissSpring() {
        return declarative::Animation::interactiveSpring(0.32, 0.92, 0.1);
    }
    static declarative::Animation settleSpring() {
        return declarative::Animation::interactiveSpring(0.3, 0.86, 0.1);
    }

    OverlaySheetCore(declarative::Binding<bool> isPresented, platform::Clock& clock,
                     platform::MainQueue& queue);
    ~OverlaySheetCore();

    // Inputs the owner may replace at every evaluation.
    declarative::Binding<bool> isPresented;
    bool reduceMotion = false;
    std::function<void()> onDismiss;
    std::optional<OverlaySheetScrollState> scrollState;
    std::optional<declarative::Binding<Float>> presentationProgress;
    std::optional<declarative::Binding<Float>> dragTranslation;
    /// Applies a change of the offsets with an animation (none: without animation). By default it
    /// runs the change in a transaction carrying that animation.
    std::function<void(std::optional<declarative::Animation>, const std::function<void()>&)> perform;
    /// Told after any change of the phase or the offsets (the node marks itself for evaluation).
    std::function<void()> didChange;

    Phase phase() const { return phase_; }
    Float baseOffset() const { return baseOffset_; }
    Float dragOffset() const { return dragOffset_; }
    const std::optional<DragSession>& dragSession() const { return dragSession_; }
    bool hasLiveTransition() const;

    Float resolvedOffset(Float containerHeight) const;
    /// 0 while hidden or for H ≤ 0, else 1 − resolved offset / H in [0, 1].
    Float progress(Float containerHeight) const;
    double scrimOpacity(Float containerHeight) const {
        return scrimOpacityFactor * progress(containerHeight);
    }

    void appear(Float containerHeight);
    void disappear();
    void isPresentedChanged(bool value, Float containerHeight);
    /// The escape action: clears the binding, then dismisses.
    void requestDismiss(Float containerHeight);
    void dragChanged(const DragValue& value, Float containerHeight);
    void dragEnded(const DragValue& value, Float containerHeight);
    /// The gesture-active flag fell back to false (after an end, or for a cancelled drag).
    void gestureReset();

private:
    void syncPresentation(bool value, Float containerHeight);
    void present(Float containerHeight);
    void dismiss(Float containerHeight);
    void endDragSession();
    void resetDragOffsetWithoutAnimation();
    void applyDragTranslation(Float ty, Float containerHeight);
    void cancelTransition();
    void setPhase(Phase phase, Float containerHeight);
    void setBaseOffset(Float value, Float containerHeight);
    void setDragOffset(Float value, Float containerHeight);
    void updatePresentationProgress(Float containerHeight);
    void updateDragTranslation(Float value);
    void startTransition(platform::Clock::Duration duration, bool presenting, Float containerHeight);
    void finishTransition(bool presenting, Float containerHeight);

    platform::Clock& clock_;
    platform::MainQueue& queue_;
    Phase phase_ = Phase::hidden;
    Float baseOffset_ = 0;
    Float dragOffset_ = 0;
    // The timer that ends a transition; kept (cancelled) after a disappear, replaced by the next.
    platform::Task<void> transitionTask_;
    std::optional<DragSession> dragSession_;
    // The H of the last hook, for the progress written by changes that have none of their own.
    Float lastContainerHeight_ = 0;
};

/// A sheet shown inside the current window: as tall as its container, it slides up while
/// `isPresented` is true and down when it becomes false, follows a downward drag and dismisses
/// beyond a quarter of the height, and takes a drag over from a scroll view at its top.
struct OverlaySheet {
    declarative::Binding<bool> isPresented;
    bool showsScrim = true;
    std::optional<OverlaySheetScrollState> scrollState;
    std::optional<declarative::Binding<Float>> presentationProgress;
    std::optional<declarative::Binding<Float>> dragTranslation;
    std::function<void()> onDismiss;
    declarative::AnyView content;

    declarative::AnyView body(declarative::ViewContext& context) const;
};

} // namespace vtr
