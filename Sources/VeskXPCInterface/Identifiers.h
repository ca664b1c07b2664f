#pragma once

#include "Platform/Coding/Tagged.h"
#include "Platform/Foundation/UUID.h"

#include <cstdint>
#include <string>

namespace vtr::VeskXPC {

/// The protocol version this build of the broker speaks; a handshake compares the client's
/// version with it.
inline constexpr std::int64_t protocolVersion = 1;

// Tag types: they exist only to keep the identifier kinds apart.
enum class RequestIDTag {};
enum class AgentSessionIDTag {};
enum class AccountIDTag {};
enum class UserIDTag {};
enum class ProfileIDTag {};
enum class ApprovalRequestIDTag {};

/// Identifies a request; every response to it and a cancel request for it carry the same value.
using RequestID = platform::coding::Tagged<RequestIDTag, platform::UUID>;
/// The agent session on the host that a request belongs to.
using AgentSessionID = platform::coding::Tagged<AgentSessionIDTag, std::string>;
using AccountID = platform::coding::Tagged<AccountIDTag, std::string>;
using UserID = platform::coding::Tagged<UserIDTag, std::string>;
using ProfileID = platform::coding::Tagged<ProfileIDTag, std::string>;
/// Links an approval answer to the approval request it answers.
using ApprovalRequestID = platform::coding::Tagged<ApprovalRequestIDTag, std::string>;

} // namespace vtr::VeskXPC
