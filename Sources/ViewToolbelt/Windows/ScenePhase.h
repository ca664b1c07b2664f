#pragma once

#include "Platform/UI/Declarative/Declarative.h"

#include <functional>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Where a scene stands; per window, derived from the window's activity.
enum class ScenePhase { active, inactive, background };

/// The phase of a window with control-activity `state`: a key or active window is active, any
/// other background. `inactive` is never derived.
constexpr ScenePhase scenePhase(declarative::ControlActiveState state) {
    switch (state) {
    case declarative::ControlActiveState::key:
    case declarative::ControlActiveState::active:
        return ScenePhase::active;
    default:
        return ScenePhase::background;
    }
}

/// Calls `action(old, new)` whenever the phase derived from the window's activity changes; nothing
/// when the view first shows. The new phase is stored before the action runs, so an action that
/// changes the activity again sees it stored.
struct OnScenePhaseChangeModifier {
    std::function<void(ScenePhase, ScenePhase)> action;
    /// The phase the comparison starts from.
    ScenePhase initialPhase = ScenePhase::active;

    declarative::AnyView body(declarative::AnyView content) const {
        return declarative::ViewBody(
            "OnScenePhaseChangeModifier",
            [content, action = action, start = initialPhase](declarative::ViewContext& context) {
                auto previous = context.state(start);
                const auto state = context.environment<declarative::ControlActiveStateKey>();
                return content.onChange<declarative::ControlActiveState>(
                    state, [previous, action](const declarative::ControlActiveState&,
                                              const declarative::ControlActiveState& now) {
                        const ScenePhase phase = scenePhase(now);
                        if (phase == *previous) {
                            return;
                        }
                        const ScenePhase old = *previous;
                        previous.set(phase);
                        if (action) {
                            action(old, phase);
                        }
                    });
            });
    }
};

/// The view with `action` called on each change of its window's scene phase.
inline declarative::AnyView onScenePhaseChange(const declarative::AnyView& view,
                                               std::function<void(ScenePhase, ScenePhase)> action) {
    return OnScenePhaseChangeModifier{std::move(action)}.body(view);
}

} // namespace vtr
