#pragma once

// The body of the LZFSE fuzzer. The unit tests run it over the seed corpus and the regression
// inputs, so that an input fuzzing once failed on stays covered by `ctest`.

#include <cstddef>
#include <cstdint>

namespace compressiontest {

/// Decodes arbitrary bytes as an LZFSE stream. The result never exceeds the capacity; a stream
/// that ends within it decodes, into any smaller capacity, to exactly that capacity and the same
/// prefix.
void fuzzLZFSE(const std::uint8_t* data, std::size_t size);

} // namespace compressiontest
