#pragma once

#include "DeviceCore/ApplicationState.h"
#include "DeviceCore/NetworkState.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Duration.h"
#include "Platform/URLLoading/URLSession.h"

#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// The stage a network transaction had reached.
struct RequestPhase {
    enum class Kind {
        idle,
        dnsLookupInProgress,
        dnsLookupComplete,
        connecting,
        connected,
        establishingSecureConnection,
        establishedSecureConnection,
        sending,
        awaitingResponse,
        receivingResponse,
    };
    Kind kind = Kind::idle;
    /// For `sending` and `receivingResponse`: seconds since the request (response) started.
    std::optional<double> elapsed;

    std::string text() const;
    /// The phase of a transaction at `now`; the first rule that holds decides.
    static RequestPhase of(const platform::URLSessionTaskTransactionMetrics& transaction,
                           const platform::Date& now);
};

/// The outcome of a request as reported: the response, or the error.
using RequestResult = std::variant<platform::URLResponsePtr, std::exception_ptr>;

/// Builds the tags of one request and counts it as "request" on the "api" log (every tag key
/// behind "ios.api."), so the metric services receive it. The failure tags add the error, the last
/// transaction's phase and the application and network state, whose observers
/// (`BaseAPI::applicationStateObserver`, `BaseAPI::networkStateObserver`) are read on the main
/// queue. Never fails.
platform::Awaitable<void> reportResult(RequestResult result, const platform::URLRequest& request,
                                       std::optional<platform::URLSessionTaskMetrics> collectedMetrics,
                                       platform::Duration requestDuration);

} // namespace vtr
