/*
 * Decodes the input once with ample room and, if the stream ended within it, again into about
 * half, aborting on any disagreement so that the caller crashes visibly.
 */
#include "Tests/Compression/FuzzTarget.h"

#include "Platform/Compression/LZFSE.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace compressiontest {

void fuzzLZFSE(const std::uint8_t* data, std::size_t size) {
    // Enough room for what small inputs can expand to, bounded so one input stays fast.
    const std::size_t capacity = std::min<std::size_t>(64 * size + 1024, 4 << 20);
    std::vector<std::uint8_t> output(capacity);
    const std::span<const std::uint8_t> source(data, size);
    const std::size_t written = platform::compression::decodeLZFSE(output, source);
    if (written > capacity) {
        std::abort();
    }
    // A full buffer may hold only part of the stream.
    if (written == 0 || written == capacity) {
        return;
    }
    // Never above written: 1 gives 1, 7 gives 4.
    const std::size_t smaller = written / 2 + 1;
    std::vector<std::uint8_t> prefix(smaller);
    if (platform::compression::decodeLZFSE(prefix, source) != smaller ||
        std::memcmp(prefix.data(), output.data(), smaller) != 0) {
        std::abort();
    }
}

} // namespace compressiontest
