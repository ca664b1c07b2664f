#pragma once

// The body of the flag values fuzzer. The unit tests run it over the seed corpus and the
// regression inputs, so a fault found by fuzzing stays covered by `ctest`; the fuzzer program
// aborts on a fault so that libFuzzer records the input.

#include "Tests/Support/FuzzReplay.h"

#include <cstddef>
#include <cstdint>

namespace statsigtest {

using testsupport::FuzzFault;

/// Gives arbitrary bytes to flag clients as the body of the server's `/v1/initialize` answer, as
/// the shared cache entry and as a cache entry of its own. Each client's reads give what the
/// flag protocol makes of those bytes: the entries of the right shape, defaults for the rest;
/// the start completes, with an error exactly when the answer is not a JSON object; and an
/// answer the client cached reads back after a restart as the same values.
FuzzFault fuzzFlagValues(const std::uint8_t* data, std::size_t size);

} // namespace statsigtest
