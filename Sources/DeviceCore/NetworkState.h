#pragma once

#include "Platform/Foundation/Date.h"

#include <optional>
#include <variant>
#include <vector>

namespace vtr {

/// The state of the network. Equal when the cases and their payloads are (interface lists in
/// order).
class NetworkState {
public:
    enum class InterfaceType { wifi, cellular, wiredEthernet, loopback, other, unknown };
    enum class UnavailableReason {
        notAvailable,
        cellularDenied,
        wifiDenied,
        localNetworkDenied,
        vpnInactive,
        unknown
    };

    struct Available {
        std::vector<InterfaceType> interfaces;
        friend bool operator==(const Available&, const Available&) = default;
    };
    struct MaybeAvailable {
        std::vector<InterfaceType> interfaces;
        friend bool operator==(const MaybeAvailable&, const MaybeAvailable&) = default;
    };
    struct Unavailable {
        UnavailableReason reason;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    using Case = std::variant<Available, MaybeAvailable, Unavailable, Unknown>;

    static NetworkState available(std::vector<InterfaceType> interfaces) {
        return NetworkState(Available{std::move(interfaces)});
    }
    static NetworkState maybeAvailable(std::vector<InterfaceType> interfaces) {
        return NetworkState(MaybeAvailable{std::move(interfaces)});
    }
    static NetworkState unavailable(UnavailableReason reason) { return NetworkState(Unavailable{reason}); }
    static NetworkState unknown() { return NetworkState(Unknown{}); }

    const Case& value() const { return value_; }

    /// The interfaces of `available` and `maybeAvailable`; empty otherwise.
    std::vector<InterfaceType> availableInterfaces() const {
        if (auto* available = std::get_if<Available>(&value_))
            return available->interfaces;
        if (auto* maybe = std::get_if<MaybeAvailable>(&value_))
            return maybe->interfaces;
        return {};
    }

    friend bool operator==(const NetworkState&, const NetworkState&) = default;

private:
    explicit NetworkState(Case value) : value_(std::move(value)) {}
    Case value_;
};

/// Observes the network's state. No component of this program observes the network; this is the
/// shared vocabulary such a component fills.
class NetworkStateObserver {
public:
    virtual ~NetworkStateObserver() = default;
    virtual NetworkState state() const = 0;
    virtual NetworkState previousState() const = 0;
    virtual std::optional<platform::Date> lastStateChange() const = 0;
};

} // namespace vtr
