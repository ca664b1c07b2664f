#pragma once

#include "Platform/Coding/JSON.h"

#include <string_view>

namespace vtr {

/// The result of `decode(decoder, from)`: converts to whatever type the call site expects by
/// running the decoder's ordinary decode of that type (same options, same errors).
///
///     Profile profile = vtr::decode(decoder, body);
///
/// It refers to its arguments, so convert it within the same expression.
class InferredJSONDecode {
public:
    InferredJSONDecode(const platform::coding::JSONDecoder& decoder, std::string_view data)
        : decoder_(decoder), data_(data) {}

    template <typename T>
    operator T() const {
        return decoder_.decode<T>(data_);
    }

private:
    const platform::coding::JSONDecoder& decoder_;
    std::string_view data_;
};

/// `JSONDecoder.decode(from:)`: decodes `data` as the type the caller's context expects.
inline InferredJSONDecode decode(const platform::coding::JSONDecoder& decoder, std::string_view data) {
    return InferredJSONDecode(decoder, data);
}

} // namespace vtr
