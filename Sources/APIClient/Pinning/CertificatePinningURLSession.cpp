/*
 * Serves a session's requests by running them again on another session. The session built at the
 * end of the file carries a protocol class at the front of its list; that class makes protocol
 * objects, and each of them hands its request to a `RequestMaker` in a background task. The
 * outcome reaches the client held by the protocol object, which may disappear at any point during
 * the load.
 */
#include "APIClient/Pinning/CertificatePinningURLSession.h"

#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Transport/GlobalURLSession.h"
#include "APIClient/Transport/RequestMaker.h"
#include "APIClient/Transport/SessionConfiguration.h"

#include "Platform/Concurrency/Task.h"

namespace vtr {

namespace {

// Must be owned by a `shared_ptr` before `startLoading` runs, since `shared_from_this` throws
// otherwise; the class's `make` function sees to that.
class CertificatePinningURLProtocol final
    : public platform::URLProtocol,
      public std::enable_shared_from_this<CertificatePinningURLProtocol> {
public:
    CertificatePinningURLProtocol(platform::URLRequest request,
                                  std::weak_ptr<platform::URLProtocolClient> client)
        : URLProtocol(std::move(request), std::move(client)),
          requestMaker_(
              std::make_shared<RequestMaker>(Container::sharedSession()(), BaseAPI::certificatePinning())) {}

    void startLoading() override {
        // The task holds `self` because the reports pass `*self`, so the object has to outlive the
        // load even if its owner lets go. The client is held weakly, so a running load does not
        // extend its life. A coroutine lambda keeps its captures in the closure, not in the
        // coroutine frame, so the closure must outlive the run.
        auto load = [requestMaker = requestMaker_, request = request(), weakClient = std::weak_ptr(client()),
                     self = shared_from_this()]() -> platform::Awaitable<void> {
            try {
                // The whole body is awaited before the first report, so the client sees no partial
                // data.
                auto [body, response] = co_await requestMaker->makeDataRequest(request, nullptr);
                // Each report reads the client again; one that has gone away is skipped.
                if (auto client = weakClient.lock()) {
                    client->didReceive(*self, response, platform::URLCacheStoragePolicy::allowed);
                }
                if (auto client = weakClient.lock()) {
                    client->didLoad(*self, body);
                }
                if (auto client = weakClient.lock()) {
                    client->didFinishLoading(*self);
                }
            } catch (...) {
                // Also reached when one of the reports above throws, so a failure can follow a
                // response the client has already received.
                const auto error = std::current_exception();
                if (auto client = weakClient.lock()) {
                    client->didFail(*self, error);
                }
                if (auto client = weakClient.lock()) {
                    client->didFinishLoading(*self);
                }
            }
        };
        loadTask_ = platform::Task<void>::spawn(std::move(load));
    }

    void stopLoading() override {
        // Before `startLoading` has stored a task there is nothing to cancel, and the call does
        // nothing.
        if (loadTask_.isValid()) {
            loadTask_.cancel();
        }
    }

private:
    const std::shared_ptr<RequestMaker> requestMaker_;
    platform::Task<void> loadTask_;
};

} // namespace

const platform::URLProtocolClassRef& certificatePinningURLProtocol() {
    // Built on the first call and shared by later ones; initialization of a local static is
    // thread-safe.
    static const auto protocolClass =
        std::make_shared<const platform::URLProtocolClass>(platform::URLProtocolClass{
            .name = "CertificatePinningURLProtocol",
            .canInit = [](const platform::URLRequest&) { return true; },
            .canonicalRequest = [](const platform::URLRequest& request) { return request; },
            .make =
                [](platform::URLRequest request, std::weak_ptr<platform::URLProtocolClient> client) {
                    return std::make_shared<CertificatePinningURLProtocol>(std::move(request),
                                                                           std::move(client));
                },
        });
    return protocolClass;
}

std::shared_ptr<platform::URLSession> certificatePinningURLSession() {
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.urlCache = sharedAPIClientURLCache();
    // The body the protocol replays was bounded by the process-wide session already.
    configuration.maximumBodySize = apiClientMaximumBodySize;
    if (configuration.protocolClasses) {
        configuration.protocolClasses->insert(configuration.protocolClasses->begin(),
                                              certificatePinningURLProtocol());
    }
    return platform::URLSession::make(std::move(configuration));
}

} // namespace vtr
