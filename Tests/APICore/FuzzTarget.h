#pragma once

// The body of the backend decoding fuzzer. The unit tests run it over the seed corpus and the
// regression inputs, so that an input fuzzing once failed on stays covered by `ctest`; the fuzzer
// program aborts on a fault so that libFuzzer records the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace apicoretest {

/// The expectation an input broke, in words; nothing when the input passes.
using FuzzFault = std::optional<std::string>;

/// Reads the input as a date text in each of the backend's forms and as a response body through
/// the shared decoder into the general and the conversation error bodies. A date read in any
/// form is read by the form-less reader too, and written back in the millisecond form with "Z"
/// reads as the same instant; decoding fails only with a DecodingError (or, for the conversation
/// body, its own decoding error) and decodes the same bytes to the same value each time.
FuzzFault fuzzBackendDecoding(const std::uint8_t* data, std::size_t size);

} // namespace apicoretest
