#pragma once

#include "Platform/XPC/Limits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::xpc {

/// The fixed header in front of every payload on a session's socket (docs/protocol.md, "Framing").
/// All integers are big-endian.
///
///     offset  size  field
///     0       4     payload length in bytes
///     4       1     version, 1
///     5       1     flags: bit 0 expects-reply; other bits zero
///     6       2     reserved, zero
///     8       8     message id: 1 for the sender's first frame, then one more for each frame
///     16      8     reply-to: 0, or the id of the peer's message this frame answers
struct FrameHeader {
    static constexpr std::size_t size = 24;
    static constexpr std::uint8_t currentVersion = 1;
    static constexpr std::uint8_t expectsReplyFlag = 0x01;

    std::uint32_t payloadLength = 0;
    bool expectsReply = false;
    std::uint64_t messageID = 0;
    std::uint64_t replyTo = 0;

    void write(std::uint8_t* out) const;
};

struct Frame {
    FrameHeader header;
    /// The payload where it lies in the reader's buffer: valid until the reader is used again.
    std::span<const std::uint8_t> payload;
};

/// A frame that breaks the rules; the session that received it is closed.
class FramingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Header followed by payload, ready to write. The header's payload length is set from `payload`.
std::vector<std::uint8_t> encodeFrame(FrameHeader header, std::span<const std::uint8_t> payload);

/// Splits a byte stream into frames and checks each header: version, flags, reserved bits,
/// the size limit and the consecutive numbering of message ids.
class FrameReader {
public:
    explicit FrameReader(const Limits& limits);

    /// Room for at least `minimum` more bytes; fill some of it, then `commit` what was filled.
    std::span<std::uint8_t> prepare(std::size_t minimum = 64 * 1024);
    void commit(std::size_t count);

    /// The next complete frame, or nothing while more bytes are needed; its payload is read in
    /// place, so it must be used before the next call to the reader. Throws FramingError.
    std::optional<Frame> next();

    /// True when some bytes of an incomplete frame are buffered (the stream ended mid-frame if it
    /// ends now).
    bool hasPartialFrame() const { return end_ > begin_; }

private:
    /// Makes the buffer `size` bytes long, keeping its contents. New room is not cleared: a page of
    /// it that no read reaches is never touched, so it takes no memory.
    void grow(std::size_t size);

    std::uint32_t maxFrameSize_;
    std::uint64_t lastMessageID_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace platform::xpc
