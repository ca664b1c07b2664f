// The highlight markdown fuzzer's seed corpus and the inputs it once failed on, run through its body.

#include "Tests/Support/FuzzReplay.h"
#include "Tests/ViewToolbelt/FuzzTarget.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(HighlightMarkdownFuzzRegressions, RegressionInputsAndSeedsPass) {
    const std::filesystem::path here = VIEW_TOOLBELT_TESTS_DIR;
    for (const auto& failure : testsupport::replayFuzzInputs(here / "corpus/fuzz_highlight_markdown",
                                                             viewtoolbelttest::fuzzHighlightMarkdown))
        ADD_FAILURE() << failure;
}
