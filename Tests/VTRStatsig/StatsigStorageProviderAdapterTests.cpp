/*
 * Drives the adapter that stands between the Statsig client's storage interface and a provider
 * whose calls may throw. Calls go in through the client interface, reach ScriptedProvider, and
 * come back either as plain results or, when the provider throws, as error records in the
 * program-wide recorder. The exception itself must not get through to the client.
 */
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/StatsigStorageProviderAdapter.h"

#include "Platform/Foundation/Error.h"

#include <gtest/gtest.h>

using namespace vtr;

namespace {

/// Answers from a map, or throws for the keys in `failing`.
class ScriptedProvider final : public StatsigServiceStorageProvider {
public:
    std::optional<std::vector<std::uint8_t>> read(const std::string& key) override {
        // Checked before the map is touched, so a failing call leaves the entries as they were.
        failIfAsked(key);
        auto it = entries.find(key);
        return it == entries.end() ? std::nullopt : std::optional(it->second);
    }
    void write(const std::vector<std::uint8_t>& data, const std::string& key) override {
        failIfAsked(key);
        entries[key] = data;
    }
    void remove(const std::string& key) override {
        failIfAsked(key);
        entries.erase(key);
    }

    std::map<std::string, std::vector<std::uint8_t>> entries;
    std::string failing;

private:
    void failIfAsked(const std::string& key) const {
        if (key == failing)
            throw platform::GenericError("Storage", 7, "disk says no");
    }
};

// Flattens each record to "level text [error]", with empty brackets when no error is attached, so
// that one comparison covers all three and their order.
std::vector<std::string> statsigRecords(const testhooks::RecordingLogger& recorder) {
    std::vector<std::string> lines;
    for (const auto& entry : recorder.entriesOn("statsig"))
        lines.push_back(std::string(rawValue(entry.level)) + " " + entry.text + " [" +
                        entry.error.value_or("") + "]");
    return lines;
}

} // namespace

TEST(StatsigStorageProviderAdapterTest, FailuresBecomeErrorRecordsAndLookLikeMissingEntriesOrSuccess) {
    const auto& recorder = testhooks::programRecorder();
    // The recorder is shared by the whole program, so records from earlier tests have to go first.
    recorder->clear();

    auto provider = std::make_shared<ScriptedProvider>();
    StatsigStorageProviderAdapter adapter(provider);
    // Calls go through the base interface, as the client's would.
    platform::statsig::StorageProvider& client = adapter;

    client.write({1, 2, 3}, "cache");
    EXPECT_EQ(client.read("cache"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(client.read("missing"), std::nullopt);
    client.remove("cache");
    EXPECT_EQ(provider->entries.size(), 0u);
    // A key that is merely missing is no failure and logs nothing.
    EXPECT_TRUE(statsigRecords(*recorder).empty());

    // From here each call on "k" throws. The read looks like a missing entry, and the writes and
    // the removal return normally.
    provider->failing = "k";
    EXPECT_EQ(client.read("k"), std::nullopt);
    client.write({}, "k");
    client.write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "k");
    client.remove("k");
    // The byte count comes from the data passed in: 0 for the empty write, then 12.
    EXPECT_EQ(statsigRecords(*recorder),
              (std::vector<std::string>{
                  "error Error reading 'k' in storage provider [disk says no]",
                  "error Error writing 0 bytes for 'k' in storage provider [disk says no]",
                  "error Error writing 12 bytes for 'k' in storage provider [disk says no]",
                  "error Error removing 'k' in storage provider [disk says no]",
              }));
}
