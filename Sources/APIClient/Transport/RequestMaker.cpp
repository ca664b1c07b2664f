/*
 * Sends requests on the session the provider holds at that moment and, for requests that are
 * counted, hands the outcome, the collected metrics and the elapsed time to `reportResult`. The
 * data, upload and download calls wrap one session call in a small callable and give it to
 * `runWhole`, which waits for the complete result. The byte and chunk calls give theirs to
 * `runStreaming`, which returns once the head has arrived and leaves the end of the stream to a
 * completion handler. Both build a new pinning delegate around the caller's delegate and a new
 * proxy around that, so two requests never share either. An error from the session call goes
 * through `pinningAware` before it is counted or thrown.
 */
#include "APIClient/Transport/RequestMaker.h"

#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Headers/URLPathTemplating.h"
#include "APIClient/Pinning/CertificatePinningSessionTaskDelegate.h"
#include "APIClient/Transport/RequestMetricRecord.h"
#include "APIClient/Transport/SessionTaskDelegateProxy.h"
#include "CoreToolbelt/AsyncSequenceHelpers.h"
#include "CoreToolbelt/ErrorClassification.h"
#include "FoundationToolbelt/URLSessionHelpers.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <optional>
#include <set>

namespace vtr {

namespace {

// Matched as whole strings against the path after its identifiers were replaced, so an entry does
// not cover the paths below it. The set is built on the first call and only read afterwards.
const std::set<std::string>& excludedPaths() {
    static const std::set<std::string> paths = {
        "/ces/statsc/flush",
        "/v1/initialize",
        "/v1/rgstr",
        "/backend-api/sentinel/heartbeat",
        "/public-api/mobile/server_status/v1",
        "/public-api/mobile/app_support_status/v1",
    };
    return paths;
}

// A load cancelled because its pin check failed becomes the pinning error, and the refused root's
// name is published on the main queue (without waiting for it); any other error stays as it is.
std::exception_ptr pinningAware(std::exception_ptr error,
                                const CertificatePinningSessionTaskDelegate& pinning) {
    // A refused pin reaches this code as an ordinary cancellation, so two things must hold: the
    // error is a cancellation and the delegate has recorded a root name. A request cancelled by
    // its caller has no recorded name and stays a cancellation.
    if (!isURLCancellation(error)) {
        return error;
    }
    const auto name = pinning.authenticationChallengeFailedRootCertificateName();
    if (!name) {
        return error;
    }
    // The name is copied into the callable because the task may run after the request and its
    // pinning delegate are gone.
    auto publish = [name = *name]() -> platform::Awaitable<void> {
        CertificatePinning::publishFailedCertificateName(name);
        co_return;
    };
    platform::Task<void>::spawn(platform::MainQueue::shared(), std::move(publish));
    return std::make_exception_ptr(
        BaseAPI::InternalRequestError(BaseAPI::InternalRequestError::Case::certificatePinningFailed));
}

// The two overloads let `runWhole` read the response from either result type. They return a copy
// of the pointer, so the result itself can still be moved to the caller.
platform::URLResponsePtr responseOf(const RequestMakerType::DataResult& result) {
    return result.second;
}
platform::URLResponsePtr responseOf(const RequestMakerType::DownloadResult& result) {
    return result.second;
}

} // namespace

bool RequestMaker::shouldCollectMetrics(const platform::URLRequest& request) {
    // The switch is read on each call and tested first, so a change applies from the next question
    // on, and no path is templated while the metric is off.
    if (!BaseAPI::isStatscRequestMetricEnabled().load() || !request.url) {
        return false;
    }
    return !excludedPaths().count(pathReplacingIdentifiers(*request.url));
}

// Instantiated for `DataResult` and `DownloadResult`. `start` is called once with the session, the
// request and the proxy, and must give back something to await that yields a `T`.
template <typename T, typename Start>
platform::Awaitable<T> RequestMaker::runWhole(platform::URLRequest request, Delegate delegate, Start start) {
    // Held for the whole coroutine, so the session stays alive under `*session` when the provider
    // swaps in another one meanwhile.
    const auto session = sessionProvider_->session();
    auto pinning =
        std::make_shared<CertificatePinningSessionTaskDelegate>(certificatePinning_, std::move(delegate));
    // Decided once, while the request is still intact. The same answer tells the proxy whether to
    // collect and, through `counted`, whether a report follows.
    const bool collect = shouldCollectMetrics(request);
    auto proxy = std::make_shared<SessionTaskDelegateProxy>(pinning, collect);
    // The request goes on to the session; a copy stays only for the count.
    std::optional<platform::URLRequest> counted;
    if (collect) {
        counted = request;
    }
    // Timed and caught here rather than through measureResult: whole-body requests are the hot
    // path, and measureResult's two coroutine layers cost about 2.5 us of CPU per request.
    const auto begin = clock_->now();
    // After the try exactly one of the two is set. The error is stored rather than handled in the
    // catch block because a coroutine cannot `co_await` inside a handler, and the report has to be
    // awaited.
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(co_await start(*session, std::move(request), proxy));
    } catch (...) {
        error = pinningAware(std::current_exception(), *pinning);
    }
    // Taken before the report, so the time spent reporting is not part of the request's duration.
    const platform::Duration duration(clock_->now() - begin);
    // The caller gets its result or error only after this report has finished. `*value` is read
    // only when there is no error, as it is empty otherwise.
    if (counted) {
        RequestResult outcome = error ? RequestResult(error) : RequestResult(responseOf(*value));
        co_await reportResult(std::move(outcome), *counted, proxy->collectedMetrics(), duration);
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return std::move(*value);
}

template <typename Element, typename Start>
platform::Awaitable<std::pair<platform::AnyAsyncSequence<Element>, platform::URLResponsePtr>>
RequestMaker::runStreaming(platform::URLRequest request, Delegate delegate, bool reportAtEnd, Start start) {
    const auto session = sessionProvider_->session();
    const auto startInstant = clock_->now();
    auto pinning =
        std::make_shared<CertificatePinningSessionTaskDelegate>(certificatePinning_, std::move(delegate));
    const bool collect = shouldCollectMetrics(request);
    auto proxy = std::make_shared<SessionTaskDelegateProxy>(pinning, collect);
    auto call = [&]()
        -> platform::Awaitable<std::pair<platform::AnyAsyncSequence<Element>, platform::URLResponsePtr>> {
        try {
            // The `co_await` has to stand inside the try: returning the awaitable unawaited would
            // let its error bypass this handler. The request is copied here, not moved, since the
            // reports below still need it.
            co_return co_await start(*session, request, proxy);
        } catch (...) {
            std::rethrow_exception(pinningAware(std::current_exception(), *pinning));
        }
    };
    auto [duration, result] = co_await measureResult(*clock_, std::move(call));
    // A failure before the head is counted here whatever `reportAtEnd` says, as no stream will end
    // later. A success is counted here only for chunks (`reportAtEnd` false), which gives them two
    // counts with the one at the end; bytes (`true`) get just the later one.
    if (collect && (!result.isSuccess() || !reportAtEnd)) {
        RequestResult outcome =
            result.isSuccess() ? RequestResult(result.get().second) : RequestResult(result.error());
        co_await reportResult(std::move(outcome), request, proxy->collectedMetrics(), duration);
    }
    auto [sequence, response] = std::move(result).get();
    // Asked afresh instead of reusing `collect`: the switch may have changed during the wait for
    // the head, and its state now decides whether the end is counted.
    if (!shouldCollectMetrics(request)) {
        co_return std::pair{std::move(sequence), response};
    }
    // Counted again when the stream ends, in a task of its own, with the time since the start.
    auto reported = onComplete(std::move(sequence), [request, response, proxy, clock = clock_,
                                                     startInstant](const Result<void>& end) {
        // By the time the stream ends this coroutine has returned, so the handler owns copies of
        // what it needs.
        RequestResult outcome = end.isSuccess() ? RequestResult(response) : RequestResult(end.error());
        auto report = [outcome = std::move(outcome), request, proxy, clock,
                       startInstant]() -> platform::Awaitable<void> {
            // The clock is read when this task runs, and the duration spans head and body: a head
            // after 1 s and an end at 9 s give about 9 s.
            co_await reportResult(outcome, request, proxy->collectedMetrics(),
                                  platform::Duration(clock->now() - startInstant));
        };
        // The handler is a plain function and cannot await, so the report runs on its own and does
        // not hold up the reader of the stream.
        platform::Task<void>::spawn(std::move(report));
    });
    co_return std::pair{std::move(reported), response};
}

platform::Awaitable<RequestMakerType::DataResult> RequestMaker::makeDataRequest(platform::URLRequest request,
                                                                                Delegate delegate) {
    auto start = [](platform::URLSession& session, platform::URLRequest r, Delegate proxy) {
        return session.data(std::move(r), std::move(proxy));
    };
    co_return co_await runWhole<DataResult>(std::move(request), std::move(delegate), start);
}

platform::Awaitable<RequestMakerType::DataResult>
RequestMaker::makeUploadRequest(platform::URLRequest request, platform::Data body, Delegate delegate) {
    // The body lives in the callable, which `runWhole` keeps in its own frame until the upload is
    // over.
    auto start = [body = std::move(body)](platform::URLSession& session, platform::URLRequest r,
                                          Delegate proxy) {
        return session.upload(std::move(r), body, std::move(proxy));
    };
    co_return co_await runWhole<DataResult>(std::move(request), std::move(delegate), start);
}

platform::Awaitable<RequestMakerType::DataResult>
RequestMaker::makeUploadRequest(platform::URLRequest request, platform::URL fileURL, Delegate delegate) {
    // Only the file's URL is carried here; its type selects the session's file upload overload.
    auto start = [fileURL = std::move(fileURL)](platform::URLSession& session, platform::URLRequest r,
                                                Delegate proxy) {
        return session.upload(std::move(r), fileURL, std::move(proxy));
    };
    co_return co_await runWhole<DataResult>(std::move(request), std::move(delegate), start);
}

platform::Awaitable<RequestMakerType::DownloadResult>
RequestMaker::makeDownloadRequest(platform::URLRequest request, Delegate delegate) {
    auto start = [](platform::URLSession& session, platform::URLRequest r, Delegate proxy) {
        return session.download(std::move(r), std::move(proxy));
    };
    co_return co_await runWhole<DownloadResult>(std::move(request), std::move(delegate), start);
}

platform::Awaitable<RequestMakerType::BytesResult>
RequestMaker::makeByteStreamingRequest(platform::URLRequest request, Delegate delegate, bool) {
    auto start = [](platform::URLSession& session, platform::URLRequest r,
                    Delegate proxy) -> platform::Awaitable<BytesResult> {
        // Unlike the callables for whole bodies, this one must await the session itself, because
        // the concrete byte sequence has to be erased before it fits `BytesResult`.
        auto [bytes, response] = co_await session.bytes(std::move(r), std::move(proxy));
        co_return BytesResult{eraseToAnyAsyncSequence(std::move(bytes)), response};
    };
    co_return co_await runStreaming<std::uint8_t>(std::move(request), std::move(delegate), true, start);
}

platform::Awaitable<RequestMakerType::ChunksResult>
RequestMaker::makeChunksRequest(platform::URLRequest request) {
    auto start = [](platform::URLSession& session, platform::URLRequest r,
                    Delegate proxy) -> platform::Awaitable<ChunksResult> {
        auto [stream, response] = co_await chunks(session, std::move(r), std::move(proxy));
        co_return ChunksResult{eraseToAnyAsyncSequence(std::move(stream)), response};
    };
    // There is no caller's delegate, so the pinning delegate wraps null. `false` asks for a count
    // at the head as well as at the end.
    co_return co_await runStreaming<platform::Data>(std::move(request), nullptr, false, start);
}

} // namespace vtr
