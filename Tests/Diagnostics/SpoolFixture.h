#pragma once

#include "Tests/Support/TemporaryDirectory.h"

#include "Platform/Coding/JSON.h"
#include "Platform/RemoteLog/SpoolClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace diagnostics::tests {

/// Points the spools at a fresh temporary directory for the test. Spools write in batches: what a
/// test reads has been flushed first, and nothing of a test is left to be written into the next
/// one's directory.
class SpoolTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("FERNE_SPOOL_DIR", directory.path().c_str(), 1); }
    void TearDown() override {
        platform::remotelog::SpoolClient::flushAll();
        ::unsetenv("FERNE_SPOOL_DIR");
    }

    std::vector<std::string> lines(const std::string& spool) const {
        platform::remotelog::SpoolClient::flushAll();
        std::istringstream in(testsupport::readFile(directory / (spool + ".jsonl")));
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    /// Every line of the spool, each parsed as one JSON object.
    std::vector<platform::coding::Value> records(const std::string& spool) const {
        std::vector<platform::coding::Value> result;
        for (const auto& line : lines(spool)) {
            auto value = platform::coding::JSONDecoder().parse(line);
            EXPECT_TRUE(value.isObject()) << line;
            result.push_back(std::move(value));
        }
        return result;
    }

    testsupport::TemporaryDirectory directory;
};

inline std::string text(const platform::coding::Value& record, std::string_view key) {
    const auto* value = record.asObject().find(key);
    const auto* string = value ? value->getIf<std::string>() : nullptr;
    return string ? *string : "<missing " + std::string(key) + ">";
}

inline const platform::coding::Value* field(const platform::coding::Value& record, std::string_view key) {
    return record.asObject().find(key);
}

} // namespace diagnostics::tests
