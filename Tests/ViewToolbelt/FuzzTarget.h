#pragma once

// The body of the highlight markdown fuzzer. The unit tests run it over the seed corpus and the
// regression inputs, so that an input fuzzing once failed on stays covered by `ctest`; the fuzzer
// program aborts on a fault so that libFuzzer records the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace viewtoolbelttest {

/// The expectation an input broke, in words; nothing when the input passes.
using FuzzFault = std::optional<std::string>;

/// Reads the input as markdown with the highlight scope. The result never has more characters
/// than the input, its runs cover exactly its characters, every attribute is a highlight, and, for
/// valid UTF-8, its JSON run coding decodes to the same attributed string.
FuzzFault fuzzHighlightMarkdown(const std::uint8_t* data, std::size_t size);

} // namespace viewtoolbelttest
