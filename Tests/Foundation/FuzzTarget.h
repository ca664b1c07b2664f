#pragma once

// The body of the URL fuzzer. The unit tests run it over the seed corpus and the regression
// inputs, so that an input fuzzing once failed on stays covered by `ctest`; the fuzzer program
// aborts on a fault so that libFuzzer records the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace foundationtest {

/// The expectation an input broke, in words; nothing when the input passes.
using FuzzFault = std::optional<std::string>;

/// Parses the first line as a URL (a Location header, a configured endpoint, a deep link) and
/// the whole input as a file path; the rest of the input is a path component to append. Every
/// accessor answers, and each URL made, parsed or derived, reads back from its absoluteString as
/// an equal URL.
FuzzFault fuzzURL(const std::uint8_t* data, std::size_t size);

} // namespace foundationtest
