/*
 * Makes random identifiers and converts them to and from canonical text. Hyphens stand at text
 * positions 8, 13, 18 and 23, that is before bytes 4, 6, 8 and 10, and the parser and the printer
 * must agree on this.
 */
#include "Platform/Foundation/UUID.h"

#include "Platform/Foundation/Error.h"

#include <cerrno>
#include <sys/random.h>

namespace platform {

UUID::UUID() {
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is filled. Other errors throw rather than leave a partly random identifier.
    while (filled < bytes_.size()) {
        ssize_t n = getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PosixError(errno, "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40); // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        // Reading i + 1 stays in range: every group has an even number of digits, so no pair
        // crosses a hyphen and the last one starts at 34.
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Filled in place: the broker's records name a request by this text several times a message.
    std::string out(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // The string starts as all hyphens, so skipping a position leaves one there.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            ++at;
        out[at++] = digits[bytes_[i] >> 4];
        out[at++] = digits[bytes_[i] & 0x0F];
    }
    return out;
}

std::size_t UUID::hashValue() const {
    std::size_t h = 1469598103934665603ull; // FNV-1a
    for (auto b : bytes_) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace platform
