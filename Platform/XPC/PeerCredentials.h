#pragma once

#include <functional>
#include <sys/types.h>

namespace platform::xpc {

/// Who is at the other end of a session, as the kernel reported it when the peer connected
/// (SO_PEERCRED): the peer's process id and its effective user and group ids at connect time.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const PeerCredentials&) const = default;
};

/// Decides whether a peer may open a session. Called once per connection, after the same-user
/// check and before the incoming-session handler sees the peer; `false` closes the connection.
using PeerCheck = std::function<bool(const PeerCredentials&)>;

} // namespace platform::xpc
