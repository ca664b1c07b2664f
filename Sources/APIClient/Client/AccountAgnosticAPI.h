#pragma once

#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Client/IDTokenExchange.h"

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

    /// Further backend hosts whose device-check cookies `reset()` removes.
    static platform::Locked<std::set<platform::URL>>& additionalDeviceCheckDomains();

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

    /// Removes the cookies "_puid" and "_devicecheck" that the runner's session would send to the
    /// backend or to an additional device-check domain; other cookies stay. Without a cookie
    /// storage it does nothing.
    void reset() override;

private:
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
class LoggedOutAPI : public BaseAPI, public IDTokenExchangeServiceAPI {
public:
    explicit LoggedOutAPI(std::shared_ptr<RequestMakerType> requestMaker)
        : BaseAPI(std::move(requestMaker)) {}

    /// POSTs the request as JSON to `url` once, with the signed-out header set (never
    /// "Authorization"), and decodes the answer.
    platform::Awaitable<IDTokenExchangeResponse> exchangeIDToken(IDTokenExchangeRequest request,
                                                                 platform::URL url) override;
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
