#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// A 128-bit universally unique identifier. Text form is the canonical 36-character
/// upper-case form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), as Foundation prints it.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    /// A new random (version 4) identifier from the operating system's generator.
    UUID();
    explicit constexpr UUID(const Bytes& bytes) : bytes_(bytes) {}

    /// Strict parse: exactly 8-4-4-4-12 hexadecimal digits (either case), nothing else.
    static std::optional<UUID> fromString(std::string_view text);

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }
    std::size_t hashValue() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

} // namespace platform

template <>
struct std::hash<platform::UUID> {
    std::size_t operator()(const platform::UUID& u) const noexcept { return u.hashValue(); }
};
