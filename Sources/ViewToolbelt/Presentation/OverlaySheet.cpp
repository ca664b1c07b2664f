/*
 * Slides a sheet up over its container, lets a downward drag dismiss it, and shares that drag with
 * a scroll view inside. The core is a state machine: the presentation binding moves the phase from
 * hidden through presenting to shown, and through dismissing back to hidden, with a timer closing
 * each animated step. The sheet's position is a base offset, moved by transitions, plus a drag
 * offset, moved by the finger. The setters for both offsets and the phase publish progress first
 * and then request a new evaluation. The view passes in container height, binding changes and
 * gesture events, and draws from the phase and the resolved offset.
 */
#include "ViewToolbelt/Presentation/OverlaySheet.h"

#include "ViewToolbelt/Effects/ChangeEffects.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vtr {

OverlaySheetCore::OverlaySheetCore(declarative::Binding<bool> isPresented, platform::Clock& clock,
                                   platform::MainQueue& queue)
    : isPresented(std::move(isPresented)), clock_(clock), queue_(queue) {
    // Callers pass lambdas that capture locals by reference, so whatever is assigned to perform
    // must run the change before it returns. An empty animation also disables animations, which
    // keeps the sheet directly under the finger during a drag.
    perform = [](std::optional<declarative::Animation> animation, const std::function<void()>& change) {
        declarative::Transaction transaction;
        transaction.animation = animation;
        transaction.disablesAnimations = !animation;
        declarative::withTransaction(transaction, change);
    };
}

OverlaySheetCore::~OverlaySheetCore() {
    transitionTask_.cancel();
}

// A cancelled task can still be a valid handle, so validity alone is not enough: after disappear()
// this must be false for appear() to restart the transition.
bool OverlaySheetCore::hasLiveTransition() const {
    return transitionTask_.isValid() && !transitionTask_.isCancelled() && !transitionTask_.isFinished();
}

// The two offsets are added before clamping, so an upward pull cannot lift the sheet above its
// resting place at 0.
Float OverlaySheetCore::resolvedOffset(Float containerHeight) const {
    return std::min(std::max(baseOffset_ + dragOffset_, Float(0)), maximumOffsetFactor * containerHeight);
}

Float OverlaySheetCore::progress(Float containerHeight) const {
    if (phase_ == Phase::hidden || !(containerHeight > 0)) {
        return 0;
    }
    // With a height of 800 and an offset of 200 this gives 0.75. The clamp matters when the offset
    // exceeds the height, where the result would fall below 0.
    return std::clamp(1 - resolvedOffset(containerHeight) / containerHeight, Float(0), Float(1));
}

void OverlaySheetCore::appear(Float containerHeight) {
    lastContainerHeight_ = containerHeight;
    // A transition whose timer a disappear cancelled runs again for the binding's value, so that the
    // sheet never stays mounted mid-transition (a dismissal without its onDismiss).
    if (!hasLiveTransition()) {
        // Restarts only where phase and binding agree; when they disagree, syncPresentation()
        // below turns the sheet round instead.
        if (phase_ == Phase::presenting && isPresented.get()) {
            present(containerHeight);
        } else if (phase_ == Phase::dismissing && !isPresented.get()) {
            dismiss(containerHeight);
        }
    }
    syncPresentation(isPresented.get(), containerHeight);
    // disappear() zeroes the published progress but keeps the phase, so a sheet that reappears
    // while shown changes no field and its progress has to be published again here.
    updatePresentationProgress(containerHeight);
    updateDragTranslation(dragOffset_);
}

void OverlaySheetCore::disappear() {
    transitionTask_.cancel();
    endDragSession();
    // Written directly because setDragOffset() would publish progress worked out from the kept
    // phase, while a sheet off screen reports 0.
    dragOffset_ = 0;
    if (presentationProgress && presentationProgress->get() != 0) {
        presentationProgress->set(0);
    }
    updateDragTranslation(0);
    if (didChange) {
        didChange();
    }
}

void OverlaySheetCore::isPresentedChanged(bool value, Float containerHeight) {
    syncPresentation(value, containerHeight);
}

// Acts only when value and phase disagree, so repeating a call does not restart a transition
// already heading the right way.
void OverlaySheetCore::syncPresentation(bool value, Float containerHeight) {
    if (value && (phase_ == Phase::hidden || phase_ == Phase::dismissing)) {
        present(containerHeight);
    } else if (!value && (phase_ == Phase::presenting || phase_ == Phase::shown)) {
        dismiss(containerHeight);
    }
}

void OverlaySheetCore::cancelTransition() {
    transitionTask_.cancel();
    transitionTask_ = {};
}

void OverlaySheetCore::present(Float containerHeight) {
    cancelTransition();
    endDragSession();
    // The sheet is placed one container height down before the phase leaves hidden. A hidden sheet
    // rests at base offset 0, so changing the phase first would briefly publish a progress of 1.
    setBaseOffset(containerHeight, containerHeight);
    setDragOffset(0, containerHeight);
    setPhase(Phase::presenting, containerHeight);
    if (reduceMotion) {
        setBaseOffset(0, containerHeight);
        setPhase(Phase::shown, containerHeight);
        return;
    }
    // The base offset takes its final value at once, inside the spring's transaction; the timer
    // started next only decides when the phase becomes shown.
    perform(presentSpring(), [&] { setBaseOffset(0, containerHeight); });
    startTransition(presentDuration, true, containerHeight);
}

void OverlaySheetCore::dismiss(Float containerHeight) {
    cancelTransition();
    endDragSession();
    setPhase(Phase::dismissing, containerHeight);
    // Folds the drag into the base offset so the sheet leaves from where the finger left it: base
    // 0 and drag 200 become base 200 and drag 0. This must come before the drag offset is cleared,
    // or the sheet would jump back up first.
    setBaseOffset(resolvedOffset(containerHeight), containerHeight);
    setDragOffset(0, containerHeight);
    if (reduceMotion) {
        setPhase(Phase::hidden, containerHeight);
        setBaseOffset(0, containerHeight);
        setDragOffset(0, containerHeight);
        if (onDismiss) {
            onDismiss();
        }
        return;
    }
    perform(dismissSpring(), [&] { setBaseOffset(containerHeight, containerHeight); });
    startTransition(dismissDuration, false, containerHeight);
}

void OverlaySheetCore::startTransition(platform::Clock::Duration duration, bool presenting,
                                       Float containerHeight) {
    // The task holds the core weakly, so a pending timer does not keep it alive. This needs the
    // core to be owned by a shared_ptr; otherwise the weak pointer is empty and the transition
    // never finishes. The clock is a plain pointer and must outlive the task.
    std::weak_ptr<OverlaySheetCore> weak = weak_from_this();
    platform::Clock* clock = &clock_;
    transitionTask_ = platform::Task<void>::spawn(
        queue_, [weak, clock, duration, presenting, containerHeight]() -> platform::Awaitable<void> {
            try {
                co_await platform::sleep(duration, *clock);
            } catch (const platform::CancellationError&) {
            }
            // A cancelled sleep lands here too, since its exception is swallowed above; without
            // this check a replaced transition would still change the phase.
            if (co_await platform::isCancelled()) {
                co_return;
            }
            if (auto self = weak.lock()) {
                self->finishTransition(presenting, containerHeight);
            }
        });
}

void OverlaySheetCore::finishTransition(bool presenting, Float containerHeight) {
    // The binding is read again because it may have changed during the animation; if it now
    // disagrees, the opposite transition starts rather than the sheet settling in the wrong state.
    const bool shown = isPresented.get();
    if (presenting) {
        if (shown) {
            setPhase(Phase::shown, containerHeight);
            transitionTask_ = {};
        } else {
            dismiss(containerHeight);
        }
        return;
    }
    if (shown) {
        present(containerHeight);
        return;
    }
    // Hidden is set before the base offset returns to 0, because progress is 0 in that phase
    // whatever the offset. In the other order it would jump to 1 for a moment.
    setPhase(Phase::hidden, containerHeight);
    setBaseOffset(0, containerHeight);
    setDragOffset(0, containerHeight);
    transitionTask_ = {};
    // Called last, so the callback finds the core hidden, with its offsets cleared and no
    // transition pending.
    if (onDismiss) {
        onDismiss();
    }
}

// Lowers the binding first, so that finishTransition() finds it false and does not present the
// sheet again.
void OverlaySheetCore::requestDismiss(Float containerHeight) {
    if (isPresented.get()) {
        isPresented.set(false);
    }
    dismiss(containerHeight);
}

// Turns scrolling back on only if this session turned it off. Calling it without a session does
// nothing, so the several paths that end a drag may overlap.
void OverlaySheetCore::endDragSession() {
    if (dragSession_ && dragSession_->didDisableScrolling && scrollState &&
        scrollState->setScrollingEnabled) {
        scrollState->setScrollingEnabled(true);
    }
    dragSession_.reset();
}

void OverlaySheetCore::resetDragOffsetWithoutAnimation() {
    if (dragOffset_ != 0) {
        const Float h = lastContainerHeight_;
        perform(std::nullopt, [&] { setDragOffset(0, h); });
    }
}

void OverlaySheetCore::applyDragTranslation(Float ty, Float containerHeight) {
    const Float offset = std::min(std::max(ty, Float(0)), maximumOffsetFactor * containerHeight);
    perform(std::nullopt, [&] { setDragOffset(offset, containerHeight); });
}

void OverlaySheetCore::dragChanged(const DragValue& value, Float containerHeight) {
    // Drags also count while presenting: the base offset is already 0 by then, so the drag offset
    // alone moves the sheet.
    if (phase_ != Phase::shown && phase_ != Phase::presenting) {
        return;
    }
    if (!isFinite(value) || !(containerHeight > 0)) {
        return;
    }
    lastContainerHeight_ = containerHeight;
    if (!dragSession_) {
        // Whether the scroll view is at its top is sampled once, when the session starts. A drag
        // that begins mid-scroll therefore never moves the sheet, even if the content reaches its
        // top on the way. Without scroll state the answer is true.
        dragSession_ = DragSession{scrollState && scrollState->isAtTop ? scrollState->isAtTop() : true};
    }
    DragSession& session = *dragSession_;
    const Float tx = value.translation.width, ty = value.translation.height;
    // The axis is chosen once, when either distance first exceeds the limit, and holds for the
    // rest of the session. Equal distances count as vertical.
    if (!session.axisLock) {
        if (!(std::abs(tx) > axisLockDistance || std::abs(ty) > axisLockDistance)) {
            return;
        }
        session.axisLock = std::abs(tx) <= std::abs(ty) ? AxisLock::vertical : AxisLock::horizontal;
    }
    // Tested on every change, so a finger that returns above its start puts the sheet back at
    // rest. The takeover is kept, and moving down again resumes the drag.
    if (session.axisLock == AxisLock::horizontal || ty <= 0 || !session.startedWhenScrollWasAtTop) {
        resetDragOffsetWithoutAnimation();
        return;
    }
    if (!session.hasTakenOver) {
        // The content must still be at its top at the moment of takeover; afterwards this is not
        // asked again, because the sheet then owns the drag.
        if (scrollState && scrollState->isAtTop && !scrollState->isAtTop()) {
            resetDragOffsetWithoutAnimation();
            return;
        }
        session.hasTakenOver = true;
        if (scrollState && scrollState->setScrollingEnabled && !session.didDisableScrolling) {
            scrollState->setScrollingEnabled(false);
            session.didDisableScrolling = true;
        }
    }
    applyDragTranslation(ty, containerHeight);
}

void OverlaySheetCore::dragEnded(const DragValue& value, Float containerHeight) {
    if ((phase_ == Phase::shown || phase_ == Phase::presenting) && dragSession_ &&
        dragSession_->hasTakenOver && isFinite(value) && containerHeight > 0) {
        const Float threshold = dismissFraction * containerHeight;
        // Either the distance covered or the predicted end is enough, so a short, fast flick
        // dismisses too. Landing exactly on the threshold does not, and upward movement counts as
        // 0.
        if (std::max(value.translation.height, Float(0)) > threshold ||
            std::max(value.predictedEndTranslation.height, Float(0)) > threshold) {
            requestDismiss(containerHeight);
            endDragSession();
            return;
        }
        perform(settleSpring(), [&] { setDragOffset(0, containerHeight); });
    }
    endDragSession();
}

// Does nothing once dragEnded() has closed the session, so it covers gestures that stop without an
// end event. It has no height parameter and relies on the one stored by the last accepted change.
void OverlaySheetCore::gestureReset() {
    if (!dragSession_) {
        return;
    }
    endDragSession();
    const Float h = lastContainerHeight_;
    if (phase_ == Phase::shown || phase_ == Phase::presenting) {
        if (dragOffset_ != 0) {
            perform(settleSpring(), [&] { setDragOffset(0, h); });
        }
    } else {
        perform(std::nullopt, [&] { setDragOffset(0, h); });
    }
}

void OverlaySheetCore::setPhase(Phase phase, Float containerHeight) {
    if (phase_ == phase) {
        return;
    }
    phase_ = phase;
    if (phase == Phase::hidden || phase == Phase::dismissing) {
        endDragSession();
    }
    updatePresentationProgress(containerHeight);
    if (didChange) {
        didChange();
    }
}

// The early return avoids needless evaluations. Otherwise progress is published before didChange,
// so observers see the new value when the view is asked to evaluate.
void OverlaySheetCore::setBaseOffset(Float value, Float containerHeight) {
    if (baseOffset_ == value) {
        return;
    }
    baseOffset_ = value;
    updatePresentationProgress(containerHeight);
    if (didChange) {
        didChange();
    }
}

void OverlaySheetCore::setDragOffset(Float value, Float containerHeight) {
    if (dragOffset_ == value) {
        return;
    }
    dragOffset_ = value;
    updatePresentationProgress(containerHeight);
    updateDragTranslation(value);
    if (didChange) {
        didChange();
    }
}

void OverlaySheetCore::updatePresentationProgress(Float containerHeight) {
    if (presentationProgress) {
        const Float value = progress(containerHeight);
        // Writes only real changes, so the caller's binding is not notified for nothing.
        if (presentationProgress->get() != value) {
            presentationProgress->set(value);
        }
    }
}

void OverlaySheetCore::updateDragTranslation(Float value) {
    if (dragTranslation && dragTranslation->get() != value) {
        dragTranslation->set(value);
    }
}

declarative::AnyView OverlaySheet::body(declarative::ViewContext& context) const {
    constexpr Float infinity = std::numeric_limits<Float>::infinity();
    const auto core = *context.state(std::make_shared<OverlaySheetCore>(
        isPresented, detail::applicationClock(), platform::MainQueue::shared()));
    std::weak_ptr<declarative::Node> node = context.node().weak_from_this();
    // The core lives in view state across evaluations, so the caller's current binding, callbacks
    // and settings are copied in each time; otherwise it would go on using those of an earlier
    // evaluation.
    core->isPresented = isPresented;
    core->reduceMotion = context.environment<declarative::AccessibilityReduceMotionKey>();
    core->onDismiss = onDismiss;
    core->scrollState = scrollState;
    core->presentationProgress = presentationProgress;
    core->dragTranslation = dragTranslation;
    // The node is held weakly because its state holds the core, which holds this callback; a
    // strong pointer would close an ownership cycle.
    core->didChange = [node] {
        if (auto n = node.lock(); n && n->isMounted()) {
            n->setNeedsEvaluation();
        }
    };
    const auto self = *this;
    const bool presented = isPresented.get();
    const auto activeState = context.state(false);
    // Falls back to false when the gesture ends or is cancelled, and the observer at the end of
    // body turns that into gestureReset().
    const declarative::GestureState<bool> gestureIsActive(activeState, false);
    return declarative::GeometryReader([self, core, presented,
                                        gestureIsActive](const declarative::GeometryProxy& geometry) {
               const Float h = geometry.size().height;
               std::vector<declarative::AnyView> layers;
               // A hidden sheet adds no layers, but the stack around it remains, so the appear and
               // binding observers keep working.
               if (core->phase() != OverlaySheetCore::Phase::hidden) {
                   if (self.showsScrim) {
                       layers.push_back(declarative::Color(platform::ui::Color::black())
                                            .opacity(core->scrimOpacity(h))
                                            .ignoresSafeArea()
                                            .tag(platform::Any(std::string("scrim"))));
                   }
                   // Global coordinates keep the translation steady while the sheet itself moves
                   // under the finger. The minimum distance is 0 because dragChanged() applies its
                   // own threshold when it locks the axis.
                   const auto drag =
                       declarative::DragGesture(0, declarative::CoordinateSpace::global())
                           .updating<bool>(gestureIsActive,
                                           [](const DragValue&, bool& active) { active = true; })
                           .onChanged([core, h](const DragValue& value) { core->dragChanged(value, h); })
                           .onEnded([core, h](const DragValue& value) { core->dragEnded(value, h); });
                   const auto shaped =
                       self.content
                           .frame({.maxWidth = infinity,
                                   .maxHeight = infinity,
                                   .alignment = platform::ui::Alignment::top()})
                           .background(declarative::Color(platform::ui::Color::named("windowBackgroundColor"))
                                           .ignoresSafeArea())
                           .frame({.maxWidth = infinity, .maxHeight = infinity})
                           .contentShape("rectangle")
                           .trait("dragGesture",
                                  std::string("minimumDistance=0 space=global simultaneous mask=all"));
                   // The gesture runs alongside those of the content, so an inner scroll view
                   // still receives the drag; that is why the core disables scrolling once it
                   // takes over.
                   layers.push_back(
                       declarative::simultaneousGesture(shaped, drag, declarative::GestureMask::all)
                           .trait("shadow", std::string("black 0.2 radius=18 (0,-6)"))
                           .frame({.maxWidth = infinity,
                                   .maxHeight = h,
                                   .alignment = platform::ui::Alignment::top()})
                           .offset(0, core->resolvedOffset(h))
                           .trait("accessibilityTraits", std::string("isModal"))
                           .trait("accessibilityAction", std::string("escape"))
                           .tag(platform::Any(std::string("sheet"))));
               }
               return declarative::ZStack(platform::ui::ZStackLayout{platform::ui::Alignment::bottom()},
                                          layers)
                   .frame({.maxWidth = infinity, .maxHeight = infinity})
                   .onAppear([core, h] { core->appear(h); })
                   .onChange<bool>(presented, [core, h](const bool&, const bool& now) {
                       core->isPresentedChanged(now, h);
                   });
           })
        .ignoresSafeArea()
        .onDisappear([core] { core->disappear(); })
        .onChange<bool>(*activeState, [core](const bool&, const bool& now) {
            if (!now) {
                core->gestureReset();
            }
        });
}

} // namespace vtr
