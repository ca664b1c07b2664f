#pragma once

// The body of the IPC message fuzzer. The unit tests run it over the seed corpus and the
// regression inputs, so a fault found by fuzzing stays covered by `ctest`; the fuzzer program
// aborts on a fault so that libFuzzer records the input.

#include "Tests/Support/FuzzReplay.h"

#include <cstddef>
#include <cstdint>

namespace xpcinterfacetest {

using testsupport::FuzzFault;

/// Reads arbitrary bytes as a session's incoming stream, as a peer writes it: frames split the
/// same whether the bytes arrive at once or one by one, with a FramingError as the only refusal;
/// each frame's payload is parsed under the session's limits and decoded as every message type
/// of the broker's model. A message that decodes encodes, and reads back as the same message.
FuzzFault fuzzMessageStream(const std::uint8_t* data, std::size_t size);

} // namespace xpcinterfacetest
