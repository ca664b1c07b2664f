/*
 * Hands libFuzzer's input to the shared body, which aborts on failure.
 */
#include "Tests/Compression/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    compressiontest::fuzzLZFSE(data, size);
    return 0;
}
