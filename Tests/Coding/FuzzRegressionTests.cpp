// Inputs the fuzzers once failed on, and the seed corpora, run through the fuzz bodies. Every
// input runs; each one that fails is reported by its file name.

#include "Tests/Coding/FuzzTargets.h"
#include "Tests/Support/FuzzReplay.h"
#include "Tests/Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using codingtest::FuzzFault;
using testsupport::FuzzReplayBody;
using testsupport::replayFuzzInputs;

const fs::path kHere = CODING_TESTS_DIR;

} // namespace

// Both fuzz bodies are wrapped to the replay signature here. The path matters only to the wrapper
// that picks a reader by file name, so the two plain ones leave it unnamed.
TEST(CodingFuzzRegressions, RegressionInputsAndSeedsPass) {
    const FuzzReplayBody cbor = [](const fs::path&, const std::string& bytes) {
        return testsupport::runFuzzBody(codingtest::fuzzCBOR, bytes);
    };
    const FuzzReplayBody json = [](const fs::path&, const std::string& bytes) {
        return testsupport::runFuzzBody(codingtest::fuzzJSON, bytes);
    };
    // A regression input names its reader by prefix: "json-..." for JSON, anything else CBOR.
    const FuzzReplayBody byName = [&](const fs::path& input, const std::string& bytes) {
        // Only the file name is tested, not the whole path, so a directory called "json-..." would
        // not switch the reader.
        return input.filename().string().starts_with("json-") ? json(input, bytes) : cbor(input, bytes);
    };
    // The regressions directory mixes both formats and needs the choice by name, while each corpus
    // directory holds one format and is bound to its reader directly.
    const std::pair<fs::path, FuzzReplayBody> sets[] = {
        {kHere / "regressions", byName},
        {kHere / "corpus" / "fuzz_cbor", cbor},
        {kHere / "corpus" / "fuzz_json", json},
    };
    // ADD_FAILURE does not stop the test, so a failure in one directory still leaves the later
    // directories to be replayed.
    for (const auto& [dir, body] : sets) {
        for (const auto& failure : replayFuzzInputs(dir, body))
            ADD_FAILURE() << failure;
    }
}

TEST(CodingFuzzRegressions, EachFailingInputIsReportedByNameAndTheRestStillRun) {
    testsupport::TemporaryDirectory dir;
    // Each file holds its own name as its content, so the body can choose its behaviour from the
    // bytes alone, which also shows that the content reached it.
    for (const char* name : {"a-passes", "b-faults", "c-throws", "d-passes"})
        testsupport::writeFile(dir / name, name);
    std::vector<std::string> seen;
    const FuzzReplayBody body = [&](const fs::path& input, const std::string& bytes) -> FuzzFault {
        seen.push_back(input.filename().string());
        if (bytes.starts_with("b"))
            return "broke an expectation";
        // A standard exception that is no FuzzFault must be caught by the replay and turned into a
        // report; otherwise "d-passes" would never run.
        if (bytes.starts_with("c"))
            throw std::out_of_range("index 7");
        return std::nullopt;
    };
    EXPECT_EQ(
        replayFuzzInputs(dir.path(), body),
        (std::vector<std::string>{"b-faults: broke an expectation", "c-throws: exception escaped: index 7"}));
    // The order is part of the expectation: files are visited by name, and the last one runs after
    // both a fault and a throw.
    EXPECT_EQ(seen, (std::vector<std::string>{"a-passes", "b-faults", "c-throws", "d-passes"}));
    // A missing directory yields one failure instead of an empty list, so a mistyped path cannot
    // pass as a set without faults.
    EXPECT_EQ(replayFuzzInputs(dir / "missing", body),
              (std::vector<std::string>{(dir / "missing").string() + ": not a directory"}));
}
