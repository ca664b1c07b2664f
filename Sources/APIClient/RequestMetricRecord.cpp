/*
 * Turns the outcome of a network request into one tagged counter and hands it to the receiver
 * installed for the process. Tags for the request and response are set for every outcome; a
 * failure adds the error, how far the last transaction got, and the application and network state.
 * Those states come from observers read on the main queue, so a failure report can suspend while a
 * success report runs straight through. The enum-to-text functions supply the tag values.
 */
#include "APIClient/RequestMetricRecord.h"

#include "APIClient/BaseAPI.h"
#include "APIClient/SessionConfiguration.h"
#include "APIClient/URLPathTemplating.h"
#include "FoundationToolbelt/URLSessionHelpers.h"
#include "VTRLogging/LoggedError.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Locked.h"

namespace vtr {

// The return after the switch is reached only by a value that is no enumerator. The other text
// functions here follow the same pattern, so a new enumerator needs its own case or it is reported
// with the fallback text.
std::string ApplicationState::text() const {
    switch (kind) {
    case Kind::inactive:
        return isBecomingActive ? "becoming_active" : "inactive";
    case Kind::active:
        return "active";
    case Kind::background:
        return "background";
    case Kind::unknown:
        return "unknown";
    }
    return "unknown";
}

// Interfaces left over in the struct are ignored for other kinds, so callers need not clear the
// vector when the kind changes.
std::vector<NetworkState::InterfaceType> NetworkState::availableInterfaces() const {
    return kind == Kind::available || kind == Kind::maybeAvailable ? interfaces
                                                                   : std::vector<InterfaceType>{};
}

std::string NetworkState::text() const {
    switch (kind) {
    case Kind::available:
        return "available";
    case Kind::maybeAvailable:
        return "maybe available";
    case Kind::unavailable:
        return "unavailable";
    case Kind::unknown:
        return "unknown";
    }
    return "unknown";
}

std::string NetworkState::text(InterfaceType type) {
    switch (type) {
    case InterfaceType::wifi:
        return "wifi";
    case InterfaceType::cellular:
        return "cellular";
    case InterfaceType::wiredEthernet:
        return "wired_ethernet";
    case InterfaceType::loopback:
        return "loopback";
    case InterfaceType::other:
        return "other";
    case InterfaceType::unknown:
        return "unknown";
    }
    return "unknown";
}

std::string NetworkState::text(UnavailableReason reason) {
    switch (reason) {
    case UnavailableReason::notAvailable:
        return "not_available";
    case UnavailableReason::cellularDenied:
        return "cellular_denied";
    case UnavailableReason::wifiDenied:
        return "wifi_denied";
    case UnavailableReason::localNetworkDenied:
        return "local_network_denied";
    case UnavailableReason::vpnInactive:
        return "vpn_inactive";
    case UnavailableReason::unknown:
        return "unknown";
    }
    return "unknown";
}

namespace {

// A function-local static is built on first use, under the language's thread-safe initialisation,
// so a receiver can be installed even during the start-up of other globals.
platform::Locked<std::function<void(const RequestCount&)>>& receiver() {
    static platform::Locked<std::function<void(const RequestCount&)>> installed;
    return installed;
}

// Runs `read` on the main queue and hands back its value.
template <typename T, typename F>
platform::Awaitable<T> onMainQueue(F read) {
    // The reader is moved into the task's body, so whatever it captured lives as long as the task
    // needs it. The caller suspends until the value is back. T cannot be deduced and must be named
    // at the call.
    auto body = [read = std::move(read)]() -> platform::Awaitable<T> { co_return read(); };
    co_return co_await platform::Task<T>::spawn(platform::MainQueue::shared(), std::move(body)).value();
}

} // namespace

// Replaces the previous receiver; an empty function switches delivery off.
void setRequestCountReceiver(std::function<void(const RequestCount&)> installed) {
    receiver().store(std::move(installed));
}

std::string RequestPhase::text() const {
    switch (kind) {
    case Kind::idle:
        return "idle";
    case Kind::dnsLookupInProgress:
        return "dns_lookup_in_progress";
    case Kind::dnsLookupComplete:
        return "dns_lookup_complete";
    case Kind::connecting:
        return "connecting";
    case Kind::connected:
        return "connected";
    case Kind::establishingSecureConnection:
        return "establishing_secure_connection";
    case Kind::establishedSecureConnection:
        return "established_secure_connection";
    case Kind::sending:
        return "sending";
    case Kind::awaitingResponse:
        return "awaiting_response";
    case Kind::receivingResponse:
        return "receiving_response";
    }
    return "idle";
}

// Works backwards from the latest stages to the earliest, because a transaction keeps the dates
// and byte counts of the stages it has passed. Testing the early stages first would report a
// nearly finished request as still looking up its host.
RequestPhase RequestPhase::of(const platform::URLSessionTaskTransactionMetrics& t,
                              const platform::Date& now) {
    auto since = [&now](const std::optional<platform::Date>& start) -> std::optional<double> {
        if (!start) {
            return std::nullopt;
        }
        return now.timeIntervalSince(*start);
    };
    // Must come before the byte counts: a fully sent request has sent bytes too and would
    // otherwise be reported as sending.
    if (t.requestEndDate && !t.responseStartDate) {
        return {Kind::awaitingResponse, std::nullopt};
    }
    // Received bytes are tested before sent ones, since a transaction that is receiving normally
    // has both. With 200 bytes sent, 50 received, a response started at second 10 and now at 12.5,
    // the result is receivingResponse with 2.5 elapsed. Without a start date, elapsed stays empty.
    if (t.countOfResponseHeaderBytesReceived + t.countOfResponseBodyBytesReceived > 0) {
        return {Kind::receivingResponse, since(t.responseStartDate)};
    }
    if (t.countOfRequestHeaderBytesSent + t.countOfRequestBodyBytesSent > 0) {
        return {Kind::sending, since(t.requestStartDate)};
    }
    // Tested before the plain connection dates, because a secure connection has a connect start as
    // well and would otherwise appear as merely connecting.
    if (t.secureConnectionStartDate) {
        return {t.secureConnectionEndDate ? Kind::establishedSecureConnection
                                          : Kind::establishingSecureConnection,
                std::nullopt};
    }
    if (t.connectEndDate) {
        return {Kind::connected, std::nullopt};
    }
    if (t.connectStartDate) {
        return {Kind::connecting, std::nullopt};
    }
    if (t.domainLookupEndDate) {
        return {Kind::dnsLookupComplete, std::nullopt};
    }
    if (t.domainLookupStartDate) {
        return {Kind::dnsLookupInProgress, std::nullopt};
    }
    return {Kind::idle, std::nullopt};
}

// The request is taken by reference and read only before the first co_await, so the caller must
// keep it alive until the coroutine has run that far. Any new use after a suspension would extend
// that requirement.
platform::Awaitable<void> reportResult(RequestResult result, const platform::URLRequest& request,
                                       std::optional<platform::URLSessionTaskMetrics> collectedMetrics,
                                       platform::Duration requestDuration) {
    // Fixed before any wait for the main queue, so the wait does not lengthen the time_in_state
    // tags. A state changed at second 100 and reported at 103 counts as 3 seconds, even if the
    // queue takes another second to answer.
    const platform::Date reportTime;
    // Each observer is loaded once, so its null check and its three reads concern the same object
    // even if another one is installed meanwhile.
    const auto applicationObserver = BaseAPI::applicationStateObserver().load();
    const auto networkObserver = BaseAPI::networkStateObserver().load();
    auto label = [](double seconds) -> std::optional<RequestTagValue> {
        return roundedDescriptionForMetric(seconds);
    };
    // Taking std::string turns literals into text before they reach the variant, which also has a
    // Boolean alternative.
    auto text = [](std::string value) -> std::optional<RequestTagValue> {
        return RequestTagValue(std::move(value));
    };

    RequestTags tags;
    const auto& url = request.url;
    tags["request.backend_environment"] = text("production");
    tags["request.method"] = text(request.httpMethod);
    // A missing or empty part keeps its key with no value, so these keys are present in every
    // report.
    tags["request.scheme"] = url && !url->scheme().empty() ? text(url->scheme()) : std::nullopt;
    tags["request.host"] = url && !url->host().empty() ? text(url->host()) : std::nullopt;
    tags["request.path"] = url ? text(pathReplacingIdentifiers(*url)) : std::nullopt;
    tags["request.duration"] = label(timeIntervalSeconds(requestDuration));
    const auto* response = std::get_if<platform::URLResponsePtr>(&result);
    // Success means only that a response arrived, whatever its status: a response with status 500
    // gives success true and status_code 500. A response that is not HTTP leaves the status
    // without a value.
    tags["success"] = RequestTagValue(response != nullptr);
    const auto* http = response ? platform::asHTTPResponse(*response) : nullptr;
    tags["response.status_code"] =
        http ? std::optional<RequestTagValue>(static_cast<std::int64_t>(http->statusCode())) : std::nullopt;

    if (!response) {
        const LoggedError error(std::get<std::exception_ptr>(result));
        tags["error.domain"] = text(error.domain());
        tags["error.code"] = RequestTagValue(static_cast<std::int64_t>(error.code()));

        if (collectedMetrics && !collectedMetrics->transactionMetrics.empty()) {
            // Redirects add transactions to the list, so the last entry describes the one under
            // way when the request failed.
            const auto& last = collectedMetrics->transactionMetrics.back();
            const auto phase = RequestPhase::of(last, platform::Date());
            tags["request.last_phase"] = text(phase.text());
            if (last.networkProtocolName) {
                tags["request.protocol"] = text(*last.networkProtocolName);
            }
            tags["request.reused_connection"] = RequestTagValue(last.isReusedConnection);
            // The elapsed time goes under a key that depends on the phase; in the other phases
            // neither key is set.
            if (phase.kind == RequestPhase::Kind::sending && phase.elapsed) {
                tags["request.time_since_request_started"] = label(*phase.elapsed);
            }
            if (phase.kind == RequestPhase::Kind::receivingResponse && phase.elapsed) {
                tags["request.time_since_response_started"] = label(*phase.elapsed);
            }
            tags["request.redirects"] =
                RequestTagValue(static_cast<std::int64_t>(collectedMetrics->redirectCount));
        }

        if (applicationObserver) {
            // Each hop is awaited before the next begins, up to six per report with both observers
            // installed, and each closure holds its own copy of the observer pointer.
            const auto current = co_await onMainQueue<ApplicationState>(
                [applicationObserver] { return applicationObserver->state(); });
            const auto previous = co_await onMainQueue<ApplicationState>(
                [applicationObserver] { return applicationObserver->previousState(); });
            const auto changed = co_await onMainQueue<std::optional<platform::Date>>(
                [applicationObserver] { return applicationObserver->lastStateChange(); });
            tags["app_state.current"] = text(current.text());
            tags["app_state.previous"] = text(previous.text());
            // With no recorded change the key is left out altogether, unlike the URL tags, which
            // stay without a value.
            if (changed) {
                tags["app_state.time_in_state"] = label(reportTime.timeIntervalSince(*changed));
            }
        }
        if (networkObserver) {
            const auto current =
                co_await onMainQueue<NetworkState>([networkObserver] { return networkObserver->state(); });
            const auto previous = co_await onMainQueue<NetworkState>(
                [networkObserver] { return networkObserver->previousState(); });
            const auto changed = co_await onMainQueue<std::optional<platform::Date>>(
                [networkObserver] { return networkObserver->lastStateChange(); });
            tags["network_state.current"] = text(current.text());
            tags["network_state.previous"] = text(previous.text());
            std::string interfaces;
            // Joins the names with commas and no trailing one: wifi and cellular give
            // "wifi,cellular". The list is empty for kinds without interfaces, which then report
            // "none".
            for (auto type : current.availableInterfaces()) {
                interfaces += (interfaces.empty() ? "" : ",") + NetworkState::text(type);
            }
            tags["network_state.available_interfaces"] = text(interfaces.empty() ? "none" : interfaces);
            // The reason has meaning only for this kind; for others the field may just hold its
            // default.
            if (current.kind == NetworkState::Kind::unavailable) {
                tags["network_state.unavailable_reason"] = text(NetworkState::text(current.reason));
            }
            if (changed) {
                tags["network_state.time_in_state"] = label(reportTime.timeIntervalSince(*changed));
            }
        }
    }

    RequestCount count{.name = "request",
                       .count = 1,
                       .tagKeyPrefix = "ios.api",
                       .tags = std::move(tags),
                       .logToConsole = true,
                       .addPrefix = true,
                       .sourceLocation =
                           SourceLocation{"APIClient/RequestMaker", __LINE__,
                                          "reportResult(_:for:collectedMetrics:requestDuration:)"}};
    // The receiver is held in a local for the test and the call, and runs in place, so a slow one
    // holds up whoever awaits this report.
    if (auto deliver = receiver().load()) {
        deliver(count);
    }
}

} // namespace vtr
