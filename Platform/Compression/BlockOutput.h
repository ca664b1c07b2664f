#pragma once

// The output side shared by the LZVN and LZFSE block decoders: the caller's buffer, how much of it
// is written, and the one copy routine (literals, then a match) both block kinds end in.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform::compression::detail {

enum class BlockStatus {
    done,  ///< the block decoded completely
    full,  ///< the destination filled before the block ended
    error, ///< the block is damaged or inconsistent
};

/// Offsets, never pointers past the buffer: a block's declared end may lie beyond the capacity.
struct Output {
    std::uint8_t* base;
    std::size_t capacity;
    std::size_t written = 0;
};

inline std::uint32_t loadLE32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

inline std::uint64_t loadLE64(const std::uint8_t* bytes) {
    return std::uint64_t(loadLE32(bytes)) | std::uint64_t(loadLE32(bytes + 4)) << 32;
}

/// Bytes the fast path may write past the end of a copy; it is taken only when that much room
/// follows, in the destination and in the literals' source.
inline constexpr std::size_t kCopySlack = 16;

/// For a match distance below 16, its smallest multiples of at least 8 and of at least 16. Once
/// a match's first 8 (16) bytes are laid down, each further 8-byte (16-byte) move from that far
/// back reads bytes written already and repeats the period.
struct ShortPeriodSteps {
    std::uint8_t atLeast8;
    std::uint8_t atLeast16;
};
inline constexpr std::array<ShortPeriodSteps, 16> kShortPeriodSteps = [] {
    std::array<ShortPeriodSteps, 16> steps{};
    for (unsigned d = 1; d < 16; ++d) {
        steps[d] = {std::uint8_t((8 + d - 1) / d * d), std::uint8_t((16 + d - 1) / d * d)};
    }
    return steps;
}();

/// The fast copy: `literalLength` bytes from `literals` to `to`, then `matchLength` bytes from
/// `distance` back, in 8- and 16-byte moves that may write up to `kCopySlack` bytes past the end
/// and read as far past the literals. The caller has checked that this room exists and that the
/// distance stays within the output written so far (and is not 0 when there is a match).
///
/// Nearly every run is short: the first move of each part is unconditional, only longer runs
/// enter a loop, and a triple without literals writes none.
inline void copyWithSlack(std::uint8_t* to, const std::uint8_t* literals, std::size_t literalLength,
                          std::size_t matchLength, std::size_t distance) {
    if (literalLength != 0) [[unlikely]] {
        std::memcpy(to, literals, 16);
        for (std::size_t i = 16; i < literalLength; i += 16) {
            std::memcpy(to + i, literals + i, 16);
        }
    }
    to += literalLength;
    if (matchLength == 0) {
        return; // the distance of a triple without a match may point anywhere
    }
    const std::uint8_t* from = to - distance;
    if (distance >= 16) [[likely]] {
        // Each move reads bytes at least 16 behind the ones it writes: written already.
        std::memcpy(to, from, 16);
        if (matchLength > 16) [[unlikely]] {
            for (std::size_t i = 16; i < matchLength; i += 16) {
                std::memcpy(to + i, from + i, 16);
            }
        }
    } else {
        // A period shorter than a move: lay down the first 16 bytes (a shorter period one byte
        // at a time, then a word), then move 16 bytes at a time from a whole number of periods
        // back.
        const ShortPeriodSteps steps = kShortPeriodSteps[distance];
        if (distance >= 8) {
            std::memcpy(to, from, 8);
        } else {
            for (std::size_t i = 0; i < 8; ++i) {
                to[i] = from[i];
            }
        }
        std::memcpy(to + 8, to + 8 - steps.atLeast8, 8);
        for (std::size_t i = 16; i < matchLength; i += 16) {
            std::memcpy(to + i, to + i - steps.atLeast16, 16);
        }
    }
}

/// Writes `literalLength` bytes from `literals`, then `matchLength` bytes copied from `distance`
/// bytes back in the output. `literalsReadable` is how many bytes may be read from `literals`;
/// `blockEnd` is the output offset where the current block's declared size ends. A match
/// reaching before the output's first byte, or output beyond the block's declared size, is an
/// error; output beyond the capacity is written up to the capacity and reported as full.
inline BlockStatus emit(Output& out, std::size_t blockEnd, const std::uint8_t* literals,
                        std::size_t literalsReadable, std::size_t literalLength, std::size_t matchLength,
                        std::size_t distance) {
    const std::size_t position = out.written;
    if (matchLength > 0 && (distance == 0 || distance > position + literalLength)) {
        return BlockStatus::error;
    }
    if (literalLength + matchLength > blockEnd - position) {
        return BlockStatus::error;
    }
    std::uint8_t* to = out.base + position;
    const std::size_t room = out.capacity - position;
    if (room >= literalLength + matchLength + kCopySlack && literalsReadable >= literalLength + kCopySlack) {
        copyWithSlack(to, literals, literalLength, matchLength, distance);
        out.written = position + literalLength + matchLength;
        return BlockStatus::done;
    }
    if (literalLength > room) {
        std::memcpy(to, literals, room);
        out.written = out.capacity;
        return BlockStatus::full;
    }
    std::memcpy(to, literals, literalLength);
    to += literalLength;
    const std::size_t copied = std::min(matchLength, room - literalLength);
    for (std::size_t i = 0; i < copied; ++i) {
        to[i] = *(to + i - distance);
    }
    out.written = position + literalLength + copied;
    return copied < matchLength ? BlockStatus::full : BlockStatus::done;
}

/// Decodes one LZVN payload (up to and including its end-of-stream opcode, which must close the
/// payload) into `out`; the block declares `blockEnd - out.written` bytes of output.
/// `readableEnd` bounds look-ahead reads of literals past the payload.
BlockStatus decodeLZVNBlock(Output& out, std::size_t blockEnd, std::span<const std::uint8_t> payload,
                            const std::uint8_t* readableEnd);

} // namespace platform::compression::detail
