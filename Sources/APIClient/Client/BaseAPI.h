#pragma once

#include "APIClient/Client/Endpoints.h"
#include "APIClient/EventSource/EventSourceMessage.h"
#include "APIClient/Headers/RequestHeaders.h"
#include "APIClient/Pinning/CertificatePinning.h"
#include "APIClient/Transport/RequestMaker.h"
#include "APIClient/Transport/RequestMetricRecord.h"
#include "APIClient/Transport/RetryPredicates.h"
#include "APIClient/Transport/RetryWithBackoff.h"
#include "APIClient/Transport/SessionConfiguration.h"
#include "APICore/APICoding.h"
#include "APICore/APIError.h"
#include "APICore/APIResponse.h"
#include "APICore/Identifiers.h"
#include "CoreToolbelt/EmptyValue.h"
#include "CoreToolbelt/LazyTask.h"
#include "CoreToolbelt/TaskHelpers.h"
#include "VTRLogging/Log.h"

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/AsyncLineSequence.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Duration.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/TypeName.h"
#include "Platform/URLLoading/InputStream.h"
#include "Platform/URLLoading/URLRequest.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vtr {

/// Header fields by exact name, as the header composition assigns them.
using HTTPHeaders = std::map<std::string, std::string>;
using HTTPResponsePtr = std::shared_ptr<const platform::HTTPURLResponse>;

/// The options every request builder of the client classes takes.
struct APIRequestOptions {
    /// Set on the request first; the composed header set replaces fields of the same names.
    HTTPHeaders additionalHeaders;
    RetryPolicy retryPolicy = RetryPolicy::standard;
    /// Replaces the request's 60-second time-out.
    std::optional<platform::Duration> timeoutInterval;
    std::shared_ptr<platform::URLSessionTaskDelegate> taskDelegate;
};

/// The base of the backend client classes: the request runner, the published last response, the
/// error publisher, the overridable steps that every request's submission calls, the submission
/// engine and the request builders. Only its subclasses are made (`AccountAgnosticAPI`, `API`,
/// `LoggedOutAPI`), always through `std::make_shared`: a submission keeps its client alive.
///
/// The process-wide settings below are lock-protected and set by the embedding application.
class BaseAPI : public std::enable_shared_from_this<BaseAPI> {
public:
    /// An HTTP method. Raw values "GET", "POST", "PUT", "PATCH", "DELETE".
    enum class Method { get, post, put, patch, delete_ };
    static std::string_view rawValue(Method method);
    /// Exact, case-sensitive; none for any other text.
    static std::optional<Method> methodFromRawValue(std::string_view rawValue);

    /// The body's media type.
    class ContentType {
    public:
        static ContentType multipartFormData(std::optional<std::string> boundary = std::nullopt) {
            return ContentType(Kind::multipartFormData, std::move(boundary));
        }
        static ContentType json() { return ContentType(Kind::json, std::nullopt); }
        static ContentType audio() { return ContentType(Kind::audio, std::nullopt); }
        /// "multipart/form-data" (with "; boundary=<boundary>" when one is given),
        /// "application/json", "audio/mpeg".
        std::string description() const;

    private:
        enum class Kind { multipartFormData, json, audio };
        ContentType(Kind kind, std::optional<std::string> boundary)
            : kind_(kind), boundary_(std::move(boundary)) {}
        Kind kind_;
        std::optional<std::string> boundary_;
    };

    using RetryPolicy = vtr::RetryPolicy;

    /// An error of a request that the client itself raises. The two retry-needed cases exist only
    /// to make the retry loop try again.
    class InternalRequestError final : public platform::BridgedError {
    public:
        enum class Case {
            noURL,
            certificatePinningFailed,
            retryNeededAfterDeviceCheckRefresh,
            retryNeededAfterCredentialRenewal
        };
        explicit InternalRequestError(Case c)
            : BridgedError("APIClient.BaseAPI.InternalRequestError", static_cast<long>(c)), case_(c) {}
        Case errorCase() const { return case_; }
        /// "An unknown error occurred (Error code 1)" and "The server certificate could not be
        /// verified", localized. The retry-needed cases have none: reading it reports the assertion
        /// failure "This error should never be shown to a user".
        std::optional<std::string> errorDescription() const;
        friend bool operator==(const InternalRequestError& a, const InternalRequestError& b) {
            return a.case_ == b.case_;
        }

    private:
        Case case_;
    };

    /// One write of a download.
    struct DownloadProgress {
        std::int64_t bytesWritten = 0;
        std::int64_t totalBytesWritten = 0;
        std::int64_t totalBytesExpectedToWrite = 0;
    };

    /// Which header composition a request gets.
    struct RequestAuthenticationType {
        struct Authenticated {
            std::shared_ptr<AuthUsageProviding> auth;
            std::optional<Token> oneTimeToken;
        };
        struct Unauthenticated {};
        std::variant<Authenticated, Unauthenticated> value;
    };

    /// What a submission returns: the payload of the successful attempt and its HTTP response.
    template <typename P>
    struct Submitted {
        P payload;
        HTTPResponsePtr response;
    };

    /// The wait between attempts; the continuous clock's by default.
    using Sleep = std::function<platform::Awaitable<void>(platform::Clock::Duration)>;
    using LogoutRequired = std::function<platform::Awaitable<void>(APIError, std::optional<UserID>)>;

    virtual ~BaseAPI() = default;
    BaseAPI(const BaseAPI&) = delete;
    BaseAPI& operator=(const BaseAPI&) = delete;

    // Process-wide settings.
    static platform::Locked<bool>& requestTracingEnabled();
    static platform::Locked<std::optional<std::string>>& storefrontCountryCode();
    /// Whether requests are counted; off until the embedding application turns it on.
    static platform::Locked<bool>& isStatscRequestMetricEnabled();
    static platform::Locked<bool>& shouldLogoutForSSORequiredError();
    /// The embedding application's observers, read by every request report; none by default.
    static platform::Locked<std::shared_ptr<ApplicationStateObserver>>& applicationStateObserver();
    static platform::Locked<std::shared_ptr<NetworkStateObserver>>& networkStateObserver();
    /// Called on the main queue, once per user identifier in the life of the process, when a
    /// response ends the sign-in.
    static platform::Locked<LogoutRequired>& onLogoutRequired();
    /// The pins of every request, made once: the built-in pins, and for the chat application and
    /// the browser also the pins an administrator manages for them (under
    /// `PinningSources::managedPreferencesDirectory`).
    static const std::shared_ptr<const CertificatePinning>& certificatePinning();

    // Overridable steps of every request.
    virtual std::optional<UserID> userID() const { return std::nullopt; }
    /// The header set of one attempt. The base and `LoggedOutAPI` compose the unauthenticated set
    /// (a one-time token is reported as an assertion failure and ignored).
    virtual platform::Awaitable<HTTPHeaders> httpHeaders(const platform::URLRequest& request,
                                                         ContentType contentType,
                                                         std::optional<Token> oneTimeToken);
    /// Whether to try once more after renewing the credentials for `error`.
    virtual platform::Awaitable<bool> shouldRetryAfterCredentialRenewal(const APIError& error);
    /// Whether to try once more after refreshing the device check.
    virtual platform::Awaitable<bool>
    shouldRetryRequestAfterDeviceCheck(const platform::URLRequest& request,
                                       const platform::HTTPURLResponse& response,
                                       std::function<platform::Awaitable<platform::Data>()> data);
    /// Puts the header set on `request` (replacing fields of the same names), then the target
    /// headers. A failure of the header set leaves the request unchanged.
    virtual platform::Awaitable<void> _configure(platform::URLRequest& request, ContentType contentType,
                                                 std::optional<Token> oneTimeToken);
    virtual CertificatePinning::ChallengeAnswer
    handleCertificatePinningChallenge(const platform::URLAuthenticationChallenge& challenge) const;

    platform::URL baseURL() const { return backendAPIURL(); }
    platform::URL basePublicURL() const { return publicAPIURL(); }
    platform::URL onboardAPIURL() const { return vtr::onboardAPIURL(); }

    /// The classification of the last response; absent until the first. Read it on the main
    /// queue, where it changes.
    std::optional<APIResponse> lastAPIResponse() const { return lastAPIResponse_.value(); }
    /// The current value, then every new one, delivered on the main queue.
    platform::combine::AnyPublisher<std::optional<APIResponse>, platform::combine::Never>
    lastAPIResponsePublisher() const {
        return lastAPIResponse_.eraseToAnyPublisher();
    }
    /// Every `APIError` that ends an attempt, sent from the attempt's thread.
    platform::combine::AnyPublisher<APIError, platform::combine::Never> errors() const {
        return errorsSubject_.eraseToAnyPublisher();
    }
    const std::shared_ptr<RequestMakerType>& requestMaker() const { return requestMaker_; }

    /// Replaces the wait between attempts (tests, callers with their own clock); set it before
    /// the first request.
    void setSleep(Sleep sleep) { sleep_ = std::move(sleep); }

    /// Classifies a response (`APIResponse::make` with `apiResponseEndpoints()`) and stores it in
    /// `lastAPIResponse` on the main queue, without waiting for it.
    void publishLastAPIResponse(const platform::URL& url, long statusCode,
                                const std::optional<platform::Data>& errorData) const;

    /// The header composition shared by all classes: the common headers; for `authenticated` the
    /// one-time token, else the session's (a failure fails the composition), as "Authorization"
    /// when `Constants::shouldAuthenticate` allows it for an internal host;
    /// "Content-Type"; "X-Storefront-Country-Code" and "VTR-POI-Token" when set; "VTR-APP-SID".
    static platform::Awaitable<HTTPHeaders> httpHeaders(const platform::URLRequest& request,
                                                        ContentType contentType,
                                                        RequestAuthenticationType authenticationType);
    /// Adds "X-Veltra-Target-Path" (the decoded path, "/" when blank) and "X-Veltra-Target-Route"
    /// (its template) to a request for a path under "/backend-api" or "/public-api" on the API
    /// host's origin, or under "/api" on the chat web origin. A path that decodes to CR, LF or NUL
    /// gets neither.
    static void setTargetHeaders(platform::URLRequest& request);

    /// The attributes of the token-invalidation record: "method", "url" (without query), "path"
    /// (templated), "status_code", "user_agent", "is_retry" (only when true), "logout_error_type"
    /// (when given) and the response's "x-vtr-request-id" (when present).
    static Attributes
    failedRequestLogAttributes(const platform::URLRequest& request, const platform::HTTPURLResponse& response,
                               bool isRetry,
                               std::optional<APIError::LogoutRequiredErrorType> logoutErrorType);

    /// What a reply to a request for `url` says went wrong: none for an HTTP status of 200-299,
    /// `notHTTPResponse` for a reply that is not HTTP, else the error its status and body make
    /// (`APIError::fromResponse`, with the "x-vtr-request-id" header as request id).
    static std::optional<APIError> responseError(const platform::Data& body,
                                                 const platform::URLResponsePtr& response,
                                                 const platform::URL& url);

    /// The decoding step of the builders: `body` as T by `APICoding::decoder()`. A failure writes
    /// the error record "Cannot decode object of type <T>." with "ios.request_url" (the URL
    /// without its query) and the error's coding path and expectation (never the body), and
    /// rethrows the decoding error.
    template <typename T>
    static T decode(const platform::Data& body, const platform::URL& url, LogCallSite site);

    // The engine of every request.

    /// Runs attempts of a request under `retryPolicy` (at most 2 attempts under `none`, 4 under the
    /// others; waits of 0.5, 1 and 2 seconds through `sleep`) in the calling task, so that the
    /// caller's cancellation cancels them. Each attempt: `makeURLRequest`, `_configure`, `performRequest`,
    /// the response's publication, the device-check hook (until it once answered true), then for a status
    /// outside 200-299 the `APIError` of the body (`extractResultData`, read once), the renewal hook (until
    /// it once answered true), `errors`, and the logout handling of an error that ends the sign-in.
    template <typename P>
    platform::Awaitable<Submitted<P>> _submitRequest(
        std::function<platform::Awaitable<platform::URLRequest>()> makeURLRequest, ContentType contentType,
        std::optional<Token> oneTimeToken, RetryPolicy retryPolicy,
        std::function<platform::Awaitable<std::pair<P, platform::URLResponsePtr>>(platform::URLRequest)>
            performRequest,
        std::function<platform::Awaitable<platform::Data>(std::shared_ptr<P>)> extractResultData, Sleep sleep,
        LogCallSite site);

    // The request builders.

    /// The options every builder takes.
    using RequestOptions = APIRequestOptions;
    struct DataWithResponse {
        platform::Data data;
        HTTPResponsePtr response;
    };
    template <typename T>
    struct ValueWithResponse {
        T value;
        HTTPResponsePtr response;
    };
    struct DownloadResult {
        platform::URL location;
        HTTPResponsePtr response;
    };
    struct ChunksResult {
        platform::AnyAsyncSequence<platform::Data> chunks;
        HTTPResponsePtr response;
    };
    /// A multipart form body and the boundary it was written with.
    struct MultipartFormBody {
        platform::Data data;
        std::string boundary;
    };

    /// GET, decoded as T.
    template <typename T>
    platform::Awaitable<T> get(platform::URL from, RequestOptions options = {},
                               LogCallSite site = std::source_location::current());
    /// GET, the body bytes.
    platform::Awaitable<platform::Data> get(platform::URL from, ContentType contentType,
                                            std::optional<Token> oneTimeToken, RequestOptions options = {},
                                            LogCallSite site = std::source_location::current());
    platform::Awaitable<DataWithResponse> getWithResponse(platform::URL from, ContentType contentType,
                                                          std::optional<Token> oneTimeToken,
                                                          RequestOptions options = {},
                                                          LogCallSite site = std::source_location::current());
    /// POST of "{}", decoded as T.
    template <typename T>
    platform::Awaitable<T> post(platform::URL to, std::optional<Token> oneTimeToken = std::nullopt,
                                RequestOptions options = {},
                                LogCallSite site = std::source_location::current());
    /// POST of `body` as JSON: decoded as T, or nothing for T = void.
    template <typename T, typename B>
    platform::Awaitable<T> post(const B& body, platform::URL to,
                                std::optional<Token> oneTimeToken = std::nullopt, RequestOptions options = {},
                                LogCallSite site = std::source_location::current());
    /// POST of `body` as JSON, with the response: T = `platform::Data` gives the body bytes,
    /// T = `HTTPResponsePtr` only the response (`value` is it), any other T the decoded value.
    template <typename T, typename B>
    platform::Awaitable<ValueWithResponse<T>>
    postWithResponse(const B& body, platform::URL to, std::optional<Token> oneTimeToken = std::nullopt,
                     RequestOptions options = {}, LogCallSite site = std::source_location::current());
    /// POST of the form `form` writes, with `MultipartForm::defaultBoundary()`, under
    /// `nonIdempotentConservative`, decoded as T.
    template <typename T>
    platform::Awaitable<T> post(platform::URL to, std::optional<Token> oneTimeToken,
                                std::function<platform::Data()> form,
                                std::shared_ptr<platform::URLSessionTaskDelegate> taskDelegate = nullptr,
                                LogCallSite site = std::source_location::current());
    /// POST of a written form, decoded as T.
    template <typename T>
    platform::Awaitable<T> post(MultipartFormBody multipartForm, platform::URL to,
                                std::optional<Token> oneTimeToken = std::nullopt, RequestOptions options = {},
                                LogCallSite site = std::source_location::current());
    /// POST of the form `form` writes, with `MultipartForm::defaultBoundary()`: bytes and response.
    platform::Awaitable<DataWithResponse>
    postWithResponse(platform::URL to, std::optional<Token> oneTimeToken, RequestOptions options,
                     std::function<platform::Data()> form,
                     LogCallSite site = std::source_location::current());
    /// POST of a written form: bytes and response.
    platform::Awaitable<DataWithResponse>
    postWithResponse(MultipartFormBody multipartForm, platform::URL to,
                     std::optional<Token> oneTimeToken = std::nullopt, RequestOptions options = {},
                     LogCallSite site = std::source_location::current());
    /// PUT of `body` as JSON, decoded as T (nothing for void).
    template <typename T, typename B>
    platform::Awaitable<T> put(const B& body, platform::URL to,
                               std::optional<Token> oneTimeToken = std::nullopt, RequestOptions options = {},
                               LogCallSite site = std::source_location::current());
    /// PATCH of `body` as JSON, decoded as T (nothing for void).
    template <typename T, typename B>
    platform::Awaitable<T>
    patch(const B& body, platform::URL to, std::optional<Token> oneTimeToken = std::nullopt,
          RequestOptions options = {}, LogCallSite site = std::source_location::current());
    /// PATCH without a body, decoded as T (nothing for void).
    template <typename T>
    platform::Awaitable<T> patch(platform::URL to, std::optional<Token> oneTimeToken = std::nullopt,
                                 RequestOptions options = {},
                                 LogCallSite site = std::source_location::current());
    /// DELETE of `body` as JSON; nothing back.
    template <typename B>
    platform::Awaitable<void>
    delete_(const B& body, platform::URL to, std::optional<Token> oneTimeToken = std::nullopt,
            RequestOptions options = {}, LogCallSite site = std::source_location::current());
    /// DELETE without a body, decoded as T (nothing for void).
    template <typename T>
    platform::Awaitable<T> delete_(platform::URL to, std::optional<Token> oneTimeToken = std::nullopt,
                                   RequestOptions options = {},
                                   LogCallSite site = std::source_location::current());
    /// GET into the file `to`: its folder chain is made when missing and an item already there is
    /// replaced. `progress` receives every write on the main queue.
    platform::Awaitable<DownloadResult> download(platform::URL from, platform::URL to,
                                                 ContentType contentType, RequestOptions options = {},
                                                 std::function<void(DownloadProgress)> progress = nullptr,
                                                 LogCallSite site = std::source_location::current());
    /// GET whose body arrives as chunks; a failed status drains the body into its error.
    platform::Awaitable<ChunksResult> chunks(platform::URL from, RequestOptions options = {},
                                             LogCallSite site = std::source_location::current());
    /// `method` with `requestBody` as JSON when given.
    template <typename B>
    platform::Awaitable<ChunksResult> chunks(const std::optional<B>& requestBody, platform::URL from,
                                             Method method, RequestOptions options = {},
                                             LogCallSite site = std::source_location::current());

    // Event streams: the response head, then the typed messages of its body (EventSourceMessage.h).
    // Every request asks for "text/event-stream" with "Cache-Control: no-cache", whatever the
    // caller set; reading starts at once and messages wait until the caller iterates.

    template <typename T>
    struct StreamResult {
        HTTPResponsePtr response;
        platform::AsyncStream<EventSourceMessage<T>> messages;
    };
    /// The options of the stream forms with a body and of the caller-built form.
    struct StreamOptions {
        /// Seeds the reader; never sent.
        std::optional<EventSourceMessageParsingContext> resumingFrom;
        HTTPHeaders additionalHeaders;
        Method method = Method::get;
        /// The bytes and stream forms and the caller-built form; the encodable form sends `json`.
        ContentType contentType = ContentType::json();
        RetryPolicy retryPolicy = RetryPolicy::standard;
        /// Adds "debug=true" to the query while `requestTracingEnabled` is on.
        bool traceRequest = false;
        /// Handed to the runner's byte-streaming call.
        bool enableDebugging = true;
        std::optional<platform::Duration> timeoutInterval;
        std::shared_ptr<platform::URLSessionTaskDelegate> taskDelegate;
    };
    /// A body read while the request is sent, and its length when known.
    struct BodyStream {
        std::shared_ptr<platform::InputStream> stream;
        std::optional<std::int64_t> length;
    };
    /// Makes a fresh body for every attempt; called from the attempt's task.
    using MakeBodyStream = std::function<platform::Awaitable<BodyStream>()>;
    /// Makes the whole request for every attempt; called from the attempt's task.
    using MakeURLRequest = std::function<platform::Awaitable<platform::URLRequest>()>;

    /// GET without a body and without tracing.
    template <typename T>
    platform::Awaitable<StreamResult<T>>
    stream(platform::URL from, HTTPHeaders additionalHeaders = {},
           RetryPolicy retryPolicy = RetryPolicy::standard,
           std::optional<platform::Duration> timeoutInterval = std::nullopt,
           LogCallSite site = std::source_location::current());
    /// `requestBody` (when present) as JSON by the shared encoder, content type `json`; an encoding
    /// failure is thrown before any request.
    template <typename T, typename B>
    requires(!std::is_same_v<B, platform::Data>) platform::Awaitable<StreamResult<T>> stream(
        const std::optional<B>& requestBody, platform::URL from, StreamOptions options = {},
        LogCallSite site = std::source_location::current());
    /// `body` as it is (none when absent).
    template <typename T>
    platform::Awaitable<StreamResult<T>> stream(std::optional<platform::Data> body, platform::URL from,
                                                StreamOptions options = {},
                                                LogCallSite site = std::source_location::current());
    /// The body read from a stream made afresh for every attempt, with "Content-Length" when its
    /// length is known; never resumed.
    template <typename T>
    platform::Awaitable<StreamResult<T>> stream(MakeBodyStream makeBodyStream, platform::URL from,
                                                StreamOptions options = {},
                                                LogCallSite site = std::source_location::current());
    /// The caller's request, made for every attempt; of `options` only `resumingFrom`,
    /// `contentType`, `retryPolicy`, `enableDebugging` and `taskDelegate` apply.
    template <typename T>
    platform::Awaitable<StreamResult<T>> stream(MakeURLRequest makeURLRequest, StreamOptions options = {},
                                                LogCallSite site = std::source_location::current());

    // Uploads: the body goes through the runner's upload call or as the request's body stream,
    // never as its body bytes; every upload keeps the 60-second time-out.

    struct UploadOptions {
        Method method = Method::post;
        HTTPHeaders additionalHeaders;
        std::shared_ptr<platform::URLSessionTaskDelegate> uploadTaskDelegate;
        RetryPolicy retryPolicy = RetryPolicy::standard;
        ContentType contentType = ContentType::json();
    };
    /// `data` uploaded; the answer decoded as T (nothing for void, the bytes for `platform::Data`).
    template <typename T = void>
    platform::Awaitable<T> upload(platform::Data data, platform::URL to, UploadOptions options = {},
                                  LogCallSite site = std::source_location::current());
    /// The file at `fileAt` uploaded, read by the runner.
    template <typename T = void>
    platform::Awaitable<T> upload(platform::URL fileAt, platform::URL to, UploadOptions options = {},
                                  LogCallSite site = std::source_location::current());
    /// A stream made afresh for every attempt, with "Content-Length" when its length is known
    /// (replacing one in `additionalHeaders`).
    template <typename T = void>
    platform::Awaitable<T> upload(MakeBodyStream makeBodyStream, platform::URL to, UploadOptions options = {},
                                  LogCallSite site = std::source_location::current());

    /// The most bytes of a downloaded file read for an error body.
    static constexpr std::size_t maximumDownloadErrorBodySize = 262'144;

protected:
    explicit BaseAPI(std::shared_ptr<RequestMakerType> requestMaker);
    /// The wait that `setSleep` set; empty for the continuous clock's.
    const Sleep& sleep() const { return sleep_; }

private:
    template <typename P>
    struct Submission;
    template <typename P>
    platform::Awaitable<Submitted<P>> attempt(std::shared_ptr<const Submission<P>> submission,
                                              std::int64_t number);
    platform::Awaitable<void> handleTokenInvalidation(APIError error, const platform::URLRequest& request,
                                                      const platform::HTTPURLResponse& response,
                                                      std::int64_t attempt, LogCallSite site);
    platform::Awaitable<void> callLogoutRequired(APIError error);

    /// A builder's request: the URL, method, additional headers, time-out and body.
    static platform::URLRequest makeRequest(const platform::URL& url, std::string_view method,
                                            const RequestOptions& options,
                                            std::optional<platform::Data> body);
    template <typename B>
    static platform::Data encodeBody(const B& body) {
        const std::string json = APICoding::encoder().encode(body);
        return platform::Data(json.begin(), json.end());
    }
    platform::Awaitable<DataWithResponse> sendData(platform::URLRequest request, ContentType contentType,
                                                   std::optional<Token> oneTimeToken, RequestOptions options,
                                                   LogCallSite site);
    template <typename T>
    static T finish(const DataWithResponse& result, const platform::URL& url, LogCallSite site);
    template <typename T>
    platform::Awaitable<ValueWithResponse<T>>
    postEncodedWithResponse(platform::Data encoded, platform::URL to, std::optional<Token> oneTimeToken,
                            RequestOptions options, LogCallSite site);
    /// The lines of an event-stream answer: the submission of `makeURLRequest` with the
    /// event-stream header fields, its body split into lines and classified.
    struct StreamLines {
        HTTPResponsePtr response;
        platform::AnyAsyncSequence<EventSourceLine> lines;
    };
    platform::Awaitable<StreamLines> streamLines(MakeURLRequest makeURLRequest, StreamOptions options,
                                                 LogCallSite site);
    /// The request of the bytes and stream forms: URL (with the tracing query), method, headers,
    /// time-out; made for every attempt.
    static platform::URLRequest makeStreamRequest(const platform::URL& url, const StreamOptions& options);
    MakeURLRequest bodyStreamRequest(MakeBodyStream makeBodyStream, platform::URL url, StreamOptions options);
    template <typename T>
    platform::Awaitable<StreamResult<T>> messagesOf(MakeURLRequest makeURLRequest, StreamOptions options,
                                                    LogCallSite site);
    platform::Awaitable<DataWithResponse>
    sendUpload(MakeURLRequest makeURLRequest,
               std::function<platform::Awaitable<RequestMakerType::DataResult>(platform::URLRequest)> perform,
               UploadOptions options, LogCallSite site);
    platform::Awaitable<DataWithResponse> uploadData(platform::Data data, platform::URL to,
                                                     UploadOptions options, LogCallSite site);
    platform::Awaitable<DataWithResponse> uploadFile(platform::URL fileAt, platform::URL to,
                                                     UploadOptions options, LogCallSite site);
    platform::Awaitable<DataWithResponse> uploadStream(MakeBodyStream makeBodyStream, platform::URL to,
                                                       UploadOptions options, LogCallSite site);
    template <typename T>
    static T finishUpload(DataWithResponse result, const platform::URL& url, LogCallSite site);
    platform::Awaitable<ChunksResult> chunksOf(std::optional<platform::Data> body, platform::URL from,
                                               Method method, RequestOptions options, LogCallSite site);
    template <typename T>
    platform::Awaitable<T> sendJSON(std::string_view method, std::optional<platform::Data> body,
                                    platform::URL to, std::optional<Token> oneTimeToken,
                                    RequestOptions options, LogCallSite site);

    const std::shared_ptr<RequestMakerType> requestMaker_;
    // Stored and published on the main queue only.
    const platform::combine::CurrentValueSubject<std::optional<APIResponse>> lastAPIResponse_{std::nullopt};
    const platform::combine::PassthroughSubject<APIError> errorsSubject_;
    Sleep sleep_;
};

/// The boundary of the forms that the builders write themselves: made once per process from a new
/// UUID.
struct MultipartForm {
    MultipartForm() = delete;
    static const std::string& defaultBoundary();
};

// ---- Templates ----------------------------------------------------------------------------------

namespace detail {
platform::Awaitable<platform::URLRequest> readyRequest(platform::URLRequest request);
platform::Awaitable<platform::Data> dataOf(std::shared_ptr<platform::Data> payload);
platform::Awaitable<platform::Data>
joinedChunks(std::shared_ptr<platform::AnyAsyncSequence<platform::Data>> chunks);
/// The text logged for a decoding error: its kind, coding path and expectation, never the data.
platform::coding::DecodingError withoutData(const platform::coding::DecodingError& error);
void logDecodingFailure(const std::string& typeName, const platform::coding::DecodingError& error,
                        const platform::URL& url, LogCallSite site);
} // namespace detail

template <typename P>
struct BaseAPI::Submission {
    std::function<platform::Awaitable<platform::URLRequest>()> makeURLRequest;
    ContentType contentType = ContentType::json();
    std::optional<Token> oneTimeToken;
    std::function<platform::Awaitable<std::pair<P, platform::URLResponsePtr>>(platform::URLRequest)>
        performRequest;
    std::function<platform::Awaitable<platform::Data>(std::shared_ptr<P>)> extractResultData;
    LogCallSite site;
    // One repair each per submission; the attempts run one after another, on any thread.
    mutable platform::Locked<bool> retriedAfterDeviceCheck{false};
    mutable platform::Locked<bool> retriedAfterRenewal{false};
};

template <typename T>
T BaseAPI::decode(const platform::Data& body, const platform::URL& url, LogCallSite site) {
    return apiLog().trackSignpostInterval("APIClient.decode", platform::typeName<T>(), [&]() -> T {
        try {
            return APICoding::decoder().template decode<T>(
                std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        } catch (const platform::coding::DecodingError& error) {
            detail::logDecodingFailure(platform::typeName<T>(), error, url, site);
            throw;
        }
    });
}

template <typename P>
platform::Awaitable<BaseAPI::Submitted<P>> BaseAPI::_submitRequest(
    std::function<platform::Awaitable<platform::URLRequest>()> makeURLRequest, ContentType contentType,
    std::optional<Token> oneTimeToken, RetryPolicy retryPolicy,
    std::function<platform::Awaitable<std::pair<P, platform::URLResponsePtr>>(platform::URLRequest)>
        performRequest,
    std::function<platform::Awaitable<platform::Data>(std::shared_ptr<P>)> extractResultData, Sleep sleep,
    LogCallSite site) {
    auto submission = std::make_shared<Submission<P>>();
    submission->makeURLRequest = std::move(makeURLRequest);
    submission->contentType = std::move(contentType);
    submission->oneTimeToken = std::move(oneTimeToken);
    submission->performRequest = std::move(performRequest);
    submission->extractResultData = std::move(extractResultData);
    submission->site = site;
    BackoffParameters parameters;
    parameters.maxRetries = retryPolicy == RetryPolicy::none ? 1 : 3;
    parameters.canRetry = retryPredicate(retryPolicy);
    parameters.sleep = std::move(sleep);
    parameters.log = apiLog();
    // The attempts run in the calling task, which they keep: its cancellation is theirs, as a task
    // of their own that follows the caller's cancellation would have it, without the two thread
    // hops per request that such a task costs. The client stays alive until they end.
    auto self = std::static_pointer_cast<BaseAPI>(shared_from_this());
    auto operation = [self, submission](std::int64_t n) { return self->attempt<P>(submission, n); };
    auto result = co_await retryingWithBackoff<Submitted<P>>(std::move(parameters), std::move(operation));
    co_return result;
}

template <typename P>
platform::Awaitable<BaseAPI::Submitted<P>> BaseAPI::attempt(std::shared_ptr<const Submission<P>> submission,
                                                            std::int64_t number) {
    using Case = InternalRequestError::Case;
    platform::URLRequest request = co_await submission->makeURLRequest();
    if (!request.url)
        throw InternalRequestError(Case::noURL);
    const platform::URL url = *request.url;
    co_await _configure(request, submission->contentType, submission->oneTimeToken);
    co_await platform::checkCancellation();
    auto [payload, urlResponse] = co_await submission->performRequest(request);
    const auto* http = platform::asHTTPResponse(urlResponse);
    if (!http)
        throw APIError(APIError::NotHTTPResponse{});
    const HTTPResponsePtr response(urlResponse, http);
    if constexpr (std::is_same_v<P, platform::Data>)
        publishLastAPIResponse(url, http->statusCode(), payload);
    else
        publishLastAPIResponse(url, http->statusCode(), std::nullopt);
    auto shared = std::make_shared<P>(std::move(payload));
    auto body = std::make_shared<LazyTask<platform::Data>>(
        [extract = submission->extractResultData, shared] { return extract(shared); });
    co_await platform::checkCancellation();
    if (!submission->retriedAfterDeviceCheck.load()) {
        std::function<platform::Awaitable<platform::Data>()> reader = [body] { return (*body)(); };
        const bool retry = co_await shouldRetryRequestAfterDeviceCheck(request, *http, std::move(reader));
        if (retry) {
            submission->retriedAfterDeviceCheck.store(true);
            co_await platform::checkCancellation();
            throw InternalRequestError(Case::retryNeededAfterDeviceCheckRefresh);
        }
    }
    if (http->statusCode() >= 200 && http->statusCode() <= 299)
        co_return Submitted<P>{std::move(*shared), response};
    const platform::Data data = co_await (*body)();
    APIError error = APIError::fromResponse(http->statusCode(), platform::coding::Data(data),
                                            convoraRequestID(*http), url, http->mimeType());
    if (!submission->retriedAfterRenewal.load()) {
        const bool retry = co_await shouldRetryAfterCredentialRenewal(error);
        if (retry) {
            submission->retriedAfterRenewal.store(true);
            co_await platform::checkCancellation();
            throw InternalRequestError(Case::retryNeededAfterCredentialRenewal);
        }
    }
    errorsSubject_.send(error);
    co_await handleTokenInvalidation(error, request, *http, number, submission->site);
    throw error;
}

template <typename T>
T BaseAPI::finish(const DataWithResponse& result, const platform::URL& url, LogCallSite site) {
    if constexpr (std::is_void_v<T>)
        return;
    else
        return decode<T>(result.data, url, site);
}

// The builders name every value they pass to an awaited call: g++ 12 mishandles the temporaries
// of an expression that awaits.

template <typename T>
platform::Awaitable<T> BaseAPI::get(platform::URL from, RequestOptions options, LogCallSite site) {
    auto request = makeRequest(from, "GET", options, std::nullopt);
    auto json = ContentType::json();
    std::optional<Token> noToken;
    auto result = co_await sendData(std::move(request), std::move(json), std::move(noToken), options, site);
    co_return finish<T>(result, from, site);
}

// The builders with a body are plain functions that encode it (or call `form`) at once, before
// any request exists, and hand the bytes to a coroutine: a reference to the caller's body could
// not outlive the call in a coroutine that starts when it is awaited.

template <typename T>
platform::Awaitable<T> BaseAPI::post(platform::URL to, std::optional<Token> oneTimeToken,
                                     RequestOptions options, LogCallSite site) {
    return post<T>(EmptyValue{}, std::move(to), std::move(oneTimeToken), std::move(options), site);
}

template <typename T>
platform::Awaitable<T> BaseAPI::sendJSON(std::string_view method, std::optional<platform::Data> body,
                                         platform::URL to, std::optional<Token> oneTimeToken,
                                         RequestOptions options, LogCallSite site) {
    auto request = makeRequest(to, method, options, std::move(body));
    auto json = ContentType::json();
    auto result =
        co_await sendData(std::move(request), std::move(json), std::move(oneTimeToken), options, site);
    co_return finish<T>(result, to, site);
}

template <typename T, typename B>
platform::Awaitable<T> BaseAPI::post(const B& body, platform::URL to, std::optional<Token> oneTimeToken,
                                     RequestOptions options, LogCallSite site) {
    std::optional<platform::Data> encoded = encodeBody(body);
    return sendJSON<T>("POST", std::move(encoded), std::move(to), std::move(oneTimeToken), std::move(options),
                       site);
}

template <typename T>
platform::Awaitable<BaseAPI::ValueWithResponse<T>>
BaseAPI::postEncodedWithResponse(platform::Data encoded, platform::URL to, std::optional<Token> oneTimeToken,
                                 RequestOptions options, LogCallSite site) {
    auto request = makeRequest(to, "POST", options, std::move(encoded));
    auto json = ContentType::json();
    auto result =
        co_await sendData(std::move(request), std::move(json), std::move(oneTimeToken), options, site);
    if constexpr (std::is_same_v<T, platform::Data>)
        co_return ValueWithResponse<T>{std::move(result.data), result.response};
    else if constexpr (std::is_same_v<T, HTTPResponsePtr>)
        co_return ValueWithResponse<T>{result.response, result.response};
    else
        co_return ValueWithResponse<T>{decode<T>(result.data, to, site), result.response};
}

template <typename T, typename B>
platform::Awaitable<BaseAPI::ValueWithResponse<T>>
BaseAPI::postWithResponse(const B& body, platform::URL to, std::optional<Token> oneTimeToken,
                          RequestOptions options, LogCallSite site) {
    return postEncodedWithResponse<T>(encodeBody(body), std::move(to), std::move(oneTimeToken),
                                      std::move(options), site);
}

template <typename T>
platform::Awaitable<T>
BaseAPI::post(platform::URL to, std::optional<Token> oneTimeToken, std::function<platform::Data()> form,
              std::shared_ptr<platform::URLSessionTaskDelegate> taskDelegate, LogCallSite site) {
    MultipartFormBody written{form(), MultipartForm::defaultBoundary()};
    RequestOptions options;
    options.retryPolicy = RetryPolicy::nonIdempotentConservative;
    options.taskDelegate = std::move(taskDelegate);
    return post<T>(std::move(written), std::move(to), std::move(oneTimeToken), std::move(options), site);
}

template <typename T>
platform::Awaitable<T> BaseAPI::post(MultipartFormBody multipartForm, platform::URL to,
                                     std::optional<Token> oneTimeToken, RequestOptions options,
                                     LogCallSite site) {
    auto request = makeRequest(to, "POST", options, std::move(multipartForm.data));
    auto contentType = ContentType::multipartFormData(multipartForm.boundary);
    auto result =
        co_await sendData(std::move(request), std::move(contentType), std::move(oneTimeToken), options, site);
    co_return finish<T>(result, to, site);
}

template <typename T, typename B>
platform::Awaitable<T> BaseAPI::put(const B& body, platform::URL to, std::optional<Token> oneTimeToken,
                                    RequestOptions options, LogCallSite site) {
    std::optional<platform::Data> encoded = encodeBody(body);
    options.taskDelegate = nullptr;
    return sendJSON<T>("PUT", std::move(encoded), std::move(to), std::move(oneTimeToken), std::move(options),
                       site);
}

template <typename T, typename B>
platform::Awaitable<T> BaseAPI::patch(const B& body, platform::URL to, std::optional<Token> oneTimeToken,
                                      RequestOptions options, LogCallSite site) {
    std::optional<platform::Data> encoded = encodeBody(body);
    options.taskDelegate = nullptr;
    return sendJSON<T>("PATCH", std::move(encoded), std::move(to), std::move(oneTimeToken),
                       std::move(options), site);
}

template <typename T>
platform::Awaitable<T> BaseAPI::patch(platform::URL to, std::optional<Token> oneTimeToken,
                                      RequestOptions options, LogCallSite site) {
    options.taskDelegate = nullptr;
    return sendJSON<T>("PATCH", std::nullopt, std::move(to), std::move(oneTimeToken), std::move(options),
                       site);
}

template <typename B>
platform::Awaitable<void> BaseAPI::delete_(const B& body, platform::URL to, std::optional<Token> oneTimeToken,
                                           RequestOptions options, LogCallSite site) {
    std::optional<platform::Data> encoded = encodeBody(body);
    options.taskDelegate = nullptr;
    return sendJSON<void>("DELETE", std::move(encoded), std::move(to), std::move(oneTimeToken),
                          std::move(options), site);
}

template <typename T>
platform::Awaitable<T> BaseAPI::delete_(platform::URL to, std::optional<Token> oneTimeToken,
                                        RequestOptions options, LogCallSite site) {
    options.taskDelegate = nullptr;
    return sendJSON<T>("DELETE", std::nullopt, std::move(to), std::move(oneTimeToken), std::move(options),
                       site);
}

template <typename B>
platform::Awaitable<BaseAPI::ChunksResult> BaseAPI::chunks(const std::optional<B>& requestBody,
                                                           platform::URL from, Method method,
                                                           RequestOptions options, LogCallSite site) {
    std::optional<platform::Data> encoded;
    if (requestBody)
        encoded = encodeBody(*requestBody);
    return chunksOf(std::move(encoded), std::move(from), method, std::move(options), site);
}

template <typename T>
platform::Awaitable<BaseAPI::StreamResult<T>> BaseAPI::messagesOf(MakeURLRequest makeURLRequest,
                                                                  StreamOptions options, LogCallSite site) {
    auto resumingFrom = options.resumingFrom;
    auto lines = co_await streamLines(std::move(makeURLRequest), std::move(options), site);
    auto messages = vtr::messages<T>(std::move(lines.lines), std::move(resumingFrom), APICoding::decoder());
    co_return StreamResult<T>{lines.response, std::move(messages)};
}

template <typename T>
platform::Awaitable<BaseAPI::StreamResult<T>>
BaseAPI::stream(platform::URL from, HTTPHeaders additionalHeaders, RetryPolicy retryPolicy,
                std::optional<platform::Duration> timeoutInterval, LogCallSite site) {
    StreamOptions options;
    options.additionalHeaders = std::move(additionalHeaders);
    options.retryPolicy = retryPolicy;
    options.timeoutInterval = timeoutInterval;
    return stream<T>(std::optional<platform::Data>(), std::move(from), std::move(options), site);
}

template <typename T, typename B>
requires(!std::is_same_v<B, platform::Data>) platform::Awaitable<BaseAPI::StreamResult<T>> BaseAPI::stream(
    const std::optional<B>& requestBody, platform::URL from, StreamOptions options, LogCallSite site) {
    std::optional<platform::Data> encoded;
    if (requestBody)
        encoded = encodeBody(*requestBody);
    options.contentType = ContentType::json();
    return stream<T>(std::move(encoded), std::move(from), std::move(options), site);
}

template <typename T>
platform::Awaitable<BaseAPI::StreamResult<T>> BaseAPI::stream(std::optional<platform::Data> body,
                                                              platform::URL from, StreamOptions options,
                                                              LogCallSite site) {
    MakeURLRequest make = [from = std::move(from), options, body = std::move(body)] {
        auto request = makeStreamRequest(from, options);
        request.httpBody = body;
        return detail::readyRequest(std::move(request));
    };
    return messagesOf<T>(std::move(make), std::move(options), site);
}

template <typename T>
platform::Awaitable<BaseAPI::StreamResult<T>>
BaseAPI::stream(MakeBodyStream makeBodyStream, platform::URL from, StreamOptions options, LogCallSite site) {
    options.resumingFrom.reset();
    options.enableDebugging = true;
    auto make = bodyStreamRequest(std::move(makeBodyStream), std::move(from), options);
    return messagesOf<T>(std::move(make), std::move(options), site);
}

template <typename T>
platform::Awaitable<BaseAPI::StreamResult<T>> BaseAPI::stream(MakeURLRequest makeURLRequest,
                                                              StreamOptions options, LogCallSite site) {
    return messagesOf<T>(std::move(makeURLRequest), std::move(options), site);
}

template <typename T>
T BaseAPI::finishUpload(DataWithResponse result, const platform::URL& url, LogCallSite site) {
    if constexpr (std::is_void_v<T>)
        return;
    else if constexpr (std::is_same_v<T, platform::Data>)
        return std::move(result.data);
    else
        return decode<T>(result.data, url, site);
}

template <typename T>
platform::Awaitable<T> BaseAPI::upload(platform::Data data, platform::URL to, UploadOptions options,
                                       LogCallSite site) {
    auto result = co_await uploadData(std::move(data), to, std::move(options), site);
    co_return finishUpload<T>(std::move(result), to, site);
}

template <typename T>
platform::Awaitable<T> BaseAPI::upload(platform::URL fileAt, platform::URL to, UploadOptions options,
                                       LogCallSite site) {
    auto result = co_await uploadFile(std::move(fileAt), to, std::move(options), site);
    co_return finishUpload<T>(std::move(result), to, site);
}

template <typename T>
platform::Awaitable<T> BaseAPI::upload(MakeBodyStream makeBodyStream, platform::URL to, UploadOptions options,
                                       LogCallSite site) {
    auto result = co_await uploadStream(std::move(makeBodyStream), to, std::move(options), site);
    co_return finishUpload<T>(std::move(result), to, site);
}

} // namespace vtr
