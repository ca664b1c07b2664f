#pragma once

#include "Platform/Coding/Codable.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace vtr {

/// Erases the type of an encodable value: holds a copy and encodes exactly as the value itself
/// would (no extra nesting); errors of the value's encoding pass through unchanged.
class AnyEncodable {
public:
    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AnyEncodable> &&
             platform::coding::Encodable<std::remove_cvref_t<T>>) explicit AnyEncodable(T&& value)
        : encode_([v = std::remove_cvref_t<T>(std::forward<T>(value))](platform::coding::Encoder& encoder) {
              platform::coding::Coding<std::remove_cvref_t<T>>::encode(v, encoder);
          }) {}

    void encode(platform::coding::Encoder& encoder) const { encode_(encoder); }

private:
    std::function<void(platform::coding::Encoder&)> encode_;
};

} // namespace vtr

/// Encodable only.
template <>
struct platform::coding::Coding<vtr::AnyEncodable> {
    static void encode(const vtr::AnyEncodable& value, Encoder& encoder) { value.encode(encoder); }
};
