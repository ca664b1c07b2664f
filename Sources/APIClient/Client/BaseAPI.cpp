#include "APIClient/Client/BaseAPI.h"

#include "APIClient/Pinning/PinningSources.h"
#include "BuildInfo/BuildInfo.h"
#include "FoundationToolbelt/URLSessionHelpers.h"

namespace vtr {

const std::shared_ptr<const CertificatePinning>& BaseAPI::certificatePinning() {
    static const std::shared_ptr<const CertificatePinning> pinning = [] {
        auto hashes = CertificatePinning::defaultPublicKeyHashes();
        const auto application = BuildInfo::application();
        if (application == BuildInfo::Application::convora || application == BuildInfo::Application::ferne) {
            auto managed = CertificatePinning::managedPublicKeyHashes(
                PinningSources::managedPreferencesDirectory(),
                platform::Bundle::main().bundleIdentifier().value_or(""));
            hashes.insert(managed.begin(), managed.end());
        }
        return std::make_shared<const CertificatePinning>(std::move(hashes));
    }();
    return pinning;
}

platform::Locked<bool>& BaseAPI::isStatscRequestMetricEnabled() {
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

std::optional<APIError> BaseAPI::responseError(const platform::Data& body,
                                               const platform::URLResponsePtr& response,
                                               const platform::URL& url) {
    const auto* http = platform::asHTTPResponse(response);
    if (!http)
        return APIError(APIError::NotHTTPResponse{});
    if (isSuccessful(*http))
        return std::nullopt;
    return APIError::fromResponse(http->statusCode(), platform::coding::Data(body), convoraRequestID(*http),
                                  url, http->mimeType());
}

} // namespace vtr
