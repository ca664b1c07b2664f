// The backend decoding fuzzer's seed corpus and the inputs it once failed on, run through its body.

#include "Tests/APICore/FuzzTarget.h"
#include "Tests/Support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(BackendDecodingFuzzRegressions, RegressionInputsAndSeedsPass) {
    const std::filesystem::path here = API_CORE_TESTS_DIR;
    for (const char* dir : {"corpus/fuzz_backend_decoding"}) {
        for (const auto& failure :
             testsupport::replayFuzzInputs(here / dir, apicoretest::fuzzBackendDecoding))
            ADD_FAILURE() << failure;
    }
}
