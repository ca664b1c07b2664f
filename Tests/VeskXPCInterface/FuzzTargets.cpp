#include "Tests/VeskXPCInterface/FuzzTargets.h"

#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/XPC/Frame.h"
#include "Platform/XPC/Limits.h"
#include "Platform/XPC/PayloadCoding.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace xpcinterfacetest {

namespace {

using namespace vtr;
using namespace vtr::VeskXPC;
namespace xpc = platform::xpc;

/// What a reader made of a stream: its frames, then how the stream stood at its end.
struct ReadStream {
    struct ReadFrame {
        xpc::FrameHeader header;
        std::vector<std::uint8_t> payload;
        bool operator==(const ReadFrame& other) const {
            return header.payloadLength == other.header.payloadLength &&
                   header.expectsReply == other.header.expectsReply &&
                   header.messageID == other.header.messageID && header.replyTo == other.header.replyTo &&
                   payload == other.payload;
        }
    };
    std::vector<ReadFrame> frames;
    /// The FramingError that ended the stream, if one did.
    std::string violation;
    bool partialFrame = false;
    /// A broken promise of the reader's own, if one was.
    std::string readerFault;
    bool operator==(const ReadStream&) const = default;
};

/// Feeds `bytes` to a reader `chunk` bytes at a time, the way a session's reads commit them,
/// taking every complete frame after each read.
ReadStream readStream(const std::uint8_t* data, std::size_t size, std::size_t chunk,
                      const xpc::Limits& limits) {
    ReadStream stream;
    xpc::FrameReader reader(limits);
    try {
        for (std::size_t offset = 0; offset < size;) {
            const std::size_t count = std::min(chunk, size - offset);
            const auto room = reader.prepare();
            if (room.size() < count) {
                stream.readerFault = "prepare() made less room than asked for";
                return stream;
            }
            std::memcpy(room.data(), data + offset, count);
            reader.commit(count);
            offset += count;
            while (auto frame = reader.next())
                stream.frames.push_back({frame->header, {frame->payload.begin(), frame->payload.end()}});
        }
    } catch (const xpc::FramingError& violation) {
        stream.violation = violation.what();
        return stream;
    }
    stream.partialFrame = reader.hasPartialFrame();
    return stream;
}

template <typename T>
bool sameMessage(const T& a, const T& b) {
    if (a == b)
        return true;
    // A NaN never equals itself; a message holding one must still hash the same.
    if constexpr (requires { a.hashValue(); })
        return a.hashValue() == b.hashValue();
    return false;
}

/// Decodes `tree` as T, as the broker tries a type; a message that decodes must encode, read
/// back and decode to the same message.
template <typename T>
FuzzFault decodeAs(const platform::coding::Value& tree, const char* type, const xpc::Limits& limits) {
    T message;
    try {
        message = xpc::payload::decode<T>(tree);
    } catch (const platform::Error&) {
        return std::nullopt; // the broker tries the next type
    } catch (const std::exception& error) {
        return std::string(type) + ": decoding threw an exception the broker does not catch: " + error.what();
    }
    try {
        const auto bytes = xpc::payload::encode(message);
        const auto back = xpc::payload::parse(bytes, limits);
        if (!back)
            return std::string(type) + ": the re-encoded message is not a valid payload";
        if (!sameMessage(xpc::payload::decode<T>(*back), message))
            return std::string(type) + ": the re-encoded message decodes to another message";
    } catch (const std::exception& error) {
        return std::string(type) + ": the decoded message does not survive re-encoding: " + error.what();
    }
    return std::nullopt;
}

FuzzFault decodeMessage(const platform::coding::Value& tree, const xpc::Limits& limits) {
    // As the broker routes a message: a type is tried only when the tree holds its key. The
    // agent host's cancel and the client's handshake answer are read the same way by their peers.
    if (!tree.isObject())
        return std::nullopt;
    const auto& object = tree.asObject();
    FuzzFault fault;
    if (object.contains("version"))
        fault = decodeAs<HandshakeRequest>(tree, "HandshakeRequest", limits);
    if (!fault && object.contains("content"))
        fault = decodeAs<Request>(tree, "Request", limits);
    if (!fault && object.contains("state"))
        fault = decodeAs<Response>(tree, "Response", limits);
    if (!fault && object.contains("deviceID"))
        fault = decodeAs<Connect>(tree, "Connect", limits);
    if (!fault && object.contains("requestID"))
        fault = decodeAs<CancelRequest>(tree, "CancelRequest", limits);
    if (!fault && object.size() == 1)
        fault = decodeAs<HandshakeResponse>(tree, "HandshakeResponse", limits);
    return fault;
}

} // namespace

FuzzFault fuzzMessageStream(const std::uint8_t* data, std::size_t size) {
    // The session's limits, with a frame limit far above any input's size: a header that claims
    // more than the input holds still waits for more, and one past the limit is refused without
    // first making room for megabytes.
    xpc::Limits limits;
    limits.maxFrameSize = 64 << 10;
    const ReadStream whole = readStream(data, size, size + 1, limits);
    if (!whole.readerFault.empty())
        return whole.readerFault;
    // One byte at a time costs a read per byte; a long input is split into a few odd chunks.
    const std::size_t chunk = size <= 4096 ? 1 : 4093;
    if (readStream(data, size, chunk, limits) != whole)
        return "the frames depend on how the stream is split into reads";
    for (const auto& frame : whole.frames) {
        std::shared_ptr<const platform::coding::Value> tree;
        try {
            tree = xpc::payload::parse(frame.payload, limits);
        } catch (const xpc::FramingError&) {
            return std::nullopt; // the session closes; nothing after this frame is read
        }
        if (!tree)
            continue; // decodes as nothing: the broker logs an unknown message
        if (auto fault = decodeMessage(*tree, limits))
            return fault;
    }
    return std::nullopt;
}

} // namespace xpcinterfacetest
