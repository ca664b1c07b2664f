/*
 * Reads a payload into a coding tree and sorts failures into two kinds: a broken depth or size
 * limit becomes a FramingError, while other decoding errors yield a null tree, so malformed
 * content alone does not throw from parse().
 */
#include "Platform/XPC/PayloadCoding.h"

#include <string>

namespace platform::xpc::payload {

std::shared_ptr<const coding::Value> parse(std::span<const std::uint8_t> bytes, const Limits& limits) {
    coding::CBORDecoder decoder;
    decoder.maxDepth = limits.maxNestingDepth;
    decoder.maxSize = limits.maxFrameSize;
    try {
        return std::make_shared<const coding::Value>(decoder.parse(bytes));
    } catch (const coding::CBORLimitError& error) {
        switch (error.limit()) {
        case coding::CBORLimitError::Limit::depth:
            throw FramingError("payload nested deeper than " + std::to_string(limits.maxNestingDepth));
        case coding::CBORLimitError::Limit::size:
            throw FramingError("payload of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " +
                               std::to_string(limits.maxFrameSize));
        }
        // Reached only for a limit kind other than the two handled above; the original error then
        // passes on unchanged.
        throw;
    } catch (const coding::DecodingError&) {
        return nullptr;
    }
}

void throwNotATree() {
    throw coding::DecodingError::dataCorrupted({{}, "The given data was not a valid CBOR message.", nullptr});
}

} // namespace platform::xpc::payload
