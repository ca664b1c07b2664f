#pragma once

// The body of the JSON patch fuzzer. The unit tests run it over the seed corpus and the regression
// inputs, so that an input fuzzing once failed on stays covered by `ctest`; the fuzzer program
// aborts on a fault so that libFuzzer records the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace coretoolbelttest {

/// The expectation an input broke, in words; nothing when the input passes.
using FuzzFault = std::optional<std::string>;

/// Reads the first line as a JSON document and every further line as one streamed patch, each
/// applied in turn to the document so far. A line fails only with a DecodingError, a patch only
/// with a JSONPatch::Error, and applying never changes the document it was given.
FuzzFault fuzzJSONPatch(const std::uint8_t* data, std::size_t size);

} // namespace coretoolbelttest
