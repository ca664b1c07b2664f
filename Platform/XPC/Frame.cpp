#include "Platform/XPC/Frame.h"

#include <cstring>
#include <string>

namespace platform::xpc {

namespace {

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

std::span<std::uint8_t> FrameReader::prepare(std::size_t minimum) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0 && buffer_.size() - end_ < minimum) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < minimum)
        buffer_.resize(end_ + minimum);
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameReader::commit(std::size_t count) {
    end_ += count;
}

std::optional<Frame> FrameReader::next() {
    std::size_t available = end_ - begin_;
    if (available < FrameHeader::size)
        return std::nullopt;
    const std::uint8_t* h = buffer_.data() + begin_;
    FrameHeader header;
    header.payloadLength = static_cast<std::uint32_t>(getBigEndian(h, 4));
    if (h[4] != FrameHeader::currentVersion)
        throw FramingError("unsupported frame version " + std::to_string(h[4]));
    if ((h[5] & ~FrameHeader::expectsReplyFlag) != 0 || h[6] != 0 || h[7] != 0)
        throw FramingError("reserved frame bits set");
    if (header.payloadLength > maxFrameSize_)
        throw FramingError("frame of " + std::to_string(header.payloadLength) +
                           " bytes exceeds the limit of " + std::to_string(maxFrameSize_));
    header.expectsReply = (h[5] & FrameHeader::expectsReplyFlag) != 0;
    header.messageID = getBigEndian(h + 8, 8);
    header.replyTo = getBigEndian(h + 16, 8);
    if (header.messageID != lastMessageID_ + 1)
        throw FramingError("message id " + std::to_string(header.messageID) + " out of sequence");
    if (available < FrameHeader::size + header.payloadLength) {
        // Make sure the whole frame fits once it arrives, so the caller's prepare() grows once.
        std::size_t whole = FrameHeader::size + header.payloadLength;
        if (buffer_.size() - begin_ < whole) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, available);
            end_ = available;
            begin_ = 0;
            buffer_.resize(whole);
        }
        return std::nullopt;
    }
    Frame frame;
    frame.header = header;
    const std::uint8_t* payload = h + FrameHeader::size;
    frame.payload.assign(payload, payload + header.payloadLength);
    begin_ += FrameHeader::size + header.payloadLength;
    lastMessageID_ = header.messageID;
    return frame;
}

PayloadShape scanPayload(std::span<const std::uint8_t> payload, std::uint32_t maxNestingDepth) {
    struct Open {
        std::uint64_t remaining; // items still expected; unused when indefinite
        bool indefinite;
        bool isMap;
        std::uint64_t seen; // items seen in an indefinite container (a map needs an even count)
    };
    std::vector<Open> stack;
    const std::uint8_t* data = payload.data();
    const std::size_t size = payload.size();
    std::size_t pos = 0;
    bool rootDone = false;

    // Reads the argument of an item header; false when malformed.
    auto readArgument = [&](std::uint8_t info, std::uint64_t& value) {
        if (info < 24) {
            value = info;
            return true;
        }
        if (info > 27)
            return false;
        int bytes = 1 << (info - 24);
        if (size - pos < static_cast<std::size_t>(bytes))
            return false;
        value = getBigEndian(data + pos, bytes);
        pos += bytes;
        return true;
    };
    // One item (scalar, string or a whole container) is complete; close what it completes.
    auto finishItem = [&] {
        while (!stack.empty()) {
            Open& top = stack.back();
            if (top.indefinite) {
                ++top.seen;
                return;
            }
            if (--top.remaining > 0)
                return;
            stack.pop_back();
        }
        rootDone = true;
    };
    auto open = [&](std::uint64_t items, bool indefinite, bool isMap) {
        if (stack.size() + 1 > maxNestingDepth)
            return PayloadShape::tooDeep;
        if (!indefinite && items == 0) {
            finishItem();
            return PayloadShape::wellFormed;
        }
        // Every item takes at least one byte: a count beyond the bytes left cannot be honest.
        if (!indefinite && items > size - pos)
            return PayloadShape::malformed;
        stack.push_back({items, indefinite, isMap, 0});
        return PayloadShape::wellFormed;
    };

    while (!rootDone) {
        if (pos >= size)
            return PayloadShape::malformed;
        std::uint8_t initial = data[pos++];
        std::uint8_t major = initial >> 5;
        std::uint8_t info = initial & 0x1f;
        std::uint64_t argument = 0;
        if (info == 31) {
            switch (major) {
            case 2:
            case 3: // indefinite string: definite chunks of the same major type, then break
                for (;;) {
                    if (pos >= size)
                        return PayloadShape::malformed;
                    std::uint8_t chunk = data[pos++];
                    if (chunk == 0xff)
                        break;
                    std::uint64_t length = 0;
                    if ((chunk >> 5) != major || !readArgument(chunk & 0x1f, length) || length > size - pos)
                        return PayloadShape::malformed;
                    pos += length;
                }
                finishItem();
                continue;
            case 4:
            case 5:
                if (auto shape = open(0, true, major == 5); shape != PayloadShape::wellFormed)
                    return shape;
                continue;
            case 7: { // break
                if (stack.empty() || !stack.back().indefinite)
                    return PayloadShape::malformed;
                if (stack.back().isMap && stack.back().seen % 2 != 0)
                    return PayloadShape::malformed;
                stack.pop_back();
                finishItem();
                continue;
            }
            default:
                return PayloadShape::malformed;
            }
        }
        if (!readArgument(info, argument))
            return PayloadShape::malformed;
        switch (major) {
        case 0:
        case 1:
        case 7:
            finishItem();
            break;
        case 2:
        case 3:
            if (argument > size - pos)
                return PayloadShape::malformed;
            pos += argument;
            finishItem();
            break;
        case 4:
        case 5: {
            if (major == 5 && argument > (std::uint64_t{1} << 62))
                return PayloadShape::malformed;
            std::uint64_t items = major == 5 ? argument * 2 : argument;
            if (auto shape = open(items, false, major == 5); shape != PayloadShape::wellFormed)
                return shape;
            break;
        }
        case 6: // a tag wraps exactly one item
            if (auto shape = open(1, false, false); shape != PayloadShape::wellFormed)
                return shape;
            break;
        }
    }
    return pos == size ? PayloadShape::wellFormed : PayloadShape::malformed;
}

} // namespace platform::xpc
