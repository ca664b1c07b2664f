#pragma once

#include "Platform/Coding/CBOR.h"
#include "Platform/XPC/Frame.h"
#include "Platform/XPC/Limits.h"
#include "Platform/XPC/RichError.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

/// How message payloads are coded: one CBOR data item per frame, read into a coding tree once on
/// arrival and decoded from the tree as often as the receiver tries a type.
namespace platform::xpc::payload {

template <typename T>
std::vector<std::uint8_t> encode(const T& value) {
    try {
        return coding::CBOREncoder().encode(value);
    } catch (const coding::EncodingError& error) {
        throw RichError(RichError::Kind::encodingFailed, error.description());
    }
}

/// Room made for a payload before coding it: most messages fit, so the frame grows at most rarely.
inline constexpr std::size_t initialPayloadRoom = 256;

/// The payload behind `FrameHeader::size` bytes of room for its frame header.
template <typename T>
std::vector<std::uint8_t> encodeFramed(const T& value) {
    try {
        coding::CBOREncoder encoder;
        std::vector<std::uint8_t> frame(FrameHeader::size);
        frame.reserve(FrameHeader::size + initialPayloadRoom);
        coding::CBOREncoder::write(coding::encodeToValue(value, encoder.options()), frame);
        return frame;
    } catch (const coding::EncodingError& error) {
        throw RichError(RichError::Kind::encodingFailed, error.description());
    }
}

/// The payload's tree, or null when the payload is not a valid tree (such a message decodes as
/// nothing). A payload nested deeper than `limits.maxNestingDepth` or longer than
/// `limits.maxFrameSize` breaks the protocol: FramingError, and the session closes.
std::shared_ptr<const coding::Value> parse(std::span<const std::uint8_t> bytes, const Limits& limits);

template <typename T>
T decode(const coding::Value& tree) {
    return coding::CBORDecoder().decode<T>(tree);
}

/// What decoding a payload that was not a valid tree throws, whatever the type.
[[noreturn]] void throwNotATree();

} // namespace platform::xpc::payload
