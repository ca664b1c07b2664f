/*
 * Keeps backend requests supplied with a DeviceCheck cookie: a device token is made and posted to
 * the backend, and the cookie is then looked up in the session's cookie storage. Both clients get
 * their tokens from IsolatedDCDevice, which serves callers one by one on its own queue. The
 * signed-in client refreshes before an eligible request that has no valid cookie, and after a 403
 * whose body has the type "dc"; the signed-out client runs a similar check that yields a flag.
 * Each kind has one process-wide task slot, handled on the main queue, so callers that arrive
 * together wait for the same run.
 */
#include "APIClient/Client/DeviceCheck.h"

#include "APIClient/Client/AccountAgnosticAPI.h"
#include "APIClient/Headers/URLPathTemplating.h"
#include "AppGroupSharedData/AppGroupSharedData.h"
#include "BuildInfo/BuildInfo.h"
#include "VTRLogging/LogMeasure.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"

#include <algorithm>
#include <cctype>

namespace vtr {

// ---- Token source -------------------------------------------------------------------------------

bool DeviceTokenSource::isUnsupportedError(const std::exception_ptr& error) const {
    // The error has to be rethrown to learn its type, so the pointer must not be null. Domain and
    // code must both match: code 2 in "DCErrorDomain" gives false, and doIsolatedGenerateToken
    // then reports tokenGenerationFailed instead of deviceUnsupported.
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& platformError) {
        return platformError.domain() == "DCErrorDomain" && platformError.code() == 1;
    } catch (...) {
        return false;
    }
}

platform::Awaitable<platform::Data> UnsupportedDeviceTokenSource::generateToken() {
    // The same domain and code that the default isUnsupportedError looks for, so this failure is
    // classified as unsupported.
    throw platform::GenericError("DCErrorDomain", 1, "The feature is unsupported on this device.");
    // Never reached, but a co_return is what makes this function a coroutine. Without it the throw
    // would leave at the call itself instead of passing through the awaitable.
    co_return platform::Data();
}

namespace Container {
const platform::Factory<DeviceTokenSource>& deviceTokenSource() {
    // Being static, the factory outlives every caller, so handing out a reference to it is fine.
    // Calling the factory, as doIsolatedGenerateToken does, yields the source.
    static const platform::Factory<DeviceTokenSource> factory(
        "deviceTokenSource", platform::Scope::singleton, []() -> std::shared_ptr<DeviceTokenSource> {
            return std::make_shared<UnsupportedDeviceTokenSource>();
        });
    return factory;
}
} // namespace Container

// ---- Token generation ---------------------------------------------------------------------------

IsolatedDCDevice& IsolatedDCDevice::shared() {
    static IsolatedDCDevice* device = new IsolatedDCDevice; // lives for the process
    return *device;
}

platform::Awaitable<std::string> IsolatedDCDevice::generateDeviceToken() {
    // The stream serves as a one-shot reply channel: serve yields at most one token and then
    // finishes it, with an error if there was one.
    auto [answer, waiter] = platform::AsyncStream<std::string>::makeStream();
    // Hops to the queue that owns requests_ and isProcessingRequests_. The raw `this` stays valid
    // because the shared instance is never deleted. The lambda is mutable so that the waiter can
    // be moved out of it.
    queue_.dispatch([this, waiter = std::move(waiter)]() mutable { enqueueRequest(std::move(waiter)); });
    auto iterator = answer.makeAsyncIterator();
    auto token = co_await iterator.next();
    // The stream ended without a token and without an error, which is reported as a cancellation.
    if (!token)
        throw platform::CancellationError();
    co_return std::move(*token);
}

void IsolatedDCDevice::enqueueRequest(Waiter waiter) {
    queue_.preconditionIsCurrent();
    requests_.push_back(std::move(waiter));
    processNextRequest();
}

void IsolatedDCDevice::processNextRequest() {
    queue_.preconditionIsCurrent();
    // Does nothing while a token is being made; serve calls this method again when it is done, so
    // a request queued meanwhile is picked up then.
    if (isProcessingRequests_ || requests_.empty())
        return;
    Waiter waiter = std::move(requests_.front());
    requests_.pop_front();
    // Set before the task is spawned, so a request that reaches the queue before serve starts
    // cannot start a second one.
    isProcessingRequests_ = true;
    platform::Task<void>::spawn(queue_, [this, waiter = std::move(waiter)] { return serve(waiter); });
}

platform::Awaitable<void> IsolatedDCDevice::serve(Waiter waiter) {
    // Stays null on success, so finish below closes the stream normally; otherwise it carries the
    // error to the waiting caller. Either way the code after it runs, so one failed token does not
    // hold up the callers behind it.
    std::exception_ptr failure;
    try {
        std::string token = co_await doIsolatedGenerateToken();
        waiter.yield(std::move(token));
    } catch (...) {
        failure = std::current_exception();
    }
    waiter.finish(std::move(failure));
    // Must come before processNextRequest, which returns at once while the flag is set and would
    // leave the remaining waiters unserved.
    isProcessingRequests_ = false;
    processNextRequest();
}

platform::Awaitable<std::string> IsolatedDCDevice::doIsolatedGenerateToken() {
    const auto source = Container::deviceTokenSource()();
    // Support is tested up front, and the error is tested again after a failed attempt, since a
    // source may claim support and still report the feature as unsupported. Both paths end in the
    // same deviceUnsupported error.
    if (!source->isSupported()) {
        deviceCheckLog().error("DeviceCheck not supported on current device");
        throw DeviceCheckError(DeviceCheckError::Case::deviceUnsupported);
    }
    std::exception_ptr failure;
    try {
        platform::Data bytes = co_await source->generateToken();
        co_return platform::coding::Data(std::move(bytes)).base64EncodedString();
    } catch (...) {
        failure = std::current_exception();
    }
    if (source->isUnsupportedError(failure)) {
        deviceCheckLog().error("DeviceCheck not supported on current device");
        throw DeviceCheckError(DeviceCheckError::Case::deviceUnsupported);
    }
    deviceCheckLog().error("DeviceCheck token generation failed", {.error = LoggedError(failure)});
    throw DeviceCheckError(DeviceCheckError::Case::tokenGenerationFailed);
}

// ---- Shared pieces ------------------------------------------------------------------------------

PreauthDeviceCheckFlag preauthDeviceCheckFlag(const RefreshPreauthDeviceCheckResponse& response) {
    // An absent status code compares unequal to 200 and so gives unknown.
    if (response.flagStatusCode != 200)
        return PreauthDeviceCheckFlag::unknown;
    // An absent value counts like false here. With status 200, no flagIsOk and flag true, the
    // result is notFlagged, because the flag itself is not reached.
    if (response.flagIsOk != true)
        return PreauthDeviceCheckFlag::notFlagged;
    if (!response.flag)
        return PreauthDeviceCheckFlag::unknown;
    return *response.flag ? PreauthDeviceCheckFlag::flagged : PreauthDeviceCheckFlag::notFlagged;
}

std::optional<std::string> deviceCheckBundleID(BuildInfo::Application application) {
    // There is no default case, so a compiler with switch warnings enabled can point out an
    // enumerator that is not handled. The return after the switch covers a value that matches no
    // case.
    switch (application) {
    case BuildInfo::Application::convora:
        return "com.veltra.chat";
    case BuildInfo::Application::ferne:
        return "com.veltra.ferne";
    case BuildInfo::Application::unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

void logDeviceCheckResult(bool success) {
    apiLog().count(
        "devicecheck.result", 1, "ios.api", StatscTagDictionary{{"success", statsc::TagValue(success)}},
        {.userIdentityOverride = std::nullopt, .additionalGlobalTags = std::nullopt, .logToConsole = true},
        true);
}

namespace {

// Retry settings shared by the signed-in refresh and the pre-auth check. Taken as plain doubling
// from 1 second, three retries wait 1, 2 and 4 seconds, well under the 64 second cap.
// refreshAttempt relies on both maxRetries and canBeRetried to recognise the last failure, so
// change them together.
BackoffParameters deviceCheckBackoff(BaseAPI::Sleep sleep) {
    BackoffParameters parameters;
    parameters.maxRetries = 3;
    parameters.factor = 2;
    parameters.initialDelay = std::chrono::seconds(1);
    parameters.maxDelay = std::chrono::seconds(64);
    parameters.canRetry = &canBeRetried;
    parameters.sleep = std::move(sleep);
    return parameters;
}

platform::URL deviceCheckURL() {
    return backendAPIURL().appendingPathComponent("devicecheck");
}
platform::URL preauthDeviceCheckURL() {
    return backendAPIURL().appendingPathComponent("preauth_devicecheck");
}

// The one refresh and the one pre-auth check in flight, touched on the main queue only.
std::optional<platform::Task<void>>& deviceCheckRefreshTask() {
    // A function-local static belongs to the process and not to a client, so a second client joins
    // a refresh that the first one began.
    static std::optional<platform::Task<void>> task;
    return task;
}
std::optional<platform::Task<PreauthDeviceCheckFlag>>& preauthDeviceCheckTask() {
    static std::optional<platform::Task<PreauthDeviceCheckFlag>> task;
    return task;
}

std::string lowercased(std::string text) {
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// ---- The hooks of the signed-in client ----------------------------------------------------------

void AccountAgnosticAPI::insertAdditionalDeviceCheckDomain(platform::URL url) {
    // Only records the domain; no cookie is copied now. The copy is made when the next accepted
    // refresh calls propagateDeviceCheckCookieToAdditionalDomains.
    additionalDeviceCheckDomains().withLock([&](auto& domains) { domains.insert(std::move(url)); });
}

platform::Awaitable<void> AccountAgnosticAPI::_configure(platform::URLRequest& request,
                                                         ContentType contentType,
                                                         std::optional<Token> oneTimeToken) {
    // The base configuration runs first, so the eligibility test below sees the URL as the base
    // class leaves it. If the refresh then fails, its error leaves through this method.
    co_await BaseAPI::_configure(request, std::move(contentType), std::move(oneTimeToken));
    if (request.url && isDeviceCheckEligible(*request.url) && !fetchDeviceCheckCookie())
        co_await refreshDeviceCheck();
}

platform::Awaitable<bool> AccountAgnosticAPI::shouldRetryRequestAfterDeviceCheck(
    const platform::URLRequest& request, const platform::HTTPURLResponse& response,
    std::function<platform::Awaitable<platform::Data>()> data) {
    // Cheap tests come first, so the body is read only for a 403 from an eligible URL. A body that
    // cannot be read or decoded, or whose type is not "dc", means that the refusal is not about
    // DeviceCheck, and the answer is false rather than an error.
    if (!isDeviceCheckEligible(response.url()) || response.statusCode() != 403)
        co_return false;
    platform::Data body;
    try {
        body = co_await data();
    } catch (...) {
        co_return false;
    }
    std::optional<CloudflareError> failure;
    try {
        failure = APICoding::decoder().decode<CloudflareError>(
            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    } catch (const std::exception&) {
        co_return false;
    }
    if (failure->type != "dc")
        co_return false;
    // Whether a cookie was there and until when, never its value.
    const auto cookie = fetchDeviceCheckCookie();
    Attributes attributes;
    attributes.insert_or_assign("cookie_present", cookie.has_value());
    attributes.insert_or_assign("cookie_expires",
                                cookie && cookie->expiresDate
                                    ? AttributeValue(cookie->expiresDate->timeIntervalSince1970())
                                    : AttributeValue(std::nullopt));
    deviceCheckLog().warn("Got DeviceCheck error",
                          {.attributeKeyPrefix = std::optional<std::string>("ios.device_check"),
                           .attributes = std::move(attributes)});
    // Method and path are copied into strings that the tags lambda owns, so it does not depend on
    // the request and response references when the outcome is known.
    const std::string method = request.httpMethod;
    const std::string path = pathReplacingIdentifiers(response.url());
    auto tags = [method, path](const Result<void>& outcome) {
        return StatscTagDictionary{{"success", statsc::TagValue(outcome.isSuccess())},
                                   {"failed_request.method", statsc::TagValue(method)},
                                   {"failed_request.path", statsc::TagValue(path)}};
    };
    auto self = std::static_pointer_cast<AccountAgnosticAPI>(shared_from_this());
    auto refresh = [self] { return self->refreshDeviceCheck(); };
    auto measured = apiLog().measure("device_check.refresh_after_failure_latency", "ios.device_check",
                                     std::move(tags), std::move(refresh));
    co_await std::move(measured);
    co_return true;
}

platform::Awaitable<void> AccountAgnosticAPI::refreshDeviceCheck() {
    auto self = std::static_pointer_cast<AccountAgnosticAPI>(shared_from_this());
    // The task slot has no lock; running refreshOnMainQueue on the main queue is what keeps access
    // to it orderly.
    auto onMain = platform::Task<void>::spawn(platform::MainQueue::shared(),
                                              [self] { return self->refreshOnMainQueue(); });
    co_await onMain.value();
}

platform::Awaitable<void> AccountAgnosticAPI::refreshOnMainQueue() {
    // Must run on the main queue. Nothing suspends between finding the slot empty and filling it,
    // so two requests that both lack a cookie lead to one refresh: the first fills the slot and
    // the second waits on it.
    auto& slot = deviceCheckRefreshTask();
    if (slot) {
        // A copy of the task, because the caller that started it empties the slot when it ends,
        // possibly while this one is still waiting.
        const auto running = *slot;
        co_await running.value();
        co_return;
    }
    auto self = std::static_pointer_cast<AccountAgnosticAPI>(shared_from_this());
    const auto task =
        platform::Task<void>::spawn(platform::MainQueue::shared(), [self] { return self->runRefresh(); });
    slot = task;
    std::exception_ptr failure;
    try {
        co_await task.value();
    } catch (...) {
        // The error is held back so that the slot is emptied after failure as well as success.
        // Otherwise later callers would find the finished task and never start a new refresh.
        failure = std::current_exception();
    }
    deviceCheckRefreshTask().reset();
    if (failure)
        std::rethrow_exception(failure);
}

platform::Awaitable<void> AccountAgnosticAPI::runRefresh() {
    auto self = std::static_pointer_cast<AccountAgnosticAPI>(shared_from_this());
    auto operation = [self](std::int64_t attempt) { return self->refreshAttempt(attempt); };
    auto parameters = deviceCheckBackoff(sleep());
    co_await retryingWithBackoff<void>(std::move(parameters), std::move(operation));
}

platform::Awaitable<void> AccountAgnosticAPI::refreshAttempt(std::int64_t attempt) {
    // Made inside the attempt, so each retry posts a new token.
    std::string token = co_await IsolatedDCDevice::shared().generateDeviceToken();
    const RefreshDeviceCheckRequest body{std::move(token), deviceCheckBundleID(), std::nullopt};
    RequestOptions options;
    // The backoff loop in runRefresh already repeats the whole attempt; retries inside the post
    // would multiply with it and reuse the same token.
    options.retryPolicy = RetryPolicy::none;
    std::optional<RefreshDeviceCheckResponse> response;
    std::exception_ptr failure;
    try {
        auto posted =
            post<RefreshDeviceCheckResponse>(body, deviceCheckURL(), std::nullopt, std::move(options));
        response = co_await std::move(posted);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A post that fails but will be tried again is not counted. The metric is written at
        // attempt 3, which corresponds to maxRetries in deviceCheckBackoff, or earlier when
        // canBeRetried rejects the error.
        if (attempt == 3 || !canBeRetried(failure))
            logDeviceCheckResult(false);
        std::rethrow_exception(failure);
    }
    if (!response->isOk) {
        logDeviceCheckResult(false);
        throw DeviceCheckError::validationFailed(response->statusCode, response->description);
    }
    propagateDeviceCheckCookieToAdditionalDomains();
    // An accepted answer alone is not a success: the metric is true only if a valid cookie can now
    // be found in storage.
    logDeviceCheckResult(fetchDeviceCheckCookie().has_value());
}

std::shared_ptr<platform::HTTPCookieStorage> AccountAgnosticAPI::cookieStorage() const {
    const auto session = requestMaker()->session();
    return session ? session->configuration().httpCookieStorage : nullptr;
}

std::optional<platform::HTTPCookie> AccountAgnosticAPI::fetchDeviceCheckCookie() const {
    const auto storage = cookieStorage();
    if (!storage)
        return std::nullopt;
    const platform::Date now;
    for (auto& cookie : storage->cookies(deviceCheckURL())) {
        if (cookie.name != "_devicecheck")
            continue;
        // A cookie without an expiry date counts as valid, while one that expires exactly now does
        // not. Expired matches are passed over and the search goes on.
        if (!cookie.expiresDate || *cookie.expiresDate > now)
            return cookie;
    }
    return std::nullopt;
}

bool AccountAgnosticAPI::isDeviceCheckEligible(const platform::URL& url) {
    if (url.host() != backendAPIURL().host())
        return false;
    // The refresh endpoint is on the same host but must be left out: a refresh whose own post
    // needed a cookie first would end up waiting for itself.
    return url != deviceCheckURL();
}

void AccountAgnosticAPI::propagateDeviceCheckCookieToAdditionalDomains() const {
    const auto storage = assertNotNil(
        [&]() -> std::optional<std::shared_ptr<platform::HTTPCookieStorage>> {
            auto found = cookieStorage();
            // Turns a null pointer into an empty optional, because an optional that holds a null
            // pointer would still count as present.
            return found ? std::optional(found) : std::nullopt;
        }(),
        "Expected cookie storage to not be nil", deviceCheckLog());
    if (!storage)
        return;
    for (const auto& cookie : additionalDomainDeviceCheckCookies())
        (*storage)->setCookie(cookie);
}

std::vector<platform::HTTPCookie> AccountAgnosticAPI::additionalDomainDeviceCheckCookies() const {
    // Works on a loaded set of domains and returns an empty list when there is no usable host or
    // no valid cookie, so the caller then sets nothing.
    const auto domains = additionalDeviceCheckDomains().load();
    std::vector<std::string> hosts;
    for (const auto& url : domains) {
        auto host = lowercased(url.host());
        if (!host.empty())
            hosts.push_back(std::move(host));
    }
    if (hosts.empty())
        return {};
    const auto cookie = fetchDeviceCheckCookie();
    if (!cookie)
        return {};
    std::vector<platform::HTTPCookie> copies;
    for (const auto& host : hosts) {
        // The original already covers its own domain. The comparison is case-sensitive, which is
        // one reason the hosts were lowercased above.
        if (host == cookie->domain)
            continue;
        if (auto made = makeDeviceCheckCookie(*cookie, host))
            copies.push_back(std::move(*made));
    }
    return copies;
}

std::optional<platform::HTTPCookie>
AccountAgnosticAPI::makeDeviceCheckCookie(const platform::HTTPCookie& cookie, const std::string& domain) {
    using Key = platform::HTTPCookie::PropertyKey;
    // Starts from the original's properties, so whatever is not overwritten here carries over to
    // the copy. Domain, path and the secure mark are set explicitly; if no cookie can be made from
    // the result, the caller skips that host.
    auto properties = cookie.properties();
    properties.insert_or_assign(std::string(Key::domain), domain);
    properties.insert_or_assign(std::string(Key::path), cookie.path);
    properties.insert_or_assign(std::string(Key::secure), "TRUE");
    return platform::HTTPCookie::make(properties);
}

// ---- The pre-auth check of the signed-out client ------------------------------------------------

platform::Awaitable<std::string> LoggedOutAPI::generateDeviceToken() {
    std::string token = co_await IsolatedDCDevice::shared().generateDeviceToken();
    co_return token;
}

platform::Awaitable<PreauthDeviceCheckFlag> LoggedOutAPI::refreshPreAuthDeviceCheckAndReturnFlag() {
    auto self = std::static_pointer_cast<LoggedOutAPI>(shared_from_this());
    // Looking at the slot and filling it happen in one step on the main queue.
    auto onMain = platform::Task<platform::Task<PreauthDeviceCheckFlag>>::spawn(
        platform::MainQueue::shared(),
        [self]() -> platform::Awaitable<platform::Task<PreauthDeviceCheckFlag>> {
            auto& slot = preauthDeviceCheckTask();
            if (slot) {
                deviceCheckLog().info("Reusing existing pre auth DeviceCheck task");
                // Returns the task and not its result, so the main-queue step ends at once and the
                // waiting happens outside it.
                co_return *slot;
            }
            slot = platform::Task<PreauthDeviceCheckFlag>::spawn([self] { return self->runPreauth(); });
            co_return *slot;
        });
    const auto task = co_await onMain.value();
    std::exception_ptr failure;
    std::optional<PreauthDeviceCheckFlag> flag;
    try {
        flag = co_await task.value();
    } catch (...) {
        failure = std::current_exception();
    }
    // Every waiter gets here, so the slot is emptied only if it still holds the task this caller
    // waited for. Say A and B share task 1: A clears the slot, C starts task 2, and B's later
    // clean-up finds task 2 and leaves it alone.
    platform::MainQueue::shared().dispatch([task] {
        if (preauthDeviceCheckTask() == task)
            preauthDeviceCheckTask().reset();
    });
    if (failure)
        std::rethrow_exception(failure);
    // The flag is set whenever no failure was caught, so it holds a value here.
    co_return *flag;
}

platform::Awaitable<PreauthDeviceCheckFlag> LoggedOutAPI::runPreauth() {
    auto self = std::static_pointer_cast<LoggedOutAPI>(shared_from_this());
    auto operation = [self](std::int64_t attempt) { return self->preauthAttempt(attempt); };
    auto parameters = deviceCheckBackoff(sleep());
    auto flag =
        co_await retryingWithBackoff<PreauthDeviceCheckFlag>(std::move(parameters), std::move(operation));
    co_return flag;
}

// The attempt number is ignored because no result metric is written here. Unlike refreshAttempt,
// the request carries the device id and asks for the flag. A rejected answer throws, so
// preauthDeviceCheckFlag sees accepted answers only.
platform::Awaitable<PreauthDeviceCheckFlag> LoggedOutAPI::preauthAttempt(std::int64_t) {
    std::string token = co_await IsolatedDCDevice::shared().generateDeviceToken();
    const RefreshPreauthDeviceCheckRequest body{std::move(token), deviceCheckBundleID(),
                                                AppGroupSharedData::shared().deviceId().rawValue, true};
    RequestOptions options;
    options.retryPolicy = RetryPolicy::none;
    auto posted = post<RefreshPreauthDeviceCheckResponse>(body, preauthDeviceCheckURL(), std::nullopt,
                                                          std::move(options));
    const auto response = co_await std::move(posted);
    if (!response.isOk)
        throw DeviceCheckError::validationFailed(response.statusCode, response.description);
    co_return preauthDeviceCheckFlag(response);
}

std::optional<std::string> LoggedOutAPI::cachedPreCauthDeviceCheckCookie() const {
    const auto session = requestMaker()->session();
    const auto storage = session ? session->configuration().httpCookieStorage : nullptr;
    if (!storage)
        return std::nullopt;
    // Asking by the pre-auth URL limits the search to cookies that the storage would apply to that
    // endpoint. Without a session, a storage or a matching name the result is empty.
    for (const auto& cookie : storage->cookies(preauthDeviceCheckURL()))
        if (cookie.name == "_preauth_devicecheck")
            return cookie.value;
    return std::nullopt;
}

} // namespace vtr
