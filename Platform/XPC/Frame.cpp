/*
 * Builds outgoing frames and cuts incoming bytes back into frames. A user of FrameReader repeats
 * prepare(), a read into the returned span, commit(), and then next() until it yields nothing.
 * Unread bytes lie between begin_ and end_ of one buffer: commit() moves end_ forward and next()
 * moves begin_ past each frame it returns. Payloads are views into that buffer, whose bytes
 * prepare() and next() may move or replace.
 */
#include "Platform/XPC/Frame.h"

#include <cstring>
#include <string>

namespace platform::xpc {

namespace {

// Fills from the last byte backwards: 0x0102 in 4 bytes becomes 00 00 01 02.
void putBigEndian(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

std::uint64_t getBigEndian(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in[i];
    return value;
}

} // namespace

void FrameHeader::write(std::uint8_t* out) const {
    putBigEndian(out, payloadLength, 4);
    out[4] = currentVersion;
    out[5] = expectsReply ? expectsReplyFlag : 0;
    out[6] = 0;
    out[7] = 0;
    putBigEndian(out + 8, messageID, 8);
    putBigEndian(out + 16, replyTo, 8);
}

std::vector<std::uint8_t> encodeFrame(FrameHeader header, std::span<const std::uint8_t> payload) {
    header.payloadLength = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> bytes(FrameHeader::size + payload.size());
    header.write(bytes.data());
    if (!payload.empty())
        std::memcpy(bytes.data() + FrameHeader::size, payload.data(), payload.size());
    return bytes;
}

FrameReader::FrameReader(const Limits& limits) : maxFrameSize_(limits.maxFrameSize) {}

void FrameReader::grow(std::size_t size) {
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    // Before the first allocation buffer_ is null and there is nothing to copy. Bytes keep their
    // offsets, so begin_ and end_ stay valid; `size` must be at least end_.
    if (end_ > 0)
        std::memcpy(bigger.get(), buffer_.get(), end_);
    buffer_ = std::move(bigger);
    capacity_ = size;
}

std::span<std::uint8_t> FrameReader::prepare(std::size_t minimum) {
    // An empty buffer is rewound without copying. Otherwise bytes move to the front only when the
    // tail is too short: with begin_ 100, end_ 150, capacity 200 and minimum 80, the 50 unread
    // bytes move down and leave 150 free, so nothing is allocated.
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0 && capacity_ - end_ < minimum) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (capacity_ - end_ < minimum)
        grow(end_ + minimum);
    return {buffer_.get() + end_, capacity_ - end_};
}

void FrameReader::commit(std::size_t count) {
    end_ += count;
}

std::optional<Frame> FrameReader::next() {
    std::size_t available = end_ - begin_;
    if (available < FrameHeader::size)
        return std::nullopt;
    const std::uint8_t* h = buffer_.get() + begin_;
    FrameHeader header;
    header.payloadLength = static_cast<std::uint32_t>(getBigEndian(h, 4));
    if (h[4] != FrameHeader::currentVersion)
        throw FramingError("unsupported frame version " + std::to_string(h[4]));
    if ((h[5] & ~FrameHeader::expectsReplyFlag) != 0 || h[6] != 0 || h[7] != 0)
        throw FramingError("reserved frame bits set");
    // Checked before room is made below, so a peer's length field cannot force an allocation
    // beyond the limit.
    if (header.payloadLength > maxFrameSize_)
        throw FramingError("frame of " + std::to_string(header.payloadLength) +
                           " bytes exceeds the limit of " + std::to_string(maxFrameSize_));
    header.expectsReply = (h[5] & FrameHeader::expectsReplyFlag) != 0;
    header.messageID = getBigEndian(h + 8, 8);
    header.replyTo = getBigEndian(h + 16, 8);
    // lastMessageID_ starts at 0, so the first id must be 1. It advances only with a complete
    // frame, so a header read again after more bytes arrive still passes.
    if (header.messageID != lastMessageID_ + 1)
        throw FramingError("message id " + std::to_string(header.messageID) + " out of sequence");
    if (available < FrameHeader::size + header.payloadLength) {
        // Make sure the whole frame fits once it arrives, so the caller's prepare() grows once.
        std::size_t whole = FrameHeader::size + header.payloadLength;
        if (capacity_ - begin_ < whole) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, available);
            end_ = available;
            begin_ = 0;
            grow(whole);
        }
        return std::nullopt;
    }
    Frame frame;
    frame.header = header;
    frame.payload = std::span<const std::uint8_t>(h + FrameHeader::size, header.payloadLength);
    begin_ += FrameHeader::size + header.payloadLength;
    lastMessageID_ = header.messageID;
    return frame;
}

} // namespace platform::xpc
