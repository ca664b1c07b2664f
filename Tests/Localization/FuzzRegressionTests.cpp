// The string table fuzzer's seed corpus and the inputs it once failed on, run through its body.

#include "Tests/Localization/FuzzTarget.h"
#include "Tests/Support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(StringsTableFuzzRegressions, RegressionInputsAndSeedsPass) {
    const std::filesystem::path here = LOCALIZATION_TESTS_DIR;
    for (const char* dir : {"corpus/fuzz_strings_table"}) {
        for (const auto& failure :
             testsupport::replayFuzzInputs(here / dir, localizationtest::fuzzStringsTable))
            ADD_FAILURE() << failure;
    }
}
