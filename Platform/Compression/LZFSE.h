#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::compression {

/// Decodes one LZFSE stream (raw, LZVN and LZFSE blocks, plain and packed headers, up to the
/// end-of-stream block) from `source` into `destination` in one call: the one-shot buffer decoder.
///
/// Returns the number of bytes written when the stream ends; `destination.size()` when the
/// stream holds more than that and the destination fills first; 0 on any error (bad magic,
/// truncated input, an inconsistent header, frequency tables that do not fit their states, an
/// out-of-range state, a match reaching before the start of the output, counts beyond the format's
/// limits, a block that decodes to another size than it declares). Every read and write is
/// bounds-checked, so damaged input is an error, never a fault. After an error the destination's
/// bytes are unspecified. Safe to call from any thread; it allocates one scratch area of about
/// 50 KiB when the stream holds an LZFSE block.
std::size_t decodeLZFSE(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source) noexcept;

} // namespace platform::compression
