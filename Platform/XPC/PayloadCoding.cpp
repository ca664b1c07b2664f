#include "Platform/XPC/PayloadCoding.h"

namespace platform::xpc::payload {

std::shared_ptr<const coding::Value> parse(std::span<const std::uint8_t> bytes) {
    try {
        return std::make_shared<const coding::Value>(coding::CBORDecoder().parse(bytes));
    } catch (const coding::DecodingError&) {
        return nullptr;
    }
}

void throwNotATree() {
    throw coding::DecodingError::dataCorrupted({{}, "The given data was not a valid CBOR message.", nullptr});
}

} // namespace platform::xpc::payload
