// Inputs the fuzzers once failed on, and the seed corpora, run through the fuzz bodies. Every
// input runs; each one that fails is reported by its file name.

#include "Tests/Coding/FuzzTargets.h"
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

using Body = std::function<FuzzFault(const fs::path& input, const std::string& bytes)>;

FuzzFault run(FuzzFault (*body)(const std::uint8_t*, std::size_t), const std::string& bytes) {
    return body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

/// Runs every file of `dir` through `body`, in name order; one line per input that fails,
/// naming the file and what it broke (or the exception that escaped the body).
std::vector<std::string> replay(const fs::path& dir, const Body& body) {
    if (!fs::is_directory(dir))
        return {dir.string() + ": not a directory"};
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(dir))
        inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::string> failures;
    for (const auto& input : inputs) {
        FuzzFault fault;
        try {
            fault = body(input, testsupport::readFile(input));
        } catch (const std::exception& error) {
            fault = std::string("exception escaped: ") + error.what();
        } catch (...) {
            fault = "exception escaped";
        }
        if (fault)
            failures.push_back(input.filename().string() + ": " + *fault);
    }
    return failures;
}

const fs::path kHere = CODING_TESTS_DIR;

} // namespace

TEST(CodingFuzzRegressions, RegressionInputsAndSeedsPass) {
    const Body cbor = [](const fs::path&, const std::string& bytes) {
        return run(codingtest::fuzzCBOR, bytes);
    };
    const Body json = [](const fs::path&, const std::string& bytes) {
        return run(codingtest::fuzzJSON, bytes);
    };
    // A regression input names its reader by prefix: "json-..." for JSON, anything else CBOR.
    const Body byName = [&](const fs::path& input, const std::string& bytes) {
        return input.filename().string().starts_with("json-") ? json(input, bytes) : cbor(input, bytes);
    };
    const std::pair<fs::path, Body> sets[] = {
        {kHere / "regressions", byName},
        {kHere / "corpus" / "fuzz_cbor", cbor},
        {kHere / "corpus" / "fuzz_json", json},
    };
    for (const auto& [dir, body] : sets) {
        for (const auto& failure : replay(dir, body))
            ADD_FAILURE() << failure;
    }
}

TEST(CodingFuzzRegressions, EachFailingInputIsReportedByNameAndTheRestStillRun) {
    testsupport::TemporaryDirectory dir;
    for (const char* name : {"a-passes", "b-faults", "c-throws", "d-passes"})
        testsupport::writeFile(dir / name, name);
    std::vector<std::string> seen;
    const Body body = [&](const fs::path& input, const std::string& bytes) -> FuzzFault {
        seen.push_back(input.filename().string());
        if (bytes.starts_with("b"))
            return "broke an expectation";
        if (bytes.starts_with("c"))
            throw std::out_of_range("index 7");
        return std::nullopt;
    };
    EXPECT_EQ(replay(dir.path(), body), (std::vector<std::string>{"b-faults: broke an expectation",
                                                                  "c-throws: exception escaped: index 7"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"a-passes", "b-faults", "c-throws", "d-passes"}));
    EXPECT_EQ(replay(dir / "missing", body),
              (std::vector<std::string>{(dir / "missing").string() + ": not a directory"}));
}
