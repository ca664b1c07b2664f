/*
 * Turns typed calls into HTTP requests and their answers into data, files, event lines or errors.
 * The senders build three functions, one that makes a request, one that performs it through
 * `requestMaker_` and one that reads a body as plain data, and hand them to `_submitRequest` with
 * a retry policy. `_configure` fills in the headers through the virtual `httpHeaders`, so derived
 * clients decide how a request is signed. Settings, pinned keys and the record of requested
 * logouts are shared by the whole process; the application has to set the logout callback before a
 * token can be invalidated.
 */
#include "APIClient/Client/BaseAPI.h"

#include "APIClient/Client/AccountAgnosticAPI.h"
#include "APIClient/Client/RequestHeaderSources.h"
#include "APIClient/Headers/URLPathTemplating.h"
#include "APIClient/Pinning/PinningSources.h"
#include "BuildInfo/BuildInfo.h"
#include "FoundationToolbelt/URLSessionHelpers.h"
#include "Localization/CustomLocalizedStringKey.h"
#include "VTRLogging/LogMeasure.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/UUID.h"

#include <boost/url/url.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace vtr {

namespace {

// The one table for both directions, so a method added here is written and parsed alike. Order is
// free, since both lookups scan it; the array size has to follow the number of entries.
constexpr std::array<std::pair<BaseAPI::Method, std::string_view>, 5> methodNames = {{
    {BaseAPI::Method::get, "GET"},
    {BaseAPI::Method::post, "POST"},
    {BaseAPI::Method::put, "PUT"},
    {BaseAPI::Method::patch, "PATCH"},
    {BaseAPI::Method::delete_, "DELETE"},
}};

// These names become the log attribute `logout_error_type`, so renaming one changes the logged
// value. The switch has no default, which lets the compiler warn about a new enumerator.
std::string logoutErrorTypeName(APIError::LogoutRequiredErrorType type) {
    switch (type) {
    case APIError::LogoutRequiredErrorType::tokenInvalidated:
        return "tokenInvalidated";
    case APIError::LogoutRequiredErrorType::tokenRevoked:
        return "tokenRevoked";
    case APIError::LogoutRequiredErrorType::ssoLoginRequired:
        return "ssoLoginRequired";
    }
    return "";
}

// The user identifiers whose logout was asked for; the absent identifier is one of them too.
platform::Locked<std::set<std::optional<std::string>>>& logoutRequestedUserIDs() {
    static platform::Locked<std::set<std::optional<std::string>>> ids;
    return ids;
}

bool isUnsafeHeaderText(std::string_view text) {
    // The length 3 is spelled out because the literal contains a NUL, which would otherwise end
    // the text after two characters.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string absoluteWithoutQuery(const std::optional<platform::URL>& url) {
    // Used for logs, to keep query values out of them. An absent URL and one that cannot be
    // trimmed both give empty text rather than the full URL.
    if (!url)
        return "";
    const auto trimmed = trimmingQueryParams(*url);
    return trimmed ? trimmed->absoluteString() : "";
}

} // namespace

// ---- Values -------------------------------------------------------------------------------------

std::string_view BaseAPI::rawValue(Method method) {
    for (const auto& [value, name] : methodNames)
        if (value == method)
            return name;
    return "GET";
}

std::optional<BaseAPI::Method> BaseAPI::methodFromRawValue(std::string_view rawValue) {
    // The comparison is exact, so "GET" is found and "get" gives nullopt.
    for (const auto& [value, name] : methodNames)
        if (name == rawValue)
            return value;
    return std::nullopt;
}

std::string BaseAPI::ContentType::description() const {
    switch (kind_) {
    case Kind::multipartFormData:
        // The boundary has to be the one that separates the parts in the body, or the server
        // cannot split the form. With boundary `abc` the result is `multipart/form-data;
        // boundary=abc`.
        return boundary_ ? "multipart/form-data; boundary=" + *boundary_ : "multipart/form-data";
    case Kind::json:
        return "application/json";
    case Kind::audio:
        return "audio/mpeg";
    }
    return "application/json";
}

std::optional<std::string> BaseAPI::InternalRequestError::errorDescription() const {
    switch (case_) {
    case Case::noURL:
        return localized("An unknown error occurred (Error code 1)");
    case Case::certificatePinningFailed:
        return localized("The server certificate could not be verified");
    // The two retry cases are signals inside the request machinery, not failures to show. Asking
    // for their text is reported as an assertion and yields no description.
    case Case::retryNeededAfterDeviceCheckRefresh:
    case Case::retryNeededAfterCredentialRenewal:
        apiLog().assertionFailure("This error should never be shown to a user", {}, false,
                                  LogCallSite(SourceLocation{__FILE__, __LINE__, "errorDescription"}));
        return std::nullopt;
    }
    return std::nullopt;
}

const std::string& MultipartForm::defaultBoundary() {
    // Generated once, so every form written with the default boundary in this process can be
    // announced with the same text in its header.
    static const std::string boundary = platform::UUID().uuidString();
    return boundary;
}

// ---- Process-wide settings ----------------------------------------------------------------------

platform::Locked<bool>& BaseAPI::requestTracingEnabled() {
    // This and the settings below are function-local statics: the first call creates them,
    // whichever translation unit asks first, and the language makes that creation thread-safe.
    // `Locked` guards the later reads and writes.
    static platform::Locked<bool> enabled{false};
    return enabled;
}

platform::Locked<std::optional<std::string>>& BaseAPI::storefrontCountryCode() {
    static platform::Locked<std::optional<std::string>> code;
    return code;
}

platform::Locked<bool>& BaseAPI::isStatscRequestMetricEnabled() {
    static platform::Locked<bool> enabled{false};
    return enabled;
}

platform::Locked<bool>& BaseAPI::shouldLogoutForSSORequiredError() {
    // Starts as false: `handleTokenInvalidation` then passes over an error that only asks for an
    // SSO login.
    static platform::Locked<bool> enabled{false};
    return enabled;
}

platform::Locked<std::shared_ptr<ApplicationStateObserver>>& BaseAPI::applicationStateObserver() {
    static platform::Locked<std::shared_ptr<ApplicationStateObserver>> observer;
    return observer;
}

platform::Locked<std::shared_ptr<NetworkStateObserver>>& BaseAPI::networkStateObserver() {
    static platform::Locked<std::shared_ptr<NetworkStateObserver>> observer;
    return observer;
}

platform::Locked<BaseAPI::LogoutRequired>& BaseAPI::onLogoutRequired() {
    static platform::Locked<LogoutRequired> callback;
    return callback;
}

const std::shared_ptr<const CertificatePinning>& BaseAPI::certificatePinning() {
    // The function runs once, at the first use, and its result is const and shared, so keys
    // managed later are not picked up until the process restarts.
    static const std::shared_ptr<const CertificatePinning> pinning = [] {
        auto hashes = CertificatePinning::defaultPublicKeyHashes();
        const auto application = BuildInfo::application();
        if (application == BuildInfo::Application::convora || application == BuildInfo::Application::ferne) {
            // Two applications also accept keys from managed preferences. They are added to the
            // default hashes and replace none, so the built-in keys stay valid.
            auto managed = CertificatePinning::managedPublicKeyHashes(
                PinningSources::managedPreferencesDirectory(),
                platform::Bundle::main().bundleIdentifier().value_or(""));
            hashes.insert(managed.begin(), managed.end());
        }
        return std::make_shared<const CertificatePinning>(std::move(hashes));
    }();
    return pinning;
}

// ---- The class --------------------------------------------------------------------------------

BaseAPI::BaseAPI(std::shared_ptr<RequestMakerType> requestMaker) : requestMaker_(std::move(requestMaker)) {}

platform::Awaitable<HTTPHeaders> BaseAPI::httpHeaders(const platform::URLRequest& request,
                                                      ContentType contentType,
                                                      std::optional<Token> oneTimeToken) {
    // This overload never signs. A token passed to it is reported and dropped, and the headers are
    // still produced without one.
    if (oneTimeToken) {
        apiLog().assertionFailure(
            "Received non-nil `oneTimeToken` for unauthenticated request", {}, false,
            LogCallSite(SourceLocation{__FILE__, __LINE__, "httpHeaders(for:contentType:oneTimeToken:)"}));
    }
    // Choosing the variant here selects the overload that builds the headers; a signing client
    // overrides this method and passes `Authenticated` instead.
    RequestAuthenticationType unauthenticated{RequestAuthenticationType::Unauthenticated{}};
    HTTPHeaders headers = co_await httpHeaders(request, std::move(contentType), std::move(unauthenticated));
    co_return headers;
}

platform::Awaitable<bool> BaseAPI::shouldRetryAfterCredentialRenewal(const APIError&) {
    co_return false;
}

platform::Awaitable<bool>
BaseAPI::shouldRetryRequestAfterDeviceCheck(const platform::URLRequest&, const platform::HTTPURLResponse&,
                                            std::function<platform::Awaitable<platform::Data>()>) {
    co_return false;
}

platform::Awaitable<void> BaseAPI::_configure(platform::URLRequest& request, ContentType contentType,
                                              std::optional<Token> oneTimeToken) {
    // The call is virtual, so a derived client's fields are included. If building them throws, the
    // request has not been changed yet. The target headers come last and replace fields of the
    // same name.
    const HTTPHeaders headers =
        co_await httpHeaders(request, std::move(contentType), std::move(oneTimeToken));
    for (const auto& [name, value] : headers)
        request.setValue(value, name);
    setTargetHeaders(request);
}

CertificatePinning::ChallengeAnswer
BaseAPI::handleCertificatePinningChallenge(const platform::URLAuthenticationChallenge& challenge) const {
    return certificatePinning()->handleAuthenticationChallenge(challenge);
}

void BaseAPI::publishLastAPIResponse(const platform::URL& url, long statusCode,
                                     const std::optional<platform::Data>& errorData) const {
    std::optional<platform::coding::Data> body;
    // Only an error body is kept: a 200's is never classified.
    if (errorData && statusCode != 200)
        body = platform::coding::Data(*errorData);
    APIResponse response = APIResponse::make(apiResponseEndpoints(), url, statusCode, body);
    // The subject is captured by value, so the block does not use this client when it runs;
    // `mutable` allows the response to be moved out of the capture.
    platform::MainQueue::shared().dispatch(
        [subject = lastAPIResponse_, response = std::move(response)]() mutable {
            subject.send(std::move(response));
        });
}

platform::Awaitable<HTTPHeaders> BaseAPI::httpHeaders(const platform::URLRequest& request,
                                                      ContentType contentType,
                                                      RequestAuthenticationType authenticationType) {
    const auto sources = Container::requestHeaderSources()();
    HTTPHeaders headers = sources->commonHeaders();
    // For the unauthenticated variant the pointer is null and the whole block is skipped. In the
    // other one `auth` has to be non-null when no one-time token is given, since it is
    // dereferenced.
    if (auto* authenticated =
            std::get_if<RequestAuthenticationType::Authenticated>(&authenticationType.value)) {
        std::optional<Token> token = std::move(authenticated->oneTimeToken);
        if (!token) {
            Token fetched = co_await Constants::authenticationToken(request, *authenticated->auth);
            token = std::move(fetched);
        }
        // The bearer goes only over https to the maker's own hosts; anywhere else the request
        // leaves unsigned, with the warning of `shouldAuthenticate`.
        if (Constants::shouldAuthenticate(request.url, true, &isInternal)) {
            // The token supplies the name as well as the value, and `insert_or_assign` replaces a
            // field that the common set may already have under that name.
            auto [name, value] = token->authorizationHeader();
            headers.insert_or_assign(std::move(name), std::move(value));
        }
    }
    headers["Content-Type"] = contentType.description();
    if (auto code = storefrontCountryCode().load())
        headers["X-Storefront-Country-Code"] = *code;
    if (auto token = sources->punchOutInfoToken())
        headers["VTR-POI-Token"] = *token;
    if (!BuildInfo::isRunningForUnitTests)
        headers["VTR-APP-SID"] = sources->appSessionID();
    co_return headers;
}

void BaseAPI::setTargetHeaders(platform::URLRequest& request) {
    if (!request.url)
        return;
    std::string path = request.url->path();
    // `all_of` is true for an empty range, so an empty path becomes "/" just as a blank one does.
    // The parameter is `unsigned char` because `isspace` is undefined for most negative values.
    if (std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isspace(c); }))
        path = "/";
    // A decoded "%0D%0A" must not become a header line of its own.
    if (isUnsafeHeaderText(path))
        return;
    // Stays empty for other origins, which makes the search below fail and leaves their requests
    // without target headers.
    std::vector<std::string_view> prefixes;
    if (isSameOrigin(*request.url, APIHosts::apiHostURL()))
        prefixes = {"/backend-api", "/public-api"};
    else if (isSameOrigin(*request.url, APIHosts::chatWebOrigin()))
        prefixes = {"/api"};
    // A prefix counts only as whole path segments. "/backend-api" is equal to it and
    // "/backend-api/me" has a slash at index 12, so both match; "/backend-apis" has an `s` there
    // and does not. The size test keeps that index within the path.
    const bool matches = std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) {
        return path == prefix ||
               (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
    });
    if (!matches)
        return;
    request.setValue(path, "X-Veltra-Target-Path");
    // The path is sent as requested, while the route has its identifiers replaced, so requests for
    // different objects can be grouped under one route.
    request.setValue(pathReplacingIdentifiers(*request.url), "X-Veltra-Target-Route");
}

Attributes
BaseAPI::failedRequestLogAttributes(const platform::URLRequest& request,
                                    const platform::HTTPURLResponse& response, bool isRetry,
                                    std::optional<APIError::LogoutRequiredErrorType> logoutErrorType) {
    // The `url` attribute loses its query and the `path` attribute its identifiers before they are
    // logged. An absent URL gives an empty `url` and a `path` without a value.
    Attributes attributes;
    auto set = [&](const std::string& key, AttributeValue value) {
        attributes.insert_or_assign(key, std::move(value));
    };
    set("method", request.httpMethod);
    set("url", absoluteWithoutQuery(request.url));
    set("path",
        request.url ? AttributeValue(pathReplacingIdentifiers(*request.url)) : AttributeValue(std::nullopt));
    set("status_code", static_cast<std::int64_t>(response.statusCode()));
    set("user_agent", request.value("User-Agent").value_or("(nil)"));
    if (isRetry)
        set("is_retry", true);
    if (logoutErrorType)
        set("logout_error_type", logoutErrorTypeName(*logoutErrorType));
    if (auto requestID = response.value(APIHTTPHeader::requestID))
        set(std::string(APIHTTPHeader::requestID), *requestID);
    return attributes;
}

std::optional<APIError> BaseAPI::responseError(const platform::Data& body,
                                               const platform::URLResponsePtr& response,
                                               const platform::URL& url) {
    // There are three outcomes: a response that is not HTTP is an error of its own, a successful
    // status gives nullopt, and anything else becomes an `APIError` built from status, body and
    // request identifier. Callers must read nullopt as success.
    const auto* http = platform::asHTTPResponse(response);
    if (!http)
        return APIError(APIError::NotHTTPResponse{});
    if (isSuccessful(*http))
        return std::nullopt;
    return APIError::fromResponse(http->statusCode(), platform::coding::Data(body), convoraRequestID(*http),
                                  url, http->mimeType());
}

platform::Awaitable<void> BaseAPI::handleTokenInvalidation(APIError error,
                                                           const platform::URLRequest& request,
                                                           const platform::HTTPURLResponse& response,
                                                           std::int64_t attempt, LogCallSite site) {
    const auto type = error.logoutRequiredErrorType();
    if (!type)
        co_return;
    // Tested before the logging, so with the setting off an SSO error leaves no entry here and
    // asks for no logout.
    if (*type == APIError::LogoutRequiredErrorType::ssoLoginRequired &&
        !shouldLogoutForSSORequiredError().load())
        co_return;
    // `attempt` is zero for the first try, so attempt 0 is logged without `is_retry` and attempt 2
    // with it.
    apiLog().error("Received token invalidation error from " + request.httpMethod + " " +
                       absoluteWithoutQuery(request.url),
                   {.error = LoggedError(error),
                    .attributeKeyPrefix = std::optional<std::string>("ios.api"),
                    .attributes = failedRequestLogAttributes(request, response, attempt > 0, type)},
                   site);
    const auto user = userID();
    const std::optional<std::string> key = user ? std::optional(user->rawValue) : std::nullopt;
    // Test and insertion happen under one lock, so when several requests of one user fail together
    // at most one sees true. If three fail at once, all three are logged and one goes on to the
    // callback. An identifier stays in the set for the life of the process, and clients without a
    // user share the nullopt key.
    const bool first = logoutRequestedUserIDs().withLock([&](auto& ids) { return ids.insert(key).second; });
    if (!first)
        co_return;
    // Holds the client while the main queue runs the callback; `shared_from_this` requires that
    // the client is owned by a `shared_ptr`.
    auto self = shared_from_this();
    auto onMain = platform::Task<void>::spawn(platform::MainQueue::shared(),
                                              [self, error] { return self->callLogoutRequired(error); });
    // Waits for the callback to finish, so the caller goes on only after the logout handling has
    // run.
    co_await onMain.value();
}

platform::Awaitable<void> BaseAPI::callLogoutRequired(APIError error) {
    auto callback = assertNotNil(
        [] {
            // An empty callback is turned into nullopt, the form that `assertNotNil` checks for.
            // The lock is held just for the copy and not during the callback, which may therefore
            // change the setting itself.
            auto stored = onLogoutRequired().load();
            return stored ? std::optional(stored) : std::nullopt;
        }(),
        "onLogoutRequired should be set to correctly log the user out", apiLog());
    if (!callback)
        co_return;
    co_await (*callback)(std::move(error), userID());
}

// ---- Builders -----------------------------------------------------------------------------------

namespace detail {

// Wraps a finished request in an awaitable, the form `_submitRequest` expects of a maker. The
// parameter is taken by value, so it lives in the coroutine's frame and does not refer to the
// caller's request.
platform::Awaitable<platform::URLRequest> readyRequest(platform::URLRequest request) {
    co_return request;
}

// Returns a copy and leaves the shared payload whole, because that payload may still be handed on
// as the result.
platform::Awaitable<platform::Data> dataOf(std::shared_ptr<platform::Data> payload) {
    co_return *payload;
}

platform::Awaitable<platform::Data>
joinedChunks(std::shared_ptr<platform::AnyAsyncSequence<platform::Data>> chunks) {
    // Collects the entire sequence in memory and uses it up; chunks of 3 and 5 bytes give 8 bytes
    // in arrival order.
    platform::Data joined;
    auto iterator = chunks->makeAsyncIterator();
    while (auto chunk = co_await iterator.next())
        joined.insert(joined.end(), chunk->begin(), chunk->end());
    co_return joined;
}

// The head of a downloaded file: at most `maximumDownloadErrorBodySize` bytes, in reads of at most
// 64 KiB.
platform::Awaitable<platform::Data> downloadedHead(std::shared_ptr<platform::URL> location) {
    std::FILE* file = std::fopen(location->path().c_str(), "rb");
    if (!file)
        throw platform::GenericError("NSCocoaErrorDomain", 260,
                                     "The downloaded file " + location->lastPathComponent() +
                                         " could not be opened.");
    platform::Data head;
    head.reserve(BaseAPI::maximumDownloadErrorBodySize);
    std::array<std::uint8_t, 65'536> buffer;
    while (head.size() < BaseAPI::maximumDownloadErrorBodySize) {
        // Never asks for more than is left or than fits the buffer: with 1,000 bytes to go it asks
        // for 1,000, with 100,000 for 65,536.
        const std::size_t wanted =
            std::min(BaseAPI::maximumDownloadErrorBodySize - head.size(), buffer.size());
        const std::size_t read = std::fread(buffer.data(), 1, wanted, file);
        if (read == 0)
            break;
        // After a short read only the first `read` bytes are fresh; the rest of the buffer is from
        // an earlier pass or uninitialised.
        head.insert(head.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
    }
    std::fclose(file);
    co_return head;
}

// Rebuilds the error with fixed texts, because a decoder's own description can quote values from
// the body. The coding path and the expected type or key are kept, which is enough to find the
// field.
platform::coding::DecodingError withoutData(const platform::coding::DecodingError& error) {
    using platform::coding::DecodingError;
    switch (error.kind()) {
    case DecodingError::Kind::typeMismatch:
        return DecodingError::typeMismatch(
            error.expectedType(),
            {error.codingPath(), "Expected to decode " + error.expectedType() + ".", nullptr});
    case DecodingError::Kind::valueNotFound:
        return DecodingError::valueNotFound(
            error.expectedType(),
            {error.codingPath(), "Expected " + error.expectedType() + " value.", nullptr});
    case DecodingError::Kind::keyNotFound:
        return DecodingError::keyNotFound(error.key(),
                                          {error.codingPath(), "No value for the key.", nullptr});
    case DecodingError::Kind::dataCorrupted:
        break;
    }
    return DecodingError::dataCorrupted({error.codingPath(), "The data is not valid for the type.", nullptr});
}

void logDecodingFailure(const std::string& typeName, const platform::coding::DecodingError& error,
                        const platform::URL& url, LogCallSite site) {
    // Both inputs are reduced before logging, the error by `withoutData` and the URL by removing
    // its query. A new attribute must not bring body content back.
    apiLog().error("Cannot decode object of type " + typeName + ".",
                   {.error = LoggedError(withoutData(error)),
                    .attributes = Attributes{{"ios.request_url", absoluteWithoutQuery(url)}}},
                   site);
}

} // namespace detail

platform::URLRequest BaseAPI::makeRequest(const platform::URL& url, std::string_view method,
                                          const RequestOptions& options, std::optional<platform::Data> body) {
    platform::URLRequest request(url);
    // The default in seconds, set before the options are applied so that an explicit interval
    // replaces it.
    request.timeoutInterval = 60;
    request.httpMethod = std::string(method);
    // These go in before `_configure` works on the request, so a field that it sets as well, such
    // as Content-Type, ends with its value and not with the caller's.
    for (const auto& [name, value] : options.additionalHeaders)
        request.setValue(value, name);
    if (options.timeoutInterval)
        request.timeoutInterval = timeIntervalSeconds(*options.timeoutInterval);
    request.httpBody = std::move(body);
    return request;
}

platform::Awaitable<BaseAPI::DataWithResponse> BaseAPI::sendData(platform::URLRequest request,
                                                                 ContentType contentType,
                                                                 std::optional<Token> oneTimeToken,
                                                                 RequestOptions options, LogCallSite site) {
    auto maker = requestMaker_;
    // The lambda is not mutable, so `request` is const inside and copied for each call. Each
    // attempt that asks for a request thus starts from the same unconfigured one, without headers
    // left from an earlier attempt.
    std::function<platform::Awaitable<platform::URLRequest>()> make = [request = std::move(request)] {
        return detail::readyRequest(request);
    };
    std::function<platform::Awaitable<RequestMakerType::DataResult>(platform::URLRequest)> perform =
        [maker, delegate = options.taskDelegate](platform::URLRequest r) {
            return maker->makeDataRequest(std::move(r), delegate);
        };
    std::function<platform::Awaitable<platform::Data>(std::shared_ptr<platform::Data>)> extract =
        &detail::dataOf;
    // A copy, because the argument is moved from and `sleep_` has to serve later requests.
    Sleep sleep = sleep_;
    auto result = co_await _submitRequest<platform::Data>(
        std::move(make), std::move(contentType), std::move(oneTimeToken), options.retryPolicy,
        std::move(perform), std::move(extract), std::move(sleep), site);
    co_return DataWithResponse{std::move(result.payload), result.response};
}

platform::Awaitable<platform::Data> BaseAPI::get(platform::URL from, ContentType contentType,
                                                 std::optional<Token> oneTimeToken, RequestOptions options,
                                                 LogCallSite site) {
    auto result = co_await getWithResponse(std::move(from), std::move(contentType), std::move(oneTimeToken),
                                           std::move(options), site);
    co_return std::move(result.data);
}

platform::Awaitable<BaseAPI::DataWithResponse>
BaseAPI::getWithResponse(platform::URL from, ContentType contentType, std::optional<Token> oneTimeToken,
                         RequestOptions options, LogCallSite site) {
    auto request = makeRequest(from, "GET", options, std::nullopt);
    auto result =
        co_await sendData(std::move(request), std::move(contentType), std::move(oneTimeToken), options, site);
    co_return result;
}

platform::Awaitable<BaseAPI::DataWithResponse>
BaseAPI::postWithResponse(platform::URL to, std::optional<Token> oneTimeToken, RequestOptions options,
                          std::function<platform::Data()> form, LogCallSite site) {
    // The form is produced once, before the request is submitted, so retries send the same bytes.
    // This method is no coroutine: an exception from `form()` reaches the caller at the call and
    // not at the await.
    MultipartFormBody written{form(), MultipartForm::defaultBoundary()};
    return postWithResponse(std::move(written), std::move(to), std::move(oneTimeToken), std::move(options),
                            site);
}

platform::Awaitable<BaseAPI::DataWithResponse>
BaseAPI::postWithResponse(MultipartFormBody multipartForm, platform::URL to,
                          std::optional<Token> oneTimeToken, RequestOptions options, LogCallSite site) {
    auto request = makeRequest(to, "POST", options, std::move(multipartForm.data));
    // `data` has been moved out of the struct, but the boundary is a separate member and still
    // intact. It must be the one the form was written with.
    auto contentType = ContentType::multipartFormData(multipartForm.boundary);
    auto result =
        co_await sendData(std::move(request), std::move(contentType), std::move(oneTimeToken), options, site);
    co_return result;
}

namespace {

// Moves a finished download to `destination`, making its folder chain; across file systems the file
// is copied and the original removed.
void moveDownload(const platform::URL& location, const platform::URL& destination) {
    namespace fs = std::filesystem;
    const fs::path from = location.path();
    const fs::path to = destination.path();
    const fs::path parent = to.parent_path();
    std::error_code ignored;
    if (!parent.empty() && !fs::exists(parent, ignored))
        fs::create_directories(parent);
    // Clears the target first, even a directory with contents, since a rename cannot put a file
    // over a directory.
    fs::remove_all(to, ignored);
    std::error_code moved;
    fs::rename(from, to, moved);
    // A rename works only within one file system. `copy_file` throws when it fails, so the
    // original is removed only after the copy has succeeded.
    if (moved == std::errc::cross_device_link) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::remove(from, ignored);
    } else if (moved) {
        throw fs::filesystem_error("Cannot move the downloaded file", from, to, moved);
    }
}

// Passes a download's writes on to the main queue, one report per write.
class DownloadProgressDelegate final : public platform::URLSessionTaskDelegate {
public:
    // The function must not be empty, because the queued report calls it unchecked; `download`
    // creates the delegate only when it has one.
    explicit DownloadProgressDelegate(std::function<void(BaseAPI::DownloadProgress)> onProgress)
        : onProgress_(std::move(onProgress)) {}
    bool respondsTo(platform::TaskDelegateMessage message) const override {
        // Tells the session which message is handled here; overriding a further one needs its own
        // case.
        return message == platform::TaskDelegateMessage::didWriteData;
    }
    bool conformsTo(platform::TaskDelegateProtocol protocol) const override {
        return protocol == platform::TaskDelegateProtocol::task ||
               protocol == platform::TaskDelegateProtocol::download;
    }
    void didWriteData(platform::URLSession&, platform::URLSessionTask&, std::int64_t bytesWritten,
                      std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override {
        // The callback is copied into the block, so a report that is still queued can run after
        // the delegate is gone. For writes of 100 and 50 bytes out of 400 the reports are 100,
        // 100, 400 and 50, 150, 400.
        platform::MainQueue::shared().dispatch(
            [onProgress = onProgress_, progress = BaseAPI::DownloadProgress{bytesWritten, totalBytesWritten,
                                                                            totalBytesExpectedToWrite}] {
                onProgress(progress);
            });
    }

private:
    std::function<void(BaseAPI::DownloadProgress)> onProgress_;
};

} // namespace

platform::Awaitable<BaseAPI::DownloadResult>
BaseAPI::download(platform::URL from, platform::URL to, ContentType contentType, RequestOptions options,
                  std::function<void(DownloadProgress)> progress, LogCallSite site) {
    auto request = makeRequest(from, "GET", options, std::nullopt);
    std::shared_ptr<platform::URLSessionTaskDelegate> delegate;
    if (progress)
        delegate = std::make_shared<DownloadProgressDelegate>(std::move(progress));
    auto maker = requestMaker_;
    std::function<platform::Awaitable<platform::URLRequest>()> make = [request = std::move(request)] {
        return detail::readyRequest(request);
    };
    std::function<platform::Awaitable<RequestMakerType::DownloadResult>(platform::URLRequest)> perform =
        [maker, delegate](platform::URLRequest r) {
            return maker->makeDownloadRequest(std::move(r), delegate);
        };
    std::function<platform::Awaitable<platform::Data>(std::shared_ptr<platform::URL>)> extract =
        &detail::downloadedHead;
    Sleep sleep = sleep_;
    // Downloads take no one-time token; a signing client falls back to the token of its session.
    std::optional<Token> noToken;
    auto result = co_await _submitRequest<platform::URL>(
        std::move(make), std::move(contentType), std::move(noToken), options.retryPolicy, std::move(perform),
        std::move(extract), std::move(sleep), site);
    // Reached only after a successful submission, as a failure is thrown by the await. An existing
    // file at `to` therefore survives a failed request.
    moveDownload(result.payload, to);
    co_return DownloadResult{to, result.response};
}

// ---- Event streams and uploads ----------------------------------------------------------------

namespace {

platform::Awaitable<platform::Data>
joinedBytes(std::shared_ptr<platform::AnyAsyncSequence<std::uint8_t>> bytes) {
    // Reads one byte at a time until the sequence ends, so it suits a body that ends and not a
    // live event stream, which would keep it waiting.
    platform::Data joined;
    auto iterator = bytes->makeAsyncIterator();
    while (auto byte = co_await iterator.next())
        joined.push_back(*byte);
    co_return joined;
}

platform::Awaitable<platform::URLRequest> withEventStreamFields(BaseAPI::MakeURLRequest make) {
    // The caller's function runs first, so the values below replace its own Accept and
    // Cache-Control. `make` is taken by value and lives in the coroutine's frame across the await.
    platform::URLRequest request = co_await make();
    request.setValue("text/event-stream", "Accept");
    request.setValue("no-cache", "Cache-Control");
    co_return request;
}

platform::Awaitable<platform::URLRequest> withBodyStream(BaseAPI::MakeBodyStream makeBodyStream,
                                                         platform::URLRequest request) {
    // A stream is read once, so a new one is asked for with each request built; a retry cannot
    // reuse one that is partly read.
    BaseAPI::BodyStream body = co_await makeBodyStream();
    // A request has either body bytes or a body stream, so the bytes are cleared first.
    request.httpBody.reset();
    // An unknown length sets no Content-Length. A known length of 0 is still sent, because the
    // test is for presence and not for the value.
    if (body.length)
        request.setValue(std::to_string(*body.length), "Content-Length");
    request.httpBodyStream = std::move(body.stream);
    co_return request;
}

} // namespace

platform::URLRequest BaseAPI::makeStreamRequest(const platform::URL& url, const StreamOptions& options) {
    platform::URL target = url;
    // Both switches have to be on, the call's and the process-wide one. `append` keeps the
    // existing query: `?a=1` becomes `?a=1&debug=true`.
    if (options.traceRequest && requestTracingEnabled().load()) {
        // This constructor throws for text that Boost cannot parse. If the extended text is no
        // valid `platform::URL`, the untraced one is kept.
        boost::urls::url traced(url.absoluteString());
        traced.params().append({"debug", "true"});
        if (auto parsed = platform::URL::fromString(traced.buffer()))
            target = *parsed;
    }
    RequestOptions requestOptions;
    requestOptions.additionalHeaders = options.additionalHeaders;
    requestOptions.timeoutInterval = options.timeoutInterval;
    return makeRequest(target, rawValue(options.method), requestOptions, std::nullopt);
}

BaseAPI::MakeURLRequest BaseAPI::bodyStreamRequest(MakeBodyStream makeBodyStream, platform::URL url,
                                                   StreamOptions options) {
    // The stream is asked for first: a failure fails the attempt before any request exists.
    return [makeBodyStream = std::move(makeBodyStream), url = std::move(url), options = std::move(options)] {
        // The captures are const and copied into the coroutine, so the returned function can be
        // called again for another attempt.
        return withBodyStream(makeBodyStream, makeStreamRequest(url, options));
    };
}

platform::Awaitable<BaseAPI::StreamLines> BaseAPI::streamLines(MakeURLRequest makeURLRequest,
                                                               StreamOptions options, LogCallSite site) {
    using Bytes = platform::AnyAsyncSequence<std::uint8_t>;
    auto maker = requestMaker_;
    // Wraps the caller's function instead of calling it once, so the event stream fields are added
    // each time a request is made.
    MakeURLRequest make = [makeURLRequest = std::move(makeURLRequest)] {
        return withEventStreamFields(makeURLRequest);
    };
    std::function<platform::Awaitable<RequestMakerType::BytesResult>(platform::URLRequest)> perform =
        [maker, delegate = options.taskDelegate,
         debugging = options.enableDebugging](platform::URLRequest r) {
            return maker->makeByteStreamingRequest(std::move(r), delegate, debugging);
        };
    std::function<platform::Awaitable<platform::Data>(std::shared_ptr<Bytes>)> extract = &joinedBytes;
    std::optional<Token> noToken;
    Sleep sleep = sleep_;
    auto result = co_await _submitRequest<Bytes>(std::move(make), std::move(options.contentType),
                                                 std::move(noToken), options.retryPolicy, std::move(perform),
                                                 std::move(extract), std::move(sleep), site);
    using Lines = platform::AsyncLineSequence<Bytes>;
    // Two layers wrap the byte sequence, one that splits it into lines and one that reads those as
    // event source lines. Erasing hides both types, so callers depend only on `EventSourceLine`.
    auto lines = platform::AnyAsyncSequence<EventSourceLine>::erasing(
        EventSourceLineSequence<Lines>(Lines(std::move(result.payload))));
    co_return StreamLines{result.response, std::move(lines)};
}

// The shared end of the three uploads. They differ in where the body comes from, which is settled
// in `makeURLRequest` and `perform`; content type and retry policy are applied here alike.
platform::Awaitable<BaseAPI::DataWithResponse> BaseAPI::sendUpload(
    MakeURLRequest makeURLRequest,
    std::function<platform::Awaitable<RequestMakerType::DataResult>(platform::URLRequest)> perform,
    UploadOptions options, LogCallSite site) {
    std::function<platform::Awaitable<platform::Data>(std::shared_ptr<platform::Data>)> extract =
        &detail::dataOf;
    std::optional<Token> noToken;
    Sleep sleep = sleep_;
    auto result = co_await _submitRequest<platform::Data>(
        std::move(makeURLRequest), std::move(options.contentType), std::move(noToken), options.retryPolicy,
        std::move(perform), std::move(extract), std::move(sleep), site);
    co_return DataWithResponse{std::move(result.payload), result.response};
}

namespace {

// An upload's request: the builder's request without a body, its time-out fixed at 60 seconds.
BaseAPI::StreamOptions uploadRequestOptions(const BaseAPI::UploadOptions& options) {
    // Content type and retry policy are left out because `sendUpload` takes them from the upload
    // options. An upload option that concerns the request itself has to be copied here to take
    // effect.
    BaseAPI::StreamOptions request;
    request.method = options.method;
    request.additionalHeaders = options.additionalHeaders;
    return request;
}

} // namespace

platform::Awaitable<BaseAPI::DataWithResponse> BaseAPI::uploadData(platform::Data data, platform::URL to,
                                                                   UploadOptions options, LogCallSite site) {
    auto request = makeStreamRequest(to, uploadRequestOptions(options));
    MakeURLRequest make = [request = std::move(request)] { return detail::readyRequest(request); };
    auto maker = requestMaker_;
    // The bytes travel beside the request, not in `httpBody`. The lambda passes its own copy
    // without moving from it, so a second attempt has the full data again.
    std::function<platform::Awaitable<RequestMakerType::DataResult>(platform::URLRequest)> perform =
        [maker, data = std::move(data), delegate = options.uploadTaskDelegate](platform::URLRequest r) {
            return maker->makeUploadRequest(std::move(r), data, delegate);
        };
    // `options` may be moved now, because the request's fields and the delegate have already been
    // taken from it.
    auto result = co_await sendUpload(std::move(make), std::move(perform), std::move(options), site);
    co_return result;
}

platform::Awaitable<BaseAPI::DataWithResponse> BaseAPI::uploadFile(platform::URL fileAt, platform::URL to,
                                                                   UploadOptions options, LogCallSite site) {
    auto request = makeStreamRequest(to, uploadRequestOptions(options));
    MakeURLRequest make = [request = std::move(request)] { return detail::readyRequest(request); };
    auto maker = requestMaker_;
    // Holds only the location and not the file's bytes, so the file has to stay in place until the
    // last attempt has ended.
    std::function<platform::Awaitable<RequestMakerType::DataResult>(platform::URLRequest)> perform =
        [maker, fileAt = std::move(fileAt), delegate = options.uploadTaskDelegate](platform::URLRequest r) {
            return maker->makeUploadRequest(std::move(r), fileAt, delegate);
        };
    auto result = co_await sendUpload(std::move(make), std::move(perform), std::move(options), site);
    co_return result;
}

platform::Awaitable<BaseAPI::DataWithResponse> BaseAPI::uploadStream(MakeBodyStream makeBodyStream,
                                                                     platform::URL to, UploadOptions options,
                                                                     LogCallSite site) {
    auto make = bodyStreamRequest(std::move(makeBodyStream), to, uploadRequestOptions(options));
    auto maker = requestMaker_;
    // A data request and not an upload request: the body is already attached as `httpBodyStream`,
    // so there is nothing to pass beside it.
    std::function<platform::Awaitable<RequestMakerType::DataResult>(platform::URLRequest)> perform =
        [maker, delegate = options.uploadTaskDelegate](platform::URLRequest r) {
            return maker->makeDataRequest(std::move(r), delegate);
        };
    auto result = co_await sendUpload(std::move(make), std::move(perform), std::move(options), site);
    co_return result;
}

platform::Awaitable<BaseAPI::ChunksResult> BaseAPI::chunks(platform::URL from, RequestOptions options,
                                                           LogCallSite site) {
    return chunksOf(std::nullopt, std::move(from), Method::get, std::move(options), site);
}

platform::Awaitable<BaseAPI::ChunksResult> BaseAPI::chunksOf(std::optional<platform::Data> body,
                                                             platform::URL from, Method method,
                                                             RequestOptions options, LogCallSite site) {
    // The body becomes part of the request and is copied with it, so a retry sends it again.
    auto request = makeRequest(from, rawValue(method), options, std::move(body));
    auto maker = requestMaker_;
    std::function<platform::Awaitable<platform::URLRequest>()> make = [request] {
        return detail::readyRequest(request);
    };
    std::function<platform::Awaitable<RequestMakerType::ChunksResult>(platform::URLRequest)> perform =
        [maker](platform::URLRequest r) { return maker->makeChunksRequest(std::move(r)); };
    std::function<platform::Awaitable<platform::Data>(
        std::shared_ptr<platform::AnyAsyncSequence<platform::Data>>)>
        extract = &detail::joinedChunks;
    // Announced for every chunked request, also for a GET without a body.
    auto json = ContentType::json();
    std::optional<Token> noToken;
    Sleep sleep = sleep_;
    auto result = co_await _submitRequest<platform::AnyAsyncSequence<platform::Data>>(
        std::move(make), std::move(json), std::move(noToken), options.retryPolicy, std::move(perform),
        std::move(extract), std::move(sleep), site);
    // The result carries the sequence and not joined bytes, so callers read the chunks themselves.
    co_return ChunksResult{std::move(result.payload), result.response};
}

} // namespace vtr
