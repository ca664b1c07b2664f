#pragma once

#include "Platform/Coding/Codable.h"

namespace platform::coding {

/// Encodes a value into a coding tree, without any format. A transport can carry the tree and
/// decode it as a type later.
template <typename T>
Value encodeToValue(const T& value, const EncodingOptions& options = {}) {
    Value root;
    Encoder encoder(root, options);
    Coding<T>::encode(value, encoder);
    return root;
}

/// Decodes a value of type T from a coding tree; throws DecodingError.
template <typename T>
T decode(const Value& tree, const DecodingOptions& options = {}) {
    return Coding<T>::decode(Decoder(tree, options));
}

} // namespace platform::coding
