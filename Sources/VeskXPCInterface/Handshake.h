#pragma once

// The small messages around the relay: the handshake a client opens with, the broker's answer,
// the agent host's connect, and the broker's cancel request to the agent host.

#include "VeskXPCInterface/Identifiers.h"
#include "VeskXPCInterface/OneKeyEnum.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vtr::VeskXPC {

/// Client -> broker; answered with a HandshakeResponse as the reply to this very message.
struct HandshakeRequest {
    std::int64_t version = 0;

    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("version", &HandshakeRequest::version));
    }
    friend bool operator==(const HandshakeRequest&, const HandshakeRequest&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

/// The broker's answer to a handshake.
enum class HandshakeResponse {
    /// The agent host's application is installed and the client speaks our version.
    success,
    /// The client's version is older than ours.
    clientNeedsUpdate,
    /// The agent host's application is not installed (checked before the version).
    veskUnavailable,
    /// The client's version is newer than ours.
    veskNeedsUpdate,
};
constexpr auto codingCaseNames(HandshakeResponse) {
    return caseNames<HandshakeResponse>("success", "clientNeedsUpdate", "veskUnavailable", "veskNeedsUpdate");
}

/// Agent host -> broker: the sending session is the agent host from now on.
struct Connect {
    std::string deviceID;

    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("deviceID", &Connect::deviceID));
    }
    friend bool operator==(const Connect&, const Connect&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

/// Broker -> agent host: the client of this request has gone away.
struct CancelRequest {
    RequestID requestID;

    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("requestID", &CancelRequest::requestID));
    }
    friend bool operator==(const CancelRequest&, const CancelRequest&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
