#pragma once

#include "APIClient/Pinning/CertificatePinning.h"
#include "APIClient/Transport/RequestMetricRecord.h"
#include "APICore/APIError.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/URLLoading/URLRequest.h"

#include <memory>
#include <optional>

namespace vtr {

/// The process-wide state of the backend client that the transport reads.
struct BaseAPI {
    BaseAPI() = delete;

    /// An error of a request that the client itself raises.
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

    private:
        Case case_;
    };

    /// The pins of every request, made once: the built-in pins, and for the chat application and
    /// the browser also the pins an administrator manages for them (under
    /// `PinningSources::managedPreferencesDirectory`).
    static const std::shared_ptr<const CertificatePinning>& certificatePinning();

    /// Whether requests are counted; off until the embedding application turns it on.
    static platform::Locked<bool>& isStatscRequestMetricEnabled();
    /// The embedding application's observers, read by every request report; none by default.
    static platform::Locked<std::shared_ptr<ApplicationStateObserver>>& applicationStateObserver();
    static platform::Locked<std::shared_ptr<NetworkStateObserver>>& networkStateObserver();

    /// What a reply to a request for `url` says went wrong: none for an HTTP status of 200-299,
    /// `notHTTPResponse` for a reply that is not HTTP, else the error its status and body make
    /// (`APIError::fromResponse`, with the "x-vtr-request-id" header as request id).
    static std::optional<APIError> responseError(const platform::Data& body,
                                                 const platform::URLResponsePtr& response,
                                                 const platform::URL& url);
};

} // namespace vtr
