/*
 * Passes each fuzzer input to fuzzHighlightMarkdown and aborts with its message on a fault, which
 * the fuzzer counts as a crash.
 */
#include "Tests/ViewToolbelt/FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto fault = viewtoolbelttest::fuzzHighlightMarkdown(data, size)) {
        std::fprintf(stderr, "%s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
