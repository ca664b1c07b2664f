// The JSON patch fuzzer's seed corpus and the inputs it once failed on, run through its body.

#include "Tests/CoreToolbelt/FuzzTarget.h"
#include "Tests/Support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(JSONPatchFuzzRegressions, RegressionInputsAndSeedsPass) {
    const std::filesystem::path here = CORE_TOOLBELT_TESTS_DIR;
    for (const char* dir : {"corpus/fuzz_json_patch"}) {
        for (const auto& failure : testsupport::replayFuzzInputs(here / dir, coretoolbelttest::fuzzJSONPatch))
            ADD_FAILURE() << failure;
    }
}
