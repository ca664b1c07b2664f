#pragma once

#include "APIClient/Pinning/CertificatePinning.h"
#include "APIClient/Transport/GlobalURLSession.h"
#include "CoreToolbelt/TaskHelpers.h"

#include "Platform/Concurrency/AsyncSequence.h"
#include "Platform/URLLoading/URLSession.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace vtr {

/// What runs the backend client's requests.
class RequestMakerType {
public:
    using DataResult = std::pair<platform::Data, platform::URLResponsePtr>;
    using BytesResult = std::pair<platform::AnyAsyncSequence<std::uint8_t>, platform::URLResponsePtr>;
    using ChunksResult = std::pair<platform::AnyAsyncSequence<platform::Data>, platform::URLResponsePtr>;
    using DownloadResult = std::pair<platform::URL, platform::URLResponsePtr>;
    using Delegate = std::shared_ptr<platform::URLSessionTaskDelegate>;

    virtual ~RequestMakerType() = default;
    virtual std::shared_ptr<platform::URLSession> session() const = 0;
    virtual platform::Awaitable<DataResult> makeDataRequest(platform::URLRequest request,
                                                            Delegate delegate) = 0;
    virtual platform::Awaitable<DataResult> makeUploadRequest(platform::URLRequest request,
                                                              platform::Data body, Delegate delegate) = 0;
    virtual platform::Awaitable<DataResult> makeUploadRequest(platform::URLRequest request,
                                                              platform::URL fileURL, Delegate delegate) = 0;
    virtual platform::Awaitable<BytesResult>
    makeByteStreamingRequest(platform::URLRequest request, Delegate delegate, bool enableDebugging) = 0;
    virtual platform::Awaitable<ChunksResult> makeChunksRequest(platform::URLRequest request) = 0;
    virtual platform::Awaitable<DownloadResult> makeDownloadRequest(platform::URLRequest request,
                                                                    Delegate delegate) = 0;
};

/// Runs each request on the provider's current session with a fresh pinning delegate (behind a
/// metrics proxy), turns a load cancelled by a failed pin check into
/// `BaseAPI::InternalRequestError::certificatePinningFailed` (publishing the failed root's name on
/// the main queue) and, while the request metric is on, counts the request: once when it ends,
/// and a chunk stream also when its head arrives. Holds no mutable state.
class RequestMaker final : public RequestMakerType {
public:
    RequestMaker(std::shared_ptr<URLSessionProviding> sessionProviding,
                 std::shared_ptr<const CertificatePinning> certificatePinning,
                 std::shared_ptr<const CurrentInstantProvider> clock =
                     std::make_shared<DefaultCurrentInstantProvider>())
        : sessionProvider_(std::move(sessionProviding)), certificatePinning_(std::move(certificatePinning)),
          clock_(std::move(clock)) {}

    std::shared_ptr<platform::URLSession> session() const override { return sessionProvider_->session(); }
    platform::Awaitable<DataResult> makeDataRequest(platform::URLRequest request, Delegate delegate) override;
    platform::Awaitable<DataResult> makeUploadRequest(platform::URLRequest request, platform::Data body,
                                                      Delegate delegate) override;
    platform::Awaitable<DataResult> makeUploadRequest(platform::URLRequest request, platform::URL fileURL,
                                                      Delegate delegate) override;
    /// `enableDebugging` changes nothing.
    platform::Awaitable<BytesResult> makeByteStreamingRequest(platform::URLRequest request, Delegate delegate,
                                                              bool enableDebugging) override;
    platform::Awaitable<ChunksResult> makeChunksRequest(platform::URLRequest request) override;
    platform::Awaitable<DownloadResult> makeDownloadRequest(platform::URLRequest request,
                                                            Delegate delegate) override;

    /// Whether a request is counted: the metric is on, the request has a URL and its templated path
    /// is not one of the excluded ones.
    static bool shouldCollectMetrics(const platform::URLRequest& request);

private:
    template <typename T, typename Start>
    platform::Awaitable<T> runWhole(platform::URLRequest request, Delegate delegate, Start start);
    template <typename Element, typename Start>
    platform::Awaitable<std::pair<platform::AnyAsyncSequence<Element>, platform::URLResponsePtr>>
    runStreaming(platform::URLRequest request, Delegate delegate, bool reportAtEnd, Start start);

    const std::shared_ptr<URLSessionProviding> sessionProvider_;
    const std::shared_ptr<const CertificatePinning> certificatePinning_;
    const std::shared_ptr<const CurrentInstantProvider> clock_;
};

} // namespace vtr
