#pragma once

#include "CoreToolbelt/SourceLocation.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Duration.h"
#include "Platform/Foundation/URLLoading/URLSession.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vtr {

// MARK: - Application and network state, as the embedding application reports them

struct ApplicationState {
    enum class Kind { inactive, active, background, unknown };
    Kind kind = Kind::unknown;
    /// For `inactive`: whether the application is on its way to active.
    bool isBecomingActive = false;
    /// "inactive", "becoming_active", "active", "background", "unknown".
    std::string text() const;
};

struct NetworkState {
    enum class Kind { available, maybeAvailable, unavailable, unknown };
    enum class InterfaceType { wifi, cellular, wiredEthernet, loopback, other, unknown };
    enum class UnavailableReason {
        notAvailable,
        cellularDenied,
        wifiDenied,
        localNetworkDenied,
        vpnInactive,
        unknown
    };
    Kind kind = Kind::unknown;
    /// For `available` and `maybeAvailable`.
    std::vector<InterfaceType> interfaces;
    /// For `unavailable`.
    UnavailableReason reason = UnavailableReason::unknown;

    /// The interfaces of `available` and `maybeAvailable`; empty otherwise.
    std::vector<InterfaceType> availableInterfaces() const;
    std::string text() const;
    static std::string text(InterfaceType type);
    static std::string text(UnavailableReason reason);
};

/// The application's activity; its members are read on the main queue.
class ApplicationStateObserver {
public:
    virtual ~ApplicationStateObserver() = default;
    virtual ApplicationState state() const = 0;
    virtual ApplicationState previousState() const = 0;
    virtual std::optional<platform::Date> lastStateChange() const = 0;
};

/// The network's reachability; its members are read on the main queue.
class NetworkStateObserver {
public:
    virtual ~NetworkStateObserver() = default;
    virtual NetworkState state() const = 0;
    virtual NetworkState previousState() const = 0;
    virtual std::optional<platform::Date> lastStateChange() const = 0;
};

// MARK: - The counter

/// A tag value of a counter: text, integer or Boolean.
using RequestTagValue = std::variant<std::string, std::int64_t, bool>;
/// Tags by key; a key may be present without a value.
using RequestTags = std::map<std::string, std::optional<RequestTagValue>>;

/// One counter as the request report records it: name, count, key prefix (placed with a dot before
/// every tag key when `addPrefix` holds), tags, the console flag and where it was counted.
struct RequestCount {
    std::string name;
    std::int64_t count = 1;
    std::string tagKeyPrefix;
    RequestTags tags;
    bool logToConsole = false;
    bool addPrefix = true;
    SourceLocation sourceLocation;
};

/// Where the request counts go: a receiver the process installs (its metrics client). Without one
/// a count goes nowhere. Any thread may install or count.
void setRequestCountReceiver(std::function<void(const RequestCount&)> receiver);

// MARK: - The report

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

/// Builds the tags of one request and records the counter "request" (prefix "ios.api"). The
/// failure tags add the error, the last transaction's phase and the application and network
/// state, whose observers are read on the main queue. Never fails.
platform::Awaitable<void> reportResult(RequestResult result, const platform::URLRequest& request,
                                       std::optional<platform::URLSessionTaskMetrics> collectedMetrics,
                                       platform::Duration requestDuration);

} // namespace vtr
