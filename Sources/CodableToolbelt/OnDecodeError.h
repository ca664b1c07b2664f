#pragma once

#include "Platform/Coding/Decoder.h"

#include <exception>
#include <functional>
#include <string_view>

namespace vtr {

/// Told about a part of a document that lenient decoding dropped: the name of the type whose
/// decoding failed ("ResilientDecodableArray<Message>") and the error. It is called on whatever
/// thread decodes, synchronously, so it must be safe to call from any thread; it cannot change
/// the result or stop decoding.
using DecodeErrorHandler = std::function<void(std::string_view typeName, std::exception_ptr error)>;

/// The user-info key "com.veltra.chat.onDecodeErrorKey", under which a decoder's owner installs
/// its DecodeErrorHandler. Made once per process.
const platform::coding::CodingUserInfoKey& onDecodeErrorKey();

/// The handler installed in the decoder's user info, or nullptr when there is no entry, the entry
/// holds anything but a DecodeErrorHandler, or the handler is empty.
const DecodeErrorHandler* onDecodeError(const platform::coding::Decoder& decoder);

/// Calls the decoder's handler, if any, with `typeName` and `error`.
void reportDecodeError(const platform::coding::Decoder& decoder, std::string_view typeName,
                       std::exception_ptr error);

} // namespace vtr
