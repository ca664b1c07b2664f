// Inputs the fuzzers once failed on, and the seed corpora, run through the fuzz bodies.

#include "Tests/Coding/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void runAll(const std::filesystem::path& dir, void (*body)(const std::uint8_t*, std::size_t)) {
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto bytes = readFile(entry.path());
        SCOPED_TRACE(entry.path().string());
        body(bytes.data(), bytes.size());
    }
}

const std::filesystem::path kHere = std::filesystem::path(__FILE__).parent_path();

} // namespace

TEST(CodingFuzzRegressions, RegressionInputsAndSeedsPass) {
    for (const auto& entry : std::filesystem::directory_iterator(kHere / "regressions")) {
        const auto bytes = readFile(entry.path());
        SCOPED_TRACE(entry.path().string());
        if (entry.path().filename().string().starts_with("json-")) {
            codingtest::fuzzJSON(bytes.data(), bytes.size());
        } else {
            codingtest::fuzzCBOR(bytes.data(), bytes.size());
        }
    }
    runAll(kHere / "corpus" / "fuzz_cbor", codingtest::fuzzCBOR);
    runAll(kHere / "corpus" / "fuzz_json", codingtest::fuzzJSON);
}
