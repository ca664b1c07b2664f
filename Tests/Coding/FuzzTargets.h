#pragma once

// The bodies of the CBOR and JSON fuzzers. The unit tests run them over the regression inputs,
// so a crash found by fuzzing stays covered by `ctest`.

#include <cstddef>
#include <cstdint>

namespace codingtest {

/// Parses arbitrary bytes as CBOR. Either a DecodingError, or a tree that re-encodes to a
/// document reading back as the same tree and that typed decoding accepts or refuses cleanly.
void fuzzCBOR(const std::uint8_t* data, std::size_t size);

/// The same for JSON: the writer's output of a parsed tree is a fixed point after one round.
void fuzzJSON(const std::uint8_t* data, std::size_t size);

} // namespace codingtest
