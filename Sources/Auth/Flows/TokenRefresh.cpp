// The forced renewal of the session: one flow on the main queue for every overlapping caller, its
// refresh events and the logout after an irrecoverable failure.

#include "Auth/Flows/TokenRefresh.h"

#include "Analytics/Analytics.h"
#include "Auth/Auth.h"
#include "Auth/Auth0Auth.h"
#include "Auth/AuthLog.h"
#include "CoreToolbelt/ErrorClassification.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"

#include <algorithm>
#include <array>
#include <limits>

namespace vtr {

namespace events = protobuf_analytics_events::v1;
using platform::identity::AuthenticationError;
using platform::identity::Credentials;
using platform::identity::CredentialsManagerError;
using platform::identity::CredentialsManagerErrorKind;

namespace {

constexpr const char* kFile = "Auth/Auth0Auth";

/// What a failed renewal of the store reaches the callers as: a missing refresh token and a failed
/// write as the session's errors, the identity service's answer as it is, anything else unchanged.
std::exception_ptr renewalError(const std::exception_ptr& failure) {
    // An `exception_ptr` can only be inspected by throwing it again, hence the throw and catch
    // used as a type test.
    try {
        std::rethrow_exception(failure);
    } catch (const CredentialsManagerError& error) {
        if (error.kind() == CredentialsManagerErrorKind::noRefreshToken)
            return std::make_exception_ptr(AuthError(AuthError::Case::missingRefreshToken));
        if (error.kind() == CredentialsManagerErrorKind::storeFailed)
            return std::make_exception_ptr(AuthError(AuthError::Case::couldNotSaveCredentials));
        // Only an `AuthenticationError` is taken out of its wrapper. With another cause, such as a
        // transport error, the inner handler falls through and the caller gets the whole
        // `CredentialsManagerError`.
        if (error.kind() == CredentialsManagerErrorKind::renewFailed && error.cause()) {
            try {
                std::rethrow_exception(error.cause());
            } catch (const AuthenticationError&) {
                return error.cause();
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return failure;
}

} // namespace

events::AccessTokenRefreshTriggerType
normalizedTokenRefreshTrigger(events::AccessTokenRefreshTriggerType trigger) {
    // Both tracking methods normalise the raw trigger themselves, so an unspecified one warns
    // twice for the caller that starts a renewal (request and result) and once for a caller that
    // joins it.
    if (trigger == events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_UNSPECIFIED) {
        authLog().warn("Unexpected unspecified token refresh trigger; defaulting to manual", {},
                       authCallSite(kFile, "normalizedTokenRefreshTrigger(_:)"));
        return events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_MANUAL;
    }
    if (!events::AccessTokenRefreshTriggerType_IsValid(trigger)) {
        // The raw number goes into the log because the event will only show MANUAL.
        authLog().warn("Unexpected token refresh trigger rawValue: " +
                           std::to_string(static_cast<int>(trigger)) + "; defaulting to manual",
                       {}, authCallSite(kFile, "normalizedTokenRefreshTrigger(_:)"));
        return events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_MANUAL;
    }
    return trigger;
}

events::AccessTokenRefreshExecutionContextType tokenRefreshExecutionContext(const platform::Bundle& bundle) {
    // The classic extension key is asked first, the ExtensionKit one only when it is absent.
    auto point = bundle.stringInInfoDictionary("NSExtension", "NSExtensionPointIdentifier");
    if (!point)
        point = bundle.stringInInfoDictionary("EXAppExtensionAttributes", "EXExtensionPointIdentifier");
    if (point)
        return *point == "com.apple.widgetkit-extension" || *point == "com.apple.widget-extension"
                   ? events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_WIDGET_EXTENSION
                   : events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_APP_EXTENSION_OTHER;
    // Without a declared extension point the bundle's suffix decides: "Share.appex" is another
    // extension, "Main.app" the main app.
    return bundle.bundlePath().extension() == ".appex"
               ? events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_APP_EXTENSION_OTHER
               : events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_MAIN_APP;
}

// Decides whether a failed refresh ends the session, so every doubtful shape of error answers
// false. It takes a bare `AuthenticationError` as well as one wrapped by the credentials manager,
// since `renewalError` can let either through. The error must not be null, because rethrowing a
// null pointer is undefined.
bool isIrrecoverableRefreshFailure(const std::exception_ptr& error) {
    std::exception_ptr candidate = error;
    try {
        std::rethrow_exception(error);
    } catch (const CredentialsManagerError& storeError) {
        // The wrapper may carry no cause, which leaves the candidate null; the check below must
        // come before the second rethrow.
        candidate = storeError.cause();
    } catch (...) {
    }
    if (!candidate)
        return false;
    try {
        std::rethrow_exception(candidate);
    } catch (const AuthenticationError& authentication) {
        if (authentication.statusCode() != 401)
            return false;
        // Expects a body such as {"error": {"code": "refresh_token_reused"}}. A flat {"error":
        // "some text"} is not an object and counts as recoverable, as does a code that is not a
        // string.
        const auto* nested = authentication.info().find("error");
        if (!nested || !nested->isObject())
            return false;
        const auto* codeValue = nested->asObject().find("code");
        const auto* code = codeValue ? codeValue->getIf<std::string>() : nullptr;
        if (!code)
            return false;
        // A code added here signs the user out whenever a 401 carries it; the match is exact and
        // case-sensitive.
        static constexpr std::array<std::string_view, 3> irrecoverable = {
            "refresh_token_expired", "refresh_token_invalidated", "refresh_token_reused"};
        return std::find(irrecoverable.begin(), irrecoverable.end(), *code) != irrecoverable.end();
    } catch (...) {
        return false;
    }
}

std::uint32_t refreshLatencyMilliseconds(platform::Clock::Duration elapsed) {
    // The cast truncates, so 1999 microseconds become 1 ms. A negative span is clamped to 0, and a
    // span beyond 4294967295 ms (about 49.7 days) to that maximum instead of wrapping round.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(milliseconds, 0, std::numeric_limits<std::uint32_t>::max()));
}

platform::Awaitable<Token> Auth0Auth::forceRenewCredentials(events::AccessTokenRefreshTriggerType trigger) {
    // `shared_from_this` keeps the session alive until the task ends, and requires that it is
    // owned by a `shared_ptr`.
    auto onMain = [self = shared_from_this(), trigger]() -> platform::Awaitable<Token> {
        co_return co_await self->forceRenewOnMainQueue(trigger);
    };
    auto task = platform::Task<Token>::spawn(platform::MainQueue::shared(), std::move(onMain));
    co_return co_await task.value();
}

platform::Awaitable<Token> Auth0Auth::forceRenewOnMainQueue(events::AccessTokenRefreshTriggerType trigger) {
    // The main queue orders the check for a running renewal and the start of a new one.
    if (inFlightCredentialRenewal_) {
        // A copy, because the caller that started the renewal resets the member when the task
        // ends, possibly before this one resumes.
        const auto running = *inFlightCredentialRenewal_;
        // A joining caller reports its own trigger under the running flow's identifiers; the
        // result event later carries only the starter's trigger.
        trackTokenRefreshRequested(running.refreshFlowID, running.refreshAttemptID, trigger, true);
        co_return co_await running.task.value();
    }
    // A flow makes a single attempt, so one identifier serves as both flow and attempt.
    const auto id = platform::UUID().uuidString();
    trackTokenRefreshRequested(id, id, trigger, false);
    auto flow = [self = shared_from_this(), trigger, id]() -> platform::Awaitable<Token> {
        co_return co_await self->performCredentialRenewal(trigger, id, id);
    };
    auto task = platform::Task<Token>::spawn(std::move(flow));
    // There is no suspension between the check at the top and this assignment, so no other caller
    // on the main queue can start a second renewal in between.
    inFlightCredentialRenewal_ = InFlightCredentialRenewal{task, id, id};
    std::exception_ptr failure;
    std::optional<Token> token;
    try {
        token = co_await task.value();
    } catch (...) {
        // Held rather than left to propagate, so that the reset below runs after a failure too.
        failure = std::current_exception();
    }
    // Without this, later calls would join the finished task and get its old token or error again.
    // The task includes any forced logout, so callers arriving during that logout still join it.
    inFlightCredentialRenewal_.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*token);
}

platform::Awaitable<Token> Auth0Auth::performCredentialRenewal(events::AccessTokenRefreshTriggerType trigger,
                                                               std::string refreshFlowID,
                                                               std::string refreshAttemptID) {
    // The latency covers the hops between queues and any wait for the store as well as the
    // request; it is measured before a forced logout, which it leaves out.
    const auto started = environment_.clock->now();
    // The renewal is started from the main queue and awaited there, as a background-task wrapper
    // without an application object does; it runs on the session's queue.
    auto renewing = [self = shared_from_this()]() -> platform::Awaitable<Token> {
        co_return co_await self->renewStoredCredentials();
    };
    auto wrapped = platform::Task<Token>::spawn(platform::MainQueue::shared(), std::move(renewing));
    std::exception_ptr failure;
    std::optional<Token> token;
    try {
        token = co_await wrapped.value();
    } catch (...) {
        failure = std::current_exception();
    }
    const auto latency = refreshLatencyMilliseconds(environment_.clock->now() - started);
    if (!failure) {
        trackTokenRefreshResult(refreshFlowID, refreshAttemptID, trigger,
                                events::ACCESS_TOKEN_REFRESH_RESULT_TYPE_SUCCESS, false, latency);
        co_return std::move(*token);
    }
    // Cancellation is ruled out first, so an abandoned request never signs the user out.
    const bool irrecoverable = !isTaskOrURLCancellation(failure) && isIrrecoverableRefreshFailure(failure);
    trackTokenRefreshResult(refreshFlowID, refreshAttemptID, trigger,
                            events::ACCESS_TOKEN_REFRESH_RESULT_TYPE_FAILURE, irrecoverable, latency);
    // The result event is sent before the logout starts, and the logout is awaited before the
    // rethrow, so callers see the error once the session has been signed out. The reason is passed
    // explicitly because `makeLogoutAction` derives none for a system-forced logout.
    if (irrecoverable)
        co_await logOut(events::ACCESS_LOGOUT_TYPE_SYSTEM_FORCED_LOGOUT,
                        events::ACCESS_LOGOUT_ACTION_LOCATION_UNSPECIFIED,
                        events::ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_SYSTEM_FORCED_TOKEN_REFRESH_FAILURE,
                        true);
    std::rethrow_exception(failure);
}

platform::Awaitable<Token> Auth0Auth::renewStoredCredentials() {
    // The lambda captures nothing and reaches the session through `self`, so the returned
    // awaitable depends on no local of this function.
    return isolated<Token>([](Auth0Auth& self) -> platform::Awaitable<Token> {
        // Refuses even when an entry is still in the store, as after a logout whose deletion
        // failed.
        if (self.signedOut_)
            throw CredentialsManagerError(CredentialsManagerErrorKind::noCredentials);
        // The store's own renewal: it holds the refresh lock, so a renewal the store starts for a
        // token about to expire and this one are the same request, and a rotated refresh token is
        // never sent twice. It reads the stored credentials itself and checks the renewed user.
        std::exception_ptr failure;
        std::optional<Credentials> renewed;
        try {
            const auto& header = Auth::deviceIDHeader();
            const auto manager = self.credentialsManager();
            auto renewing = manager->renew({}, {{header.first, header.second}});
            renewed = co_await std::move(renewing);
        } catch (...) {
            failure = std::current_exception();
        }
        // Translated before it leaves, so callers meet a missing refresh token as an `AuthError`.
        // `isIrrecoverableRefreshFailure` answers false for that type, so it forces no logout.
        if (failure)
            std::rethrow_exception(renewalError(failure));
        // The refresh token is left out and stays with the store.
        auto token = Token{renewed->accessToken, renewed->idToken, renewed->expiresAt};
        // The state changes before the token is returned, so a caller that resumes with the new
        // token also finds it in the session's state.
        self.updateAuthState(AuthState::token(token));
        co_return token;
    });
}

void Auth0Auth::trackTokenRefreshRequested(const std::string& refreshFlowID,
                                           const std::string& refreshAttemptID,
                                           events::AccessTokenRefreshTriggerType trigger,
                                           bool requestedIdempotentRefresh) const {
    events::AccessTokenRefreshRequest event;
    event.set_auth_session_logging_id(*authSessionLoggingID());
    event.set_refresh_attempt_id(refreshAttemptID);
    event.set_refresh_flow_id(refreshFlowID);
    event.set_trigger_type(normalizedTokenRefreshTrigger(trigger));
    event.set_execution_context_type(tokenRefreshExecutionContext(bundle()));
    // True for a caller that joined a running renewal, false for the one that started it.
    event.set_requested_idempotent_refresh(requestedIdempotentRefresh);
    Analytics::track(event, {}, authCallSite(kFile, "trackTokenRefreshRequested"));
}

void Auth0Auth::trackTokenRefreshResult(const std::string& refreshFlowID, const std::string& refreshAttemptID,
                                        events::AccessTokenRefreshTriggerType trigger,
                                        events::AccessTokenRefreshResultType resultType, bool isIrrecoverable,
                                        std::uint32_t latencyMilliseconds) const {
    events::AccessTokenRefreshResult event;
    event.set_auth_session_logging_id(*authSessionLoggingID());
    event.set_refresh_attempt_id(refreshAttemptID);
    event.set_refresh_flow_id(refreshFlowID);
    event.set_trigger_type(normalizedTokenRefreshTrigger(trigger));
    event.set_execution_context_type(tokenRefreshExecutionContext(bundle()));
    event.set_result_type(resultType);
    event.set_is_irrecoverable(isIrrecoverable);
    event.set_latency_ms(latencyMilliseconds);
    Analytics::track(event, {}, authCallSite(kFile, "trackTokenRefreshResult"));
}

const platform::Bundle& Auth0Auth::bundle() const {
    // An environment without a bundle means the process's main bundle; this choice decides the
    // execution context both events report.
    return environment_.bundle ? *environment_.bundle : platform::Bundle::main();
}

} // namespace vtr
