/*
 * Answers the session snapshot calls without storing anything, and reads two rollout flags from an
 * experiment layer. The snapshot coroutines ignore their arguments, so a load that follows an
 * update still gives nothing. The rollout path runs from `loadRemoteState` through a spawned task
 * to `layer` and `rolloutState`, and its result goes to the caller alone.
 */
#include "Auth/RestorableSession.h"

#include "Auth/AuthLog.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Platform/Concurrency/Task.h"

namespace vtr {

platform::Awaitable<std::optional<FirstLaunchSessionSnapshotStore::RestorableSession>>
FirstLaunchSessionSnapshotStore::loadRestorableSession() {
    co_return std::nullopt;
}

platform::Awaitable<void> FirstLaunchSessionSnapshotStore::update(std::optional<RestorableSession>) {
    co_return;
}

platform::Awaitable<void> FirstLaunchSessionSnapshotStore::clearRestorableSessionArtifacts() {
    co_return;
}

platform::Awaitable<std::optional<FirstLaunchSessionSnapshotStore::RolloutState>>
FirstLaunchSessionSnapshotStore::loadStoredRolloutState() {
    co_return std::nullopt;
}

platform::Awaitable<void> FirstLaunchSessionSnapshotStore::update(RolloutState) {
    co_return;
}

platform::Awaitable<void> FirstLaunchSessionSnapshotStore::clearRolloutState() {
    co_return;
}

platform::Awaitable<void> FirstLaunchSessionSnapshotStore::clear() {
    co_return;
}

// Built on the first call; the language runs this initialization once even if threads race, and
// callers share the one object.
const StatsigExperimentLayer& RestorableSessionRollout::layer() {
    static const StatsigExperimentLayer layer("convora_ios_restorable_auth_session", false, false);
    return layer;
}

platform::Awaitable<FirstLaunchSessionSnapshotStore::RolloutState>
RestorableSessionRollout::loadRemoteState() {
    // The lambda captures nothing, so its coroutine depends on no closure that could be gone once
    // the task runs.
    auto body = []() -> platform::Awaitable<FirstLaunchSessionSnapshotStore::RolloutState> {
        co_return rolloutState(layer().wrappedValue());
    };
    auto task = platform::Task<FirstLaunchSessionSnapshotStore::RolloutState>::spawn(std::move(body));
    co_return co_await task.value();
}

FirstLaunchSessionSnapshotStore::RolloutState
RestorableSessionRollout::rolloutState(const StatsigExperimentLayerWrapper& layer) {
    const bool eligible =
        layer.value("is_enabled", false, authCallSite("Auth/RestorableSession", "rolloutState(from:)"));
    const bool killSwitch = layer.value("is_kill_switch_enabled", false,
                                        authCallSite("Auth/RestorableSession", "rolloutState(from:)"));
    // The braces fill the fields by position, eligibility first. Both are Booleans, so a swap
    // would still compile.
    return {eligible, killSwitch};
}

} // namespace vtr
