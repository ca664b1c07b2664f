#pragma once

#include "APIClient/Headers/RequestHeaders.h"
#include "Auth/AuthState.h"
#include "Auth/AuthType.h"
#include "Auth/RestorableSession.h"
#include "CombineToolbelt/MainActorPublished.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/Locked.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

struct QueuedLogin;

/// The session object of the signed-in user, which the rest of the system holds: it mirrors the
/// state of its implementation (`AuthType`, `Auth0Auth` in this system) on the main queue,
/// forwards every operation to it, waits for a settled or a signed-in state, runs the logout tasks
/// at every logout, keeps a login queued by a logout, and gives the device-id header. The API
/// client reaches it only as `AuthUsageProviding`.
///
/// `authState`, `logoutTasks` and the waits belong to the main queue; the forwarders may be called
/// anywhere (the implementation runs them on its own queue).
class Auth final : public AuthUsageProviding, public std::enable_shared_from_this<Auth> {
public:
    /// Proof Key for Code Exchange (RFC 7636).
    struct PKCE {
        PKCE() = delete;

        struct Pair {
            std::string verifier;
            /// BASE64URL(SHA-256(verifier)), the S256 method.
            std::string challenge;
            friend bool operator==(const Pair&, const Pair&) = default;
        };

        /// A new pair: a verifier of 43 characters from 32 random bytes, and its S256 challenge.
        static Pair generate();
        /// The S256 challenge of `verifier`.
        static std::string challenge(const std::string& verifier);
    };

    /// `transient` runs at the next logout only, `persistent` at every logout.
    enum class TaskType { transient, persistent };
    struct LogoutTask {
        TaskType type;
        std::function<platform::Awaitable<void>()> task;
    };

    /// Mirrors `authType`'s state from now on and hooks the logout tasks into its logouts. The
    /// logout tasks are timed on `clock`.
    static std::shared_ptr<Auth> make(std::shared_ptr<AuthType> authType,
                                      platform::Clock& clock = platform::Clock::continuous());
    ~Auth() override;

    /// The mirrored state; absent until the implementation publishes. Main queue.
    std::optional<AuthState> authState() const { return authState_.wrappedValue(); }
    /// The state's values, the current one first.
    auto authStatePublisher() const { return authState_.subject; }

    std::optional<UserID> userID() const override { return authType_->userID(); }
    platform::Awaitable<Token>
    forceRenewCredentials(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger) override {
        return authType_->forceRenewCredentials(trigger);
    }
    platform::Awaitable<AuthUsageMethod> usageMethod() override { return authType_->usageMethod(); }

    /// The first state that is `token` or `noToken` (the current one included); throws
    /// TimeoutError when none comes within `timeout` on the clock.
    platform::Awaitable<AuthState> awaitFirstAuthState(platform::Clock::Duration timeout);
    /// Returns at the first `token` state; a `noToken` does not end the wait; throws TimeoutError.
    platform::Awaitable<void> waitUntilLoggedIn(platform::Clock::Duration timeout);

    platform::Awaitable<platform::identity::Credentials> currentCredentials() {
        return authType_->currentCredentials();
    }
    /// Stores the credentials, then reloads the stored token into the state.
    platform::Awaitable<void> replaceTokens(platform::identity::Credentials credentials);
    platform::Awaitable<bool> captureFirstLaunchSessionSnapshotIfPresent() {
        return authType_->captureFirstLaunchSessionSnapshotIfPresent();
    }
    /// This platform keeps no first-launch snapshot: nothing is loaded, stored or restored.
    std::optional<FirstLaunchSessionSnapshotStore::RestorableSession> loadFirstLaunchSessionSnapshot() const {
        return std::nullopt;
    }
    void clearFirstLaunchSessionSnapshot() {}
    void updateFirstLaunchRestorableSession(const FirstLaunchSessionSnapshotStore::RolloutState&) {}
    std::optional<FirstLaunchSessionSnapshotStore::RolloutState>
    loadStoredFirstLaunchRestorableSessionRolloutState() const {
        return std::nullopt;
    }
    /// Throws `noValidCredentialsFound`.
    platform::Awaitable<Token> restoreSessionFromFirstLaunchSnapshot();

    platform::Awaitable<void> reset() { return authType_->reset(); }
    platform::Awaitable<LoginResult> login(LoginRequest request) {
        return authType_->login(std::move(request));
    }
    platform::Awaitable<void> updateCredentials(platform::identity::Credentials credentials);
    /// Queues `queuedLogin` when given (an absent one keeps an earlier one), then logs out.
    platform::Awaitable<void>
    logOut(std::shared_ptr<const QueuedLogin> queuedLogin,
           protobuf_analytics_events::v1::AccessLogoutType type,
           protobuf_analytics_events::v1::AccessLogoutActionLocation location,
           std::optional<protobuf_analytics_events::v1::AccessLogoutReasonV2> reasonV2,
           bool shouldTrackLogoutAction);
    /// The login a logout queued; the host application reads it after the logout.
    std::shared_ptr<const QueuedLogin> queuedLogin() const { return queuedLogin_.load(); }

    /// ("VTR-Device-Id", the shared device identifier), made once.
    static const std::pair<std::string, std::string>& deviceIDHeader();

    /// What runs at logout, in order; after each logout only the persistent tasks are left. The
    /// host application registers them. Main queue.
    std::vector<LogoutTask> logoutTasks;

private:
    struct SettledStates;
    struct SignedInStates;

    Auth(std::shared_ptr<AuthType> authType, platform::Clock& clock);

    /// Runs every logout task at once, waits for all, records how long that took
    /// ("Finished running log out tasks", histogram "log_out_tasks_latency") and drops the
    /// transient ones. Main queue.
    platform::Awaitable<void> runLogoutTasks();

    MainActorPublished<std::optional<AuthState>> authState_{std::nullopt};
    const std::shared_ptr<AuthType> authType_;
    platform::Locked<std::shared_ptr<const QueuedLogin>> queuedLogin_;
    platform::combine::AnyCancellable subscription_;
    platform::Clock* clock_;
};

} // namespace vtr
