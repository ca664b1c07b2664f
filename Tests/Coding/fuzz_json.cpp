/*
 * Hands the fuzzer's input bytes unchanged to the JSON target.
 */
#include "Tests/Coding/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    codingtest::fuzzJSON(data, size);
    return 0;
}
