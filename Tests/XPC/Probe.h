#pragma once

#include "Platform/Coding/Codable.h"

#include <cstdint>
#include <optional>
#include <string>

namespace xpctest {

inline constexpr const char* kService = "com.veltra.ferne.xpc-test";

/// The one message type the test processes exchange. `op` says what the receiver does.
struct Probe {
    std::string op;
    std::int64_t seq = 0;
    std::optional<std::string> text;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("op", &Probe::op), field("seq", &Probe::seq),
                                        field("text", &Probe::text));
    }
    friend bool operator==(const Probe&, const Probe&) = default;
};

} // namespace xpctest
