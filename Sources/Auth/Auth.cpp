/*
 * Connects one AuthType implementation to the main queue in both directions. States the
 * implementation publishes pass through a sink into authState_, and its logout callback comes back
 * into runLogoutTasks(). Operations are forwarded to authType_, and their effect on the state
 * returns through that sink instead of being set here. The two waits are filters over the subject
 * of authState_, handed to awaitFirstValue with the injected clock.
 */
#include "Auth/Auth.h"

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "Auth/AuthError.h"
#include "Auth/AuthLog.h"
#include "CombineToolbelt/AwaitFirstValue.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Duration.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace vtr {

namespace {
constexpr const char* kFile = "Auth/Auth";
}

// Named, not lambdas: a coroutine's local lambda types have no linkage, which the publishers'
// frames would then hold.
struct Auth::SettledStates {
    // An empty result makes compactMap drop the value, so both an absent state and one still
    // resolving its token keep the wait going.
    std::optional<AuthState> operator()(const std::optional<AuthState>& state) const {
        return state && !state->isResolvingToken() ? state : std::nullopt;
    }
};
struct Auth::SignedInStates {
    std::optional<AuthState> operator()(const std::optional<AuthState>& state) const {
        return state && state->isToken() ? state : std::nullopt;
    }
};

std::shared_ptr<Auth> Auth::make(std::shared_ptr<AuthType> authType, platform::Clock& clock) {
    // The constructor is private, so make_shared cannot reach it. The hooks are attached here and
    // not in the constructor because they need a weak pointer, which exists only once a shared_ptr
    // owns the object.
    std::shared_ptr<Auth> auth(new Auth(std::move(authType), clock));
    std::weak_ptr<Auth> weak = auth;
    auth->subscription_ =
        auth->authType_->authStatePublisher().sink([weak](const std::optional<AuthState>& state) {
            // The implementation delivers on the main queue; anywhere else is a programming error.
            if (!platform::MainQueue::shared().isCurrent()) {
                authLog().assertionFailure("Auth state delivered off the main queue", {}, false,
                                           authCallSite(kFile, "init(authType:)"));
            }
            // The weak pointer avoids a cycle: Auth owns authType_, which holds the logout
            // closure, so a strong capture there would keep both alive. A state arriving after
            // Auth is gone is dropped.
            if (auto self = weak.lock())
                self->authState_.setWrappedValue(state);
        });
    auth->authType_->setOnLogout([weak]() -> platform::Awaitable<void> {
        auto self = weak.lock();
        if (!self) {
            authLog().assertionFailure("`Auth` is missing when `Auth0Auth` tries to run logout tasks", {},
                                       false, authCallSite(kFile, "init(authType:)"));
            co_return;
        }
        // The strong capture keeps Auth alive until its tasks end. Awaiting the spawned task's
        // value makes the implementation's logout wait for them, although they run on the main
        // queue and not on the implementation's own.
        auto run = [self]() -> platform::Awaitable<void> { co_await self->runLogoutTasks(); };
        co_await platform::Task<void>::spawn(platform::MainQueue::shared(), std::move(run)).value();
    });
    return auth;
}

Auth::Auth(std::shared_ptr<AuthType> authType, platform::Clock& clock)
    : authType_(std::move(authType)), clock_(&clock) {}

Auth::~Auth() {
    subscription_.cancel();
}

const std::pair<std::string, std::string>& Auth::deviceIDHeader() {
    // The identifier is read on the first call and kept for the life of the process, so a later
    // change to it would not reach this header.
    static const std::pair<std::string, std::string> header{"VTR-Device-Id",
                                                            AppGroupSharedData::shared().deviceId().rawValue};
    return header;
}

platform::Awaitable<AuthState> Auth::awaitFirstAuthState(platform::Clock::Duration timeout) {
    auto settled = authState_.subject.compactMap(SettledStates());
    co_return co_await awaitFirstValue(std::move(settled), timeout, *clock_);
}

platform::Awaitable<void> Auth::waitUntilLoggedIn(platform::Clock::Duration timeout) {
    auto signedIn = authState_.subject.compactMap(SignedInStates());
    co_await awaitFirstValue(std::move(signedIn), timeout, *clock_);
}

platform::Awaitable<void> Auth::replaceTokens(platform::identity::Credentials credentials) {
    co_await authType_->replaceTokens(std::move(credentials));
    // Storing alone publishes nothing. This call reads the credentials back and publishes their
    // token; its result is discarded, but its failure still reaches the caller.
    co_await authType_->usageMethod();
}

platform::Awaitable<Token> Auth::restoreSessionFromFirstLaunchSnapshot() {
    throw AuthError(AuthError::Case::noValidCredentialsFound);
    // Never reached, but it makes the function a coroutine, so the error is delivered through the
    // awaitable like that of any other operation.
    co_return Token{};
}

platform::Awaitable<void> Auth::updateCredentials(platform::identity::Credentials credentials) {
    co_await authType_->updateCredentials(std::move(credentials), std::nullopt);
}

platform::Awaitable<void>
Auth::logOut(std::shared_ptr<const QueuedLogin> queuedLogin,
             protobuf_analytics_events::v1::AccessLogoutType type,
             protobuf_analytics_events::v1::AccessLogoutActionLocation location,
             std::optional<protobuf_analytics_events::v1::AccessLogoutReasonV2> reasonV2,
             bool shouldTrackLogoutAction) {
    // The login is stored before the logout begins, so code that runs during the logout can
    // already read it.
    if (queuedLogin)
        queuedLogin_.withLock(
            [&](std::shared_ptr<const QueuedLogin>& slot) { slot = std::move(queuedLogin); });
    co_await authType_->logOut(type, location, reasonV2, shouldTrackLogoutAction);
}

platform::Awaitable<void> Auth::runLogoutTasks() {
    const auto started = clock_->now();
    // Iterating over a copy keeps the loop valid if a task changes logoutTasks. startAll refers to
    // this copy, which lives in this frame until the group has finished.
    auto tasks = logoutTasks;
    // Named, not a temporary: g++ 12 destroys capturing lambda temporaries of a co_await twice.
    auto startAll = [&tasks](platform::TaskGroup<void>& group) -> platform::Awaitable<void> {
        // This only starts the tasks; withTaskGroup does the waiting. One task therefore must not
        // rely on an earlier entry having finished.
        for (const auto& entry : tasks)
            group.addTask(entry.task);
        co_return;
    };
    co_await platform::withTaskGroup<void>(std::move(startAll));
    const auto elapsed = clock_->now() - started;
    const platform::Duration duration(elapsed);
    authLog().info("Finished running log out tasks",
                   {.attributes = Attributes{{"ios.auth.log_out_tasks_duration", duration}}},
                   authCallSite(kFile, "runLogoutTasks()"));
    double seconds = std::chrono::duration<double>(elapsed).count();
    // Keeps the histogram value within the finite range of a double.
    seconds = std::clamp(seconds, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    authLog().hist("log_out_tasks_latency", seconds, "ios.", {}, {}, authCallSite(kFile, "runLogoutTasks()"));
    // With one transient and one persistent entry, the first logout runs both and the next runs
    // only the persistent one.
    std::erase_if(logoutTasks, [](const LogoutTask& entry) { return entry.type == TaskType::transient; });
}

} // namespace vtr
