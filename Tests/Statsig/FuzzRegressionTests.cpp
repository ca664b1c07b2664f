// The seeds and the inputs the flag values fuzzer once failed on, run through its body; each one
// that fails is reported by its file name.

#include "Tests/Statsig/FuzzTargets.h"
#include "Tests/Support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const std::filesystem::path kHere = STATSIG_TESTS_DIR;

} // namespace

TEST(FlagValuesFuzzRegressions, RegressionInputsAndSeedsPass) {
    for (const char* dir : {"regressions", "corpus/fuzz_flag_values"}) {
        for (const auto& failure : testsupport::replayFuzzInputs(kHere / dir, statsigtest::fuzzFlagValues))
            ADD_FAILURE() << failure;
    }
}
