#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::xpc {

/// Hard limits of one session. Breaking a protocol limit (frame size, nesting depth) closes the
/// offending session only; the outgoing limit makes `send` fail instead of growing memory without
/// bound while a peer does not read.
struct Limits {
    /// Largest payload of one frame, in bytes.
    std::uint32_t maxFrameSize = 8u << 20;
    /// Deepest nesting of arrays, maps and tags in one payload.
    std::uint32_t maxNestingDepth = 128;
    /// Bytes of frames queued for one session and not yet written to its socket.
    std::size_t maxOutgoingBytes = 32u << 20;
    /// Received messages of one session waiting for the target queue; past it the session stops
    /// reading from its socket until the queue catches up (back-pressure, not an error).
    std::size_t maxPendingIncoming = 1024;
};

} // namespace platform::xpc
