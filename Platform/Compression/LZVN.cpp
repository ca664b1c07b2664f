// LZVN blocks: a byte-oriented opcode stream. Each opcode carries a literal length L, a match
// length M and a match distance D (or reuses the previous D); its L literal bytes follow it.
//
//   LLMMMDDD DDDDDDDD           small distance: L 0-3, M 3-10, D < 0x600 (low bits not 110, 111)
//   LLMMM110                    previous distance (L > 0; with L = 0: end of stream, nop, undefined)
//   LLMMM111 DDDDDDDD DDDDDDDD  large distance
//   101LLMMM DDDDDDMM DDDDDDDD  medium distance: M 3-34, D < 0x4000
//   1101xxxx                    undefined
//   1110LLLL / 11100000 LLLLLLLL   literals only: L 1-15 / 16-271
//   1111MMMM / 11110000 MMMMMMMM   match only, previous distance: M 1-15 / 16-271
//
// End of stream is 0x06 followed by seven bytes; no-ops are 0x0e and 0x16.

#include "Platform/Compression/BlockOutput.h"

namespace platform::compression::detail {

namespace {

constexpr std::uint8_t kEndOfStream = 0x06;
constexpr std::size_t kEndOfStreamBytes = 8;

} // namespace

BlockStatus decodeLZVNBlock(Output& out, std::size_t blockEnd, std::span<const std::uint8_t> payload,
                            const std::uint8_t* readableEnd) {
    const std::uint8_t* p = payload.data();
    const std::uint8_t* const end = p + payload.size();
    std::size_t distance = 0;
    while (p < end) {
        const std::size_t available = static_cast<std::size_t>(end - p);
        const std::uint8_t op = p[0];
        std::size_t opcodeBytes = 1;
        std::size_t literalLength = 0;
        std::size_t matchLength = 0;
        if (op >= 0xf0) {
            matchLength = op & 0x0f;
            if (matchLength == 0) {
                if (available < 2) {
                    return BlockStatus::error;
                }
                matchLength = std::size_t(p[1]) + 16;
                opcodeBytes = 2;
            }
        } else if (op >= 0xe0) {
            literalLength = op & 0x0f;
            if (literalLength == 0) {
                if (available < 2) {
                    return BlockStatus::error;
                }
                literalLength = std::size_t(p[1]) + 16;
                opcodeBytes = 2;
            }
        } else if (op >= 0xd0) {
            return BlockStatus::error;
        } else if (op >= 0xa0 && op < 0xc0) {
            if (available < 3) {
                return BlockStatus::error;
            }
            const std::size_t operand = std::size_t(p[1]) | std::size_t(p[2]) << 8;
            literalLength = (op >> 3) & 3;
            matchLength = ((std::size_t(op & 7) << 2) | (operand & 3)) + 3;
            distance = operand >> 2;
            opcodeBytes = 3;
        } else {
            literalLength = op >> 6;
            matchLength = ((op >> 3) & 7) + 3;
            switch (op & 7) {
            case 6:
                if (op < 0x40) {
                    if (op == kEndOfStream) {
                        if (available != kEndOfStreamBytes || out.written != blockEnd) {
                            return BlockStatus::error;
                        }
                        return BlockStatus::done;
                    }
                    if (op == 0x0e || op == 0x16) {
                        ++p;
                        continue;
                    }
                    return BlockStatus::error;
                }
                break;
            case 7:
                if (available < 3) {
                    return BlockStatus::error;
                }
                distance = std::size_t(p[1]) | std::size_t(p[2]) << 8;
                opcodeBytes = 3;
                break;
            default:
                if (available < 2) {
                    return BlockStatus::error;
                }
                distance = std::size_t(op & 7) << 8 | p[1];
                opcodeBytes = 2;
                break;
            }
        }
        if (literalLength > available - opcodeBytes) {
            return BlockStatus::error;
        }
        const std::uint8_t* literals = p + opcodeBytes;
        const auto status = emit(out, blockEnd, literals, static_cast<std::size_t>(readableEnd - literals),
                                 literalLength, matchLength, distance);
        if (status != BlockStatus::done) {
            return status;
        }
        p = literals + literalLength;
    }
    return BlockStatus::error; // the payload ended without its end-of-stream opcode
}

} // namespace platform::compression::detail
