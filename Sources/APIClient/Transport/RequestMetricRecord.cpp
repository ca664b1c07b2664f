/*
 * Turns the end of one request into a single "request" count with a dictionary of tags. The result
 * holds a response or an exception, and that decides how much is recorded: a response gives the
 * request, its duration and its status, while an exception adds the error, the phase of the last
 * transaction if metrics were collected, and the application and network states where an observer
 * is set. Those states are read on the main queue one after another, so a failure's report takes
 * extra hops that a success's does not. The phase is derived from the dates and byte counts of the
 * transaction, and the text functions fix the words that go into the tags.
 */
#include "APIClient/Transport/RequestMetricRecord.h"

#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Headers/URLPathTemplating.h"
#include "APIClient/Transport/SessionConfiguration.h"
#include "APICore/APICoding.h"
#include "FoundationToolbelt/URLSessionHelpers.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/LoggedError.h"
#include "VTRLogging/Statsc.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <boost/url/parse.hpp>

#include <cstdint>
#include <type_traits>

namespace vtr {

namespace {

// The host as the URL writes it, percent-encoding kept; none when the URL has none.
std::optional<Statsc::TagValue> encodedHost(const platform::URL& url) {
    auto parsed = boost::urls::parse_uri_reference(url.absoluteString());
    // Text that does not parse, a relative reference without an authority and an authority with an
    // empty host, as in a file URL with three slashes, all give none. A port is not part of the
    // host, so "name:8080" gives "name".
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
        return std::nullopt;
    }
    return Statsc::TagValue(std::string(parsed->encoded_host()));
}

// The texts of the states as the tags carry them.
std::string stateText(const ApplicationState& state) {
    // An alternative without a branch of its own ends in "unknown", so one added to the variant
    // still compiles and is reported that way until it gets a branch. `Inactive` is the one case
    // with two texts, chosen by its flag.
    return std::visit(
        [](const auto& value) -> std::string {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, ApplicationState::Inactive>) {
                return value.isBecomingActive ? "becoming_active" : "inactive";
            } else if constexpr (std::is_same_v<Case, ApplicationState::Active>) {
                return "active";
            } else if constexpr (std::is_same_v<Case, ApplicationState::Background>) {
                return "background";
            } else {
                return "unknown";
            }
        },
        state.value());
}

std::string stateText(const NetworkState& state) {
    return std::visit(
        [](const auto& value) -> std::string {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, NetworkState::Available>) {
                return "available";
            } else if constexpr (std::is_same_v<Case, NetworkState::MaybeAvailable>) {
                // Written with a space, unlike the underscored texts, so anything that filters on
                // the tag has to match it exactly.
                return "maybe available";
            } else if constexpr (std::is_same_v<Case, NetworkState::Unavailable>) {
                return "unavailable";
            } else {
                return "unknown";
            }
        },
        state.value());
}

std::string stateText(NetworkState::InterfaceType type) {
    // Without a default case, compilers that check switches over enums can point out a new
    // enumerator. The return after the switch covers a value that matches no case.
    switch (type) {
    case NetworkState::InterfaceType::wifi:
        return "wifi";
    case NetworkState::InterfaceType::cellular:
        return "cellular";
    case NetworkState::InterfaceType::wiredEthernet:
        return "wired_ethernet";
    case NetworkState::InterfaceType::loopback:
        return "loopback";
    case NetworkState::InterfaceType::other:
        return "other";
    case NetworkState::InterfaceType::unknown:
        return "unknown";
    }
    return "unknown";
}

std::string stateText(NetworkState::UnavailableReason reason) {
    switch (reason) {
    case NetworkState::UnavailableReason::notAvailable:
        return "not_available";
    case NetworkState::UnavailableReason::cellularDenied:
        return "cellular_denied";
    case NetworkState::UnavailableReason::wifiDenied:
        return "wifi_denied";
    case NetworkState::UnavailableReason::localNetworkDenied:
        return "local_network_denied";
    case NetworkState::UnavailableReason::vpnInactive:
        return "vpn_inactive";
    case NetworkState::UnavailableReason::unknown:
        return "unknown";
    }
    return "unknown";
}

// Runs `read` on the main queue and hands back its value. Callers name the callable before the
// co_await: g++ 12 destroys capturing temporaries of a co_await expression twice.
template <typename T, typename F>
platform::Awaitable<T> onMainQueue(F read) {
    // The callable owns `read`, and with it whatever `read` captured, so both last until the main
    // queue gets to them.
    auto body = [read = std::move(read)]() -> platform::Awaitable<T> { co_return read(); };
    auto task = platform::Task<T>::spawn(platform::MainQueue::shared(), std::move(body));
    // The calling coroutine is suspended here, not its thread blocked, until the main queue has
    // produced the value.
    co_return co_await task.value();
}

} // namespace

// These words end up in the "request.last_phase" tag, so changing one changes what is recorded. A
// value outside the enumerators reads as "idle".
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

// Tests the stages from the latest to the earliest, and the first match wins, because a
// transaction keeps the dates of the stages it has passed. With a finished lookup and a connection
// started but not ended, the result is `connecting`, although `domainLookupEndDate` is set too.
// Moving an earlier stage up would hide the later ones.
RequestPhase RequestPhase::of(const platform::URLSessionTaskTransactionMetrics& t,
                              const platform::Date& now) {
    // Seconds from the given date to `now`, or none when the transaction lacks that date, so a
    // phase may come without an elapsed time.
    auto since = [&now](const std::optional<platform::Date>& start) -> std::optional<double> {
        if (!start) {
            return std::nullopt;
        }
        return now.timeIntervalSince(*start);
    };
    // Has to come before the byte counts: a request of 400 bytes that was fully sent and has no
    // response yet would otherwise match the test for sent bytes and be called `sending`.
    if (t.requestEndDate && !t.responseStartDate) {
        return {Kind::awaitingResponse, std::nullopt};
    }
    // Header and body bytes are added up, so a response of which only the headers have arrived is
    // already being received.
    if (t.countOfResponseHeaderBytesReceived + t.countOfResponseBodyBytesReceived > 0) {
        return {Kind::receivingResponse, since(t.responseStartDate)};
    }
    // Stands before the connection tests because a request being sent on a new connection has
    // those dates as well.
    if (t.countOfRequestHeaderBytesSent + t.countOfRequestBodyBytesSent > 0) {
        return {Kind::sending, since(t.requestStartDate)};
    }
    // A start without an end means the handshake is still running. Tested ahead of the connect
    // dates, since `connectStartDate` is already set during the handshake and would give
    // `connecting`.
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
    // Neither bytes nor any of the dates above: the transaction has not got as far as a lookup.
    return {Kind::idle, std::nullopt};
}

// The request comes by reference into a coroutine, so the caller must keep it alive until the
// report has ended. The callers do so by awaiting the report while they own the request.
platform::Awaitable<void> reportResult(RequestResult result, const platform::URLRequest& request,
                                       std::optional<platform::URLSessionTaskMetrics> collectedMetrics,
                                       platform::Duration requestDuration) {
    // Fixed on entry, before the hops to the main queue, so that waiting for them does not
    // lengthen the times in state computed below.
    const platform::Date reportTime;
    // Each observer is fetched once, so the three reads of a state go to the same object even if
    // another one is set during the report.
    const auto applicationObserver = BaseAPI::applicationStateObserver().load();
    const auto networkObserver = BaseAPI::networkStateObserver().load();
    using TagValue = Statsc::TagValue;
    auto label = [](double seconds) -> std::optional<TagValue> {
        return roundedDescriptionForMetric(seconds);
    };
    auto text = [](std::string value) -> std::optional<TagValue> { return TagValue(std::move(value)); };

    // The tags up to the status code are set for both outcomes, with an empty optional where there
    // is no value. Those of the failure branch are missing from the dictionary altogether when
    // they do not apply.
    StatscTagDictionary tags;
    const auto& url = request.url;
    tags["request.backend_environment"] = text("production");
    tags["request.method"] = text(request.httpMethod);
    tags["request.scheme"] = url && !url->scheme().empty() ? text(url->scheme()) : std::nullopt;
    tags["request.host"] = url ? encodedHost(*url) : std::nullopt;
    // With its identifiers replaced, the path is the same for requests that differ only in them.
    // It is the form the excluded paths are compared with.
    tags["request.path"] = url ? text(pathReplacingIdentifiers(*url)) : std::nullopt;
    tags["request.duration"] = label(timeIntervalSeconds(requestDuration));
    const auto* response = std::get_if<platform::URLResponsePtr>(&result);
    // Success means that a response arrived, whatever its status: a 500 is tagged as a success
    // with status code 500, and only a thrown error makes this false.
    tags["success"] = TagValue(response != nullptr);
    // Null for a failure and also for a response that is not HTTP; both leave the status code
    // without a value.
    const auto* http = response ? platform::asHTTPResponse(*response) : nullptr;
    tags["response.status_code"] =
        http ? std::optional<TagValue>(static_cast<std::int64_t>(http->statusCode())) : std::nullopt;

    if (!response) {
        const LoggedError error(std::get<std::exception_ptr>(result));
        tags["error.domain"] = text(error.domain());
        tags["error.code"] = TagValue(static_cast<std::int64_t>(error.code()));

        // Metrics can be absent, or present without a transaction when the load failed early. The
        // second test is needed because `back()` on an empty vector is undefined.
        if (collectedMetrics && !collectedMetrics->transactionMetrics.empty()) {
            // A redirected load has a transaction for each hop, and the last one is where it
            // failed: after two redirects that is the third.
            const auto& last = collectedMetrics->transactionMetrics.back();
            const auto phase = RequestPhase::of(last, platform::Date());
            tags["request.last_phase"] = text(phase.text());
            if (last.networkProtocolName) {
                tags["request.protocol"] = text(*last.networkProtocolName);
            }
            tags["request.reused_connection"] = TagValue(last.isReusedConnection);
            // The kind decides what the elapsed time was measured from, so at most one of the two
            // time tags is set.
            if (phase.kind == RequestPhase::Kind::sending && phase.elapsed) {
                tags["request.time_since_request_started"] = label(*phase.elapsed);
            }
            if (phase.kind == RequestPhase::Kind::receivingResponse && phase.elapsed) {
                tags["request.time_since_response_started"] = label(*phase.elapsed);
            }
            tags["request.redirects"] = TagValue(static_cast<std::int64_t>(collectedMetrics->redirectCount));
        }

        if (applicationObserver) {
            // The callables capture the shared pointer by value, which keeps the observer alive
            // until the main queue has run them.
            auto readCurrent = [applicationObserver] { return applicationObserver->state(); };
            auto readPrevious = [applicationObserver] { return applicationObserver->previousState(); };
            auto readChange = [applicationObserver] { return applicationObserver->lastStateChange(); };
            const auto current = co_await onMainQueue<ApplicationState>(std::move(readCurrent));
            const auto previous = co_await onMainQueue<ApplicationState>(std::move(readPrevious));
            const auto changed = co_await onMainQueue<std::optional<platform::Date>>(std::move(readChange));
            tags["app_state.current"] = text(stateText(current));
            tags["app_state.previous"] = text(stateText(previous));
            // Without a recorded change the time tag is left out. A change at second 4 and a
            // report begun at second 10 give 6 seconds.
            if (changed) {
                tags["app_state.time_in_state"] = label(reportTime.timeIntervalSince(*changed));
            }
        }
        if (networkObserver) {
            auto readCurrent = [networkObserver] { return networkObserver->state(); };
            auto readPrevious = [networkObserver] { return networkObserver->previousState(); };
            auto readChange = [networkObserver] { return networkObserver->lastStateChange(); };
            const auto current = co_await onMainQueue<NetworkState>(std::move(readCurrent));
            const auto previous = co_await onMainQueue<NetworkState>(std::move(readPrevious));
            const auto changed = co_await onMainQueue<std::optional<platform::Date>>(std::move(readChange));
            tags["network_state.current"] = text(stateText(current));
            tags["network_state.previous"] = text(stateText(previous));
            std::string interfaces;
            for (auto type : current.availableInterfaces()) {
                // The comma goes in front of each entry but the first, so wifi and cellular give
                // "wifi,cellular". An empty list becomes "none" below instead of an empty text.
                interfaces += (interfaces.empty() ? "" : ",") + stateText(type);
            }
            tags["network_state.available_interfaces"] = text(interfaces.empty() ? "none" : interfaces);
            // Only this alternative carries a reason, so the tag is absent in the other network
            // states.
            if (const auto* unavailable = std::get_if<NetworkState::Unavailable>(&current.value())) {
                tags["network_state.unavailable_reason"] = text(stateText(unavailable->reason));
            }
            if (changed) {
                tags["network_state.time_in_state"] = label(reportTime.timeIntervalSince(*changed));
            }
        }
    }

    // Both outcomes meet here, so a report adds one count whatever happened. The tags are moved
    // out and must not be read afterwards. `__LINE__` follows this statement when the code above
    // it grows or shrinks, while the file and function names are fixed texts.
    apiLog().count(
        "request", 1, "ios.api", std::move(tags),
        {.userIdentityOverride = std::nullopt, .additionalGlobalTags = std::nullopt, .logToConsole = true},
        true,
        LogCallSite(SourceLocation{"APIClient/RequestMaker", __LINE__,
                                   "reportResult(_:for:collectedMetrics:requestDuration:)"}));
}

} // namespace vtr
