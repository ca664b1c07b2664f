#pragma once

// Replays checked-in inputs (seed corpora, regression inputs) through a fuzz body under the
// normal test build, so that an input a fuzzer once failed on stays covered by `ctest`.

#include "Tests/Support/TemporaryDirectory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// The expectation an input broke, in words; nothing when the input passes.
using FuzzFault = std::optional<std::string>;

/// A fuzz body over raw bytes, as the libFuzzer programs call it.
using FuzzBody = FuzzFault (*)(const std::uint8_t* data, std::size_t size);

/// A replay step: the input's path and its bytes.
using FuzzReplayBody = std::function<FuzzFault(const std::filesystem::path& input, const std::string& bytes)>;

/// `body` over `bytes`.
inline FuzzFault runFuzzBody(FuzzBody body, const std::string& bytes) {
    return body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

/// Runs every file of `dir` through `body`, in name order; one line per input that fails,
/// naming the file and what it broke (or the exception that escaped the body).
inline std::vector<std::string> replayFuzzInputs(const std::filesystem::path& dir,
                                                 const FuzzReplayBody& body) {
    namespace fs = std::filesystem;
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
            fault = body(input, readFile(input));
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

/// Every file of `dir` through one fuzz body.
inline std::vector<std::string> replayFuzzInputs(const std::filesystem::path& dir, FuzzBody body) {
    return replayFuzzInputs(dir, [body](const std::filesystem::path&, const std::string& bytes) {
        return runFuzzBody(body, bytes);
    });
}

} // namespace testsupport
