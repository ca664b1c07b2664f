// The URL fuzzer's seed corpus and the inputs it once failed on, run through its body.

#include "Tests/Foundation/FuzzTarget.h"
#include "Tests/Support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(URLFuzzRegressions, RegressionInputsAndSeedsPass) {
    const std::filesystem::path here = FOUNDATION_TESTS_DIR;
    for (const char* dir : {"corpus/fuzz_url"}) {
        for (const auto& failure : testsupport::replayFuzzInputs(here / dir, foundationtest::fuzzURL))
            ADD_FAILURE() << failure;
    }
}
