/*
 * Finds the error handler stored in a decoder's user info under one shared key and passes it
 * decoding errors; without a usable handler, the error is silently discarded.
 */
#include "CodableToolbelt/OnDecodeError.h"

namespace vtr {

const platform::coding::CodingUserInfoKey& onDecodeErrorKey() {
    static const platform::coding::CodingUserInfoKey key{"com.veltra.chat.onDecodeErrorKey"};
    return key;
}

const DecodeErrorHandler* onDecodeError(const platform::coding::Decoder& decoder) {
    const auto* handler =
        platform::coding::userInfoValue<DecodeErrorHandler>(decoder.userInfo(), onDecodeErrorKey());
    // The entry may hold an empty std::function, which would throw if called.
    return handler && *handler ? handler : nullptr;
}

void reportDecodeError(const platform::coding::Decoder& decoder, std::string_view typeName,
                       std::exception_ptr error) {
    if (const auto* handler = onDecodeError(decoder))
        (*handler)(typeName, std::move(error));
}

} // namespace vtr
