#pragma once

// The bodies of the CBOR and JSON fuzzers. The unit tests run them over the regression inputs,
// so a fault found by fuzzing stays covered by `ctest`; the fuzzer programs abort on a fault so
// that libFuzzer records the input.

#include "Tests/Support/FuzzReplay.h"

#include <cstddef>
#include <cstdint>

namespace codingtest {

using testsupport::FuzzFault;

/// Parses arbitrary bytes as CBOR. Either a DecodingError, or a tree that re-encodes to a
/// document reading back as the same tree and that typed decoding accepts or refuses cleanly.
FuzzFault fuzzCBOR(const std::uint8_t* data, std::size_t size);

/// The same for JSON: the writer's output of a parsed tree is a fixed point after one round.
FuzzFault fuzzJSON(const std::uint8_t* data, std::size_t size);

} // namespace codingtest
