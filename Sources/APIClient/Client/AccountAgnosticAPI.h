#pragma once

#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Client/DeviceCheck.h"
#include "APIClient/Client/IDTokenExchange.h"
#include "APIClient/Client/UserFeedback.h"

#include "Platform/URLLoading/HTTPCookieStorage.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vtr {

/// A client that can forget the backend's session cookies.
class AccountAgnosticResettableAPI {
public:
    virtual ~AccountAgnosticResettableAPI() = default;
    virtual void reset() = 0;
};

/// The client of the signed-in session, whatever account the user works in: it signs requests with
/// the session's token and renews an expired token once per request.
class AccountAgnosticAPI : public BaseAPI, public AccountAgnosticResettableAPI {
public:
    /// The session's user identifier, read once here and never refreshed.
    AccountAgnosticAPI(std::shared_ptr<RequestMakerType> requestMaker,
                       std::shared_ptr<AuthUsageProviding> auth);

    /// Further sites that get a copy of the device-check cookie after every refresh, and whose
    /// device-check cookies `reset()` removes. Empty until the host application inserts one.
    static platform::Locked<std::set<platform::URL>>& additionalDeviceCheckDomains();
    static void insertAdditionalDeviceCheckDomain(platform::URL url);

    const std::shared_ptr<AuthUsageProviding>& auth() const { return auth_; }

    std::optional<UserID> userID() const override { return resolvedUserID_; }
    platform::Awaitable<HTTPHeaders> httpHeaders(const platform::URLRequest& request, ContentType contentType,
                                                 std::optional<Token> oneTimeToken) override;
    /// For an expired token (`APIError::isTokenExpired`): renews the credentials and answers true;
    /// a failed renewal is logged as "Failed to renew credentials" and answers false. Any other
    /// error answers false without asking the session.
    platform::Awaitable<bool> shouldRetryAfterCredentialRenewal(const APIError& error) override;
    /// The session's forced renewal for an unauthorized request, timed as
    /// "credential_renewal_latency" with "ios.credential_renewal_latency.success".
    virtual platform::Awaitable<void> performCredentialRenewal();

    // Device attestation: requests to the backend host carry the "_devicecheck" cookie.

    /// The base configuration, then, for a device-check-eligible request without a valid
    /// device-check cookie, a refresh (whose failure fails the attempt).
    platform::Awaitable<void> _configure(platform::URLRequest& request, ContentType contentType,
                                         std::optional<Token> oneTimeToken) override;
    /// True after refreshing the device check for a 403 from the backend host whose body is a
    /// device-check failure (`{"cf_details":...,"type":"dc"}`); false for every other answer. A
    /// failed refresh is thrown.
    platform::Awaitable<bool>
    shouldRetryRequestAfterDeviceCheck(const platform::URLRequest& request,
                                       const platform::HTTPURLResponse& response,
                                       std::function<platform::Awaitable<platform::Data>()> data) override;
    /// Posts a fresh device token to "/devicecheck" under the backend URL, retried with backoff
    /// (1, 2 and 4 seconds) while the error can be retried, then copies the cookie to the
    /// additional domains and counts "devicecheck.result" once. Runs on the main queue; one refresh
    /// at a time for the whole process, which every concurrent caller awaits.
    platform::Awaitable<void> refreshDeviceCheck();
    /// The first "_devicecheck" cookie for the backend's device-check URL that has not expired.
    std::optional<platform::HTTPCookie> fetchDeviceCheckCookie() const;
    /// The backend host's URLs but the device-check endpoint itself.
    static bool isDeviceCheckEligible(const platform::URL& url);
    void propagateDeviceCheckCookieToAdditionalDomains() const;
    /// A secure copy of the cookie for every additional host (lower-cased) but its own domain.
    std::vector<platform::HTTPCookie> additionalDomainDeviceCheckCookies() const;
    static std::optional<platform::HTTPCookie> makeDeviceCheckCookie(const platform::HTTPCookie& cookie,
                                                                     const std::string& domain);

    /// Removes the cookies "_puid" and "_devicecheck" that the runner's session would send to the
    /// backend or to an additional device-check domain; other cookies stay. Without a cookie
    /// storage it does nothing.
    void reset() override;

private:
    platform::Awaitable<void> refreshOnMainQueue();
    platform::Awaitable<void> runRefresh();
    platform::Awaitable<void> refreshAttempt(std::int64_t attempt);
    std::shared_ptr<platform::HTTPCookieStorage> cookieStorage() const;

    const std::shared_ptr<AuthUsageProviding> auth_;
    const std::optional<UserID> resolvedUserID_;
};

/// The client bound to one account (workspace): the signed-in session's requests with the account
/// headers.
class API : public AccountAgnosticAPI {
public:
    /// Without a runner, a `RequestMaker` over the container's "sharedSession" with
    /// `BaseAPI::certificatePinning()`.
    API(std::shared_ptr<RequestMakerType> requestMaker, std::shared_ptr<AuthUsageProviding> auth,
        WorkspaceID accountID, bool shouldIncludeAccountIDHeader, std::optional<std::string> residencyRegion);

    const WorkspaceID& accountID() const { return accountID_; }
    const std::optional<std::string>& residencyRegion() const { return residencyRegion_; }
    bool shouldIncludeAccountIDHeader() const { return shouldIncludeAccountIDHeader_; }

    /// Posts the feedback to "/user_feedback/submit_feedback" under the backend URL, repeated only
    /// as `nonIdempotentConservative` allows; the backend's identifier of it.
    platform::Awaitable<UserFeedbackSubmitResponse> submitUserFeedback(UserFeedbackSubmitRequest request);

    /// The signed-in set, then "Convora-Account-ID" (when enabled), "Convora-Residency-Region"
    /// (when present, also empty) and "X-Veltra-adb: 1" when the desktop's default http handler is
    /// this application's bundle.
    platform::Awaitable<HTTPHeaders> httpHeaders(const platform::URLRequest& request, ContentType contentType,
                                                 std::optional<Token> oneTimeToken) override;

private:
    const WorkspaceID accountID_;
    const std::optional<std::string> residencyRegion_;
    const bool shouldIncludeAccountIDHeader_;
};

/// The client of calls made before sign-in: nothing signs its requests.
class LoggedOutAPI : public BaseAPI, public IDTokenExchangeServiceAPI, public PreauthCookieFetchingAPI {
public:
    explicit LoggedOutAPI(std::shared_ptr<RequestMakerType> requestMaker)
        : BaseAPI(std::move(requestMaker)) {}

    /// POSTs the request as JSON to `url` once, with the signed-out header set (never
    /// "Authorization"), and decodes the answer.
    platform::Awaitable<IDTokenExchangeResponse> exchangeIDToken(IDTokenExchangeRequest request,
                                                                 platform::URL url) override;

    /// `IsolatedDCDevice::shared().generateDeviceToken()`.
    static platform::Awaitable<std::string> generateDeviceToken();
    /// Posts a fresh token with the shared device id to "/preauth_devicecheck" (retried as the
    /// refresh is) and maps the answer's flag. One check at a time for the whole process;
    /// callers meanwhile get its outcome.
    platform::Awaitable<PreauthDeviceCheckFlag> refreshPreAuthDeviceCheckAndReturnFlag() override;
    /// The value of the "_preauth_devicecheck" cookie, expired or not.
    std::optional<std::string> cachedPreCauthDeviceCheckCookie() const override;

private:
    platform::Awaitable<PreauthDeviceCheckFlag> preauthOnMainQueue();
    platform::Awaitable<PreauthDeviceCheckFlag> runPreauth();
    platform::Awaitable<PreauthDeviceCheckFlag> preauthAttempt(std::int64_t attempt);
};

/// Who hands out the account-agnostic client.
class AccountAgnosticAPIProviding {
public:
    virtual ~AccountAgnosticAPIProviding() = default;
    virtual std::shared_ptr<AccountAgnosticAPI> accountAgnosticAPI() const = 0;
};

/// Who hands out the signed-out client.
class LoggedOutAPIProviding {
public:
    virtual ~LoggedOutAPIProviding() = default;
    virtual std::shared_ptr<LoggedOutAPI> loggedOutAPI() const = 0;
};

} // namespace vtr
