/*
 * Adds the signed-in session to the base client. A request's headers are asked for at the most
 * derived level and built in `BaseAPI`, which signs with `auth_`; `API` then adds the account
 * fields to what comes back. When a request fails with an expired token, the retry hook forces a
 * renewal through the same `auth_` and tells the caller whether a repeat makes sense. `reset()`
 * works on the cookie storage of the request maker's session, so it affects whoever shares that
 * storage. The additional domains are shared by the whole process, while the session and user
 * identifier are fixed at construction.
 */
#include "APIClient/Client/AccountAgnosticAPI.h"

#include "APIClient/Client/RequestHeaderSources.h"
#include "APIClient/Transport/GlobalURLSession.h"
#include "VTRLogging/LogMeasure.h"

namespace vtr {

namespace {
// The schema's ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_UNAUTHORIZED_REQUEST, named without its library.
constexpr auto unauthorizedRequestTrigger =
    static_cast<protobuf_analytics_events::v1::AccessTokenRefreshTriggerType>(1);
} // namespace

// `auth` must not be null, since it is dereferenced here. `auth_` is declared before
// `resolvedUserID_` and so initialised first; swapping the declarations would read a pointer not
// yet set.
AccountAgnosticAPI::AccountAgnosticAPI(std::shared_ptr<RequestMakerType> requestMaker,
                                       std::shared_ptr<AuthUsageProviding> auth)
    : BaseAPI(std::move(requestMaker)), auth_(std::move(auth)), resolvedUserID_(auth_->userID()) {}

platform::Locked<std::set<platform::URL>>& AccountAgnosticAPI::additionalDeviceCheckDomains() {
    static platform::Locked<std::set<platform::URL>> domains;
    return domains;
}

platform::Awaitable<HTTPHeaders> AccountAgnosticAPI::httpHeaders(const platform::URLRequest& request,
                                                                 ContentType contentType,
                                                                 std::optional<Token> oneTimeToken) {
    // Named, not temporaries: g++ 12 mishandles the temporaries of an expression that awaits.
    RequestAuthenticationType authentication{
        RequestAuthenticationType::Authenticated{auth_, std::move(oneTimeToken)}};
    // The qualified name is needed: this override hides the base overloads, among them the one
    // that takes an authentication type.
    HTTPHeaders headers =
        co_await BaseAPI::httpHeaders(request, std::move(contentType), std::move(authentication));
    co_return headers;
}

platform::Awaitable<bool> AccountAgnosticAPI::shouldRetryAfterCredentialRenewal(const APIError& error) {
    if (!error.isTokenExpired())
        co_return false;
    // Kept beyond the handler, so that the failure is logged after the catch block has ended; the
    // caller learns of it only through false.
    std::exception_ptr failure;
    try {
        co_await performCredentialRenewal();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    apiLog().error(
        "Failed to renew credentials", {.error = LoggedError(failure)},
        LogCallSite(SourceLocation{__FILE__, __LINE__, "shouldRetryAfterCredentialRenewal(with:)"}));
    co_return false;
}

platform::Awaitable<void> AccountAgnosticAPI::performCredentialRenewal() {
    auto auth = auth_;
    // The session moves to the main queue itself.
    auto tags = [](const Result<Token>& outcome) {
        // Takes the outcome rather than the token, so that a failed renewal can be tagged too.
        return StatscTagDictionary{
            {"credential_renewal_latency.success", statsc::TagValue(outcome.isSuccess())}};
    };
    // Captures the copied pointer and not `this`, so the renewal keeps the session object alive by
    // itself.
    auto renewal = [auth] { return auth->forceRenewCredentials(unauthorizedRequestTrigger); };
    auto measured =
        apiLog().measure("credential_renewal_latency", "ios.", std::move(tags), std::move(renewal));
    co_await std::move(measured);
}

void AccountAgnosticAPI::reset() {
    const auto session = requestMaker()->session();
    const auto storage = session ? session->configuration().httpCookieStorage : nullptr;
    if (!storage)
        return;
    std::vector<platform::URL> urls{backendAPIURL()};
    // A copy taken under the lock; the deletions below run without holding it.
    const auto extra = additionalDeviceCheckDomains().load();
    urls.insert(urls.end(), extra.begin(), extra.end());
    for (const auto& url : urls) {
        for (const auto& cookie : storage->cookies(url)) {
            if (cookie.name == "_puid" || cookie.name == "_devicecheck")
                storage->deleteCookie(cookie);
        }
    }
}

namespace {

std::shared_ptr<RequestMakerType> defaultRequestMaker(std::shared_ptr<RequestMakerType> given) {
    if (given)
        return given;
    // Reached only for a null argument; makers created here share one session source and one set
    // of pinned keys.
    return std::make_shared<RequestMaker>(Container::sharedSession()(), BaseAPI::certificatePinning());
}

} // namespace

API::API(std::shared_ptr<RequestMakerType> requestMaker, std::shared_ptr<AuthUsageProviding> auth,
         WorkspaceID accountID, bool shouldIncludeAccountIDHeader, std::optional<std::string> residencyRegion)
    : AccountAgnosticAPI(defaultRequestMaker(std::move(requestMaker)), std::move(auth)),
      accountID_(std::move(accountID)), residencyRegion_(std::move(residencyRegion)),
      shouldIncludeAccountIDHeader_(shouldIncludeAccountIDHeader) {}

platform::Awaitable<HTTPHeaders> API::httpHeaders(const platform::URLRequest& request,
                                                  ContentType contentType,
                                                  std::optional<Token> oneTimeToken) {
    HTTPHeaders headers =
        co_await AccountAgnosticAPI::httpHeaders(request, std::move(contentType), std::move(oneTimeToken));
    // Assigned after the base set, so these fields replace any of the same name.
    if (shouldIncludeAccountIDHeader_)
        headers["Convora-Account-ID"] = accountID_.rawValue;
    if (residencyRegion_)
        headers["Convora-Residency-Region"] = *residencyRegion_;
    // A machine without a default browser, or a process without a bundle, knows neither; only two
    // known and equal bundles make this application the default browser.
    const auto sources = Container::requestHeaderSources()();
    const auto handler = sources->defaultHTTPHandler();
    const auto bundle = sources->mainBundleURL();
    if (handler && bundle && *handler == *bundle)
        headers["X-Veltra-adb"] = "1";
    co_return headers;
}

platform::Awaitable<UserFeedbackSubmitResponse> API::submitUserFeedback(UserFeedbackSubmitRequest request) {
    RequestOptions options;
    // A repeated POST could file the same feedback twice, hence the policy for requests that are
    // not idempotent.
    options.retryPolicy = RetryPolicy::nonIdempotentConservative;
    auto posted = post<UserFeedbackSubmitResponse>(
        request, backendAPIURL().appendingPath("user_feedback/submit_feedback"), std::nullopt,
        std::move(options));
    auto response = co_await std::move(posted);
    co_return response;
}

} // namespace vtr
