#pragma once

// The body of the string table fuzzer. The unit tests run it over the seed corpus and the
// regression inputs, so that an input fuzzing once failed on stays covered by `ctest`; the fuzzer
// program aborts on a fault so that libFuzzer records the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace localizationtest {

/// The expectation an input broke, in words; nothing when the input passes.
using FuzzFault = std::optional<std::string>;

/// Loads the input as the content of a table file (stored in one raw block) and as a whole table
/// file. Loading fails only with SmallStrings::Error; a table that loads holds exactly the
/// entries of the content's JSON object.
FuzzFault fuzzStringsTable(const std::uint8_t* data, std::size_t size);

} // namespace localizationtest
