// Runs under Tests/Support/with-secret-service.sh --refusing-store: a private Secret Service that
// answers searches but stores nothing, as in a session without an unlocked keyring.

#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToolRun.h"

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Foundation/UUID.h"

#include <gtest/gtest.h>

#include <cstdlib>

using vtr::AppGroupSharedData;

namespace {

bool isUpperCaseUUID(const std::string& text) {
    const auto parsed = platform::UUID::fromString(text);
    return parsed && parsed->uuidString() == text;
}

/// "level text [error]" of each record on the device-id log since the last clear.
std::vector<std::string> deviceIDRecords(vtr::testhooks::RecordingLogger& recorder) {
    std::vector<std::string> lines;
    for (const auto& entry : recorder.entriesOn("shared_device_config")) {
        lines.push_back(std::string(vtr::rawValue(entry.level)) + " " + entry.text +
                        (entry.error ? " [" + *entry.error + "]" : ""));
    }
    return lines;
}

} // namespace

// Every start tries to save a new identifier and fails: the identifier the first start backed up
// stays the device's, instead of a new one per start.
TEST(HeadlessDeviceIDTest, AnIdentifierThatCannotBeSavedIsMadeOnceAndKeptThroughTheBackup) {
    ASSERT_STREQ(std::getenv("FERNE_SECRET_SERVICE_STORE"), "refused")
        << "run under Tests/Support/with-secret-service.sh --refusing-store";
    testsupport::TemporaryDirectory home;
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    auto recorder = vtr::testhooks::programRecorder();
    auto live = AppGroupSharedData::Environment::live();
    live.bundleIdentifier = std::nullopt;

    const auto first = AppGroupSharedData(live).deviceId().rawValue;
    ASSERT_TRUE(isUpperCaseUUID(first)) << first;
    const auto firstRecords = deviceIDRecords(*recorder);
    ASSERT_EQ(firstRecords.size(), 2u);
    EXPECT_EQ(firstRecords[0], "info Saving device id " + first);
    // The service answered and refused: not a missing bus.
    EXPECT_TRUE(
        firstRecords[1].starts_with("critical Failed to save device id [Cannot write the keychain item"))
        << firstRecords[1];
    EXPECT_EQ(live.backupDefaults.stringForKey("deviceIDBackup"), first);

    recorder->clear();
    const auto second = AppGroupSharedData(live).deviceId().rawValue;
    EXPECT_EQ(second, first);
    const auto secondRecords = deviceIDRecords(*recorder);
    ASSERT_EQ(secondRecords.size(), 2u);
    EXPECT_TRUE(secondRecords[0].starts_with("info Saving device id ")) << secondRecords[0];
    EXPECT_NE(secondRecords[0], "info Saving device id " + first); // a new one was tried
    EXPECT_TRUE(secondRecords[1].starts_with("critical Failed to save device id [")) << secondRecords[1];
    EXPECT_EQ(live.backupDefaults.stringForKey("deviceIDBackup"), first);

    const auto lookup = testsupport::runTool(
        {"secret-tool", "lookup", "service", "com.veltra.chat.shared_device_config", "account", "device_id"},
        "");
    EXPECT_NE(lookup.status, 0);
    EXPECT_EQ(lookup.out, "");
}
