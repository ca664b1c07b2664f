// The logout of the session: the facade's logout tasks, the events, revocation and the signed-out
// state.

#include "Auth/Flows/LogoutAction.h"

#include "Analytics/Analytics.h"
#include "Auth/Auth.h"
#include "Auth/Auth0Auth.h"
#include "Auth/AuthLog.h"

namespace vtr {

namespace events = protobuf_analytics_events::v1;

namespace {
// Records from here are filed under the session class, the same name the token refresh uses.
constexpr const char* kFile = "Auth/Auth0Auth";
constexpr const char* kLogOut = "logOut(type:location:reasonV2:shouldTrackLogoutAction:)";
} // namespace

events::AccessLogoutReasonV2 logoutReasonForLocation(events::AccessLogoutActionLocation location) {
    // Because of the `default` label the compiler does not warn when a new location is added to
    // the enum; it reports a manual logout until it gets a case here.
    switch (location) {
    case events::ACCESS_LOGOUT_ACTION_LOCATION_SSO_CATCH_ALL_MODAL:
    case events::ACCESS_LOGOUT_ACTION_LOCATION_INVALID_ACCOUNT_MODAL:
    case events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_ERROR_VIEW:
        return events::ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_USER_INITIATED_RECOVERABLE_AUTH_ERROR;
    case events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_DELETION_REQUIRED_LOGIN_CONFIRMATION_DIALOG:
    case events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_DELETION_SUCCESS_ALERT:
        return events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_ACCOUNT_DELETED;
    case events::ACCESS_LOGOUT_ACTION_LOCATION_BACKEND_ENVIRONMENT_CHANGE_ALERT:
        return events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_BACKEND_ENVIRONMENT_CHANGE;
    case events::ACCESS_LOGOUT_ACTION_LOCATION_CONTINUE_CONVERSATION_SIGN_OUT_PROMPT:
    case events::ACCESS_LOGOUT_ACTION_LOCATION_NO_AUTH_TO_SIGNUP:
    case events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_SWITCHER_MENU:
        return events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_ACCOUNT_SWITCH;
    default:
        return events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT;
    }
}

events::AccessLogoutAction makeLogoutAction(events::AccessLogoutType type,
                                            events::AccessLogoutActionLocation location,
                                            std::optional<events::AccessLogoutReasonV2> reasonV2) {
    events::AccessLogoutAction action;
    action.set_location(location);
    action.set_logout_type(type);
    // A given reason wins for every logout type. Without one, a user-initiated logout from
    // ACCOUNT_SWITCHER_MENU reports ACCOUNT_SWITCH, while a system-forced logout leaves the field
    // unset, so such callers must pass their reason.
    if (reasonV2)
        action.set_reason_v2(*reasonV2);
    else if (type == events::ACCESS_LOGOUT_TYPE_USER_INITIATED)
        action.set_reason_v2(logoutReasonForLocation(location));
    return action;
}

platform::Awaitable<void> Auth0Auth::logOut(events::AccessLogoutType type,
                                            events::AccessLogoutActionLocation location,
                                            std::optional<events::AccessLogoutReasonV2> reasonV2,
                                            bool shouldTrackLogoutAction) {
    auto loggingOut = [type, location, reasonV2,
                       shouldTrackLogoutAction](Auth0Auth& self) -> platform::Awaitable<void> {
        // The hook is loaded into a local, so the one that was tested is the one awaited, even if
        // another is set meanwhile.
        auto closure = self.onLogoutPerform_.load();
        if (!closure)
            authLog().assertionFailure("`onLogoutPerform` should not be `nil` when `logout` is called", {},
                                       false, authCallSite(kFile, kLogOut));
        else
            co_await closure();
        // The hook and both events come before the revocation, while the credentials and the
        // signed-in state are still in place.
        self.track(AuthEvent(AuthEvent::Case::logout), {});
        if (shouldTrackLogoutAction)
            Analytics::track(makeLogoutAction(type, location, reasonV2), {},
                             authCallSite(kFile, "trackLogoutAction(type:location:reasonV2:)"));
        std::exception_ptr failure;
        // Revocation may fail, for instance without a network, and must not stop the logout, so
        // the error is kept for the record instead of leaving the closure.
        try {
            const auto& header = Auth::deviceIDHeader();
            const auto manager = self.credentialsManager();
            auto revoking = manager->revoke({{header.first, header.second}});
            co_await std::move(revoking);
        } catch (...) {
            failure = std::current_exception();
        }
        // Only the failed path deletes the stored credentials itself; after a successful `revoke`
        // that is left to the manager. The error is logged and not rethrown, so the caller sees a
        // completed logout either way.
        if (failure) {
            // Deleted all the same; when that fails too, the signed-out mark keeps the user out.
            self.deleteStoredCredentials();
            authLog().error("Failed to revoke credentials on logout", {.error = LoggedError(failure)},
                            authCallSite(kFile, kLogOut));
        }
        // Reached with or without a revocation error. It comes last, so whoever awaits `logOut`
        // resumes with the session already signed out, which the forced logout after a failed
        // refresh builds on.
        self.updateAuthState(AuthState::noToken());
    };
    // The closure gets the session as `self` through `isolated`, the same route
    // `renewStoredCredentials` takes to it.
    co_await isolated<void>(std::move(loggingOut));
}

} // namespace vtr
