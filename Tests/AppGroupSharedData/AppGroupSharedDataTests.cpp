// Runs under Tests/Support/with-secret-service.sh: the live cases use a private Secret Service.

#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToolRun.h"

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UUID.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

using namespace platform::security;
using vtr::AppGroupSharedData;
using vtr::testhooks::RecordedEntry;

namespace {

// The item expected when no bundle identifier is given: the service is then the fallback prefix
// "com.veltra.chat" followed by ".shared_device_config", and the account is "device_id".
const KeychainItemKey kChatItem{"com.veltra.chat.shared_device_config", "device_id",
                                "7QX59KTR4M.com.veltra.shared", false};
// Its message is compared word for word with the bracketed part of the error record, so changing
// the text here breaks the failed-read cases.
const KeychainError kUnavailable(KeychainError::notAvailable, "No Secret Service: no bus");

/// The program's recording back-end, and user defaults under a private $XDG_CONFIG_HOME.
struct Logging {
    // The home member is already built when this body runs, so its path can go into the
    // environment. The variable has to be set before a suite is opened, or the tests would work on
    // the user's own defaults.
    Logging() {
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        recorder = vtr::testhooks::programRecorder();
    }
    // Lives as long as the static Logging object, so the directory outlasts the suites that the
    // tests open under it.
    testsupport::TemporaryDirectory home;
    std::shared_ptr<vtr::testhooks::RecordingLogger> recorder;
};

// Built on the first call and shared by the whole process. A bare call is therefore enough to
// redirect the defaults, and the fixture makes one before it opens its suite.
Logging& logging() {
    static Logging shared;
    return shared;
}

/// "level text [error] {device_id}" of each record on the device-id log since the last clear.
std::vector<std::string> deviceIDRecords() {
    // A failed save, for example, comes out as "critical Failed to save device id [write refused]
    // {ID}". Order is kept, so tests can address records by index.
    std::vector<std::string> lines;
    for (const auto& entry : logging().recorder->entriesOn("shared_device_config")) {
        std::string line = std::string(vtr::rawValue(entry.level)) + " " + entry.text;
        // Brackets and braces appear only when the record carries an error or a device_id
        // attribute, so an exact comparison also proves that neither was attached.
        if (entry.error)
            line += " [" + *entry.error + "]";
        if (entry.attributes && entry.attributes->contains("device_id"))
            line += " {" + entry.attributes->at("device_id").description() + "}";
        lines.push_back(line);
    }
    return lines;
}

// Parsing alone would also accept other spellings. Printing the parsed value again and comparing
// it with the input admits only the canonical form. Newness itself is not checked here; the tests
// infer it from the empty or failing storage.
bool isNewUpperCaseUUID(const std::string& text) {
    const auto parsed = platform::UUID::fromString(text);
    return parsed && parsed->uuidString() == text;
}

// Each test gets a new fixture object, hence empty storage and an unused suite, while the recorder
// is shared by the process and has to be cleared.
class DeviceIDTest : public ::testing::Test {
protected:
    void SetUp() override { logging().recorder->clear(); }

    // Reads the members at the time of the call, so a loop that replaces storage or defaults gets
    // the new ones on its next call. What the code under test writes to the suite is visible
    // through the fixture's own defaults.
    AppGroupSharedData::Environment environment(std::optional<std::string> bundleIdentifier = std::nullopt) {
        return {storage, defaults, std::move(bundleIdentifier)};
    }

    std::shared_ptr<InMemoryKeychainStorage> storage = std::make_shared<InMemoryKeychainStorage>();
    // A suite of its own per test: suites are shared by name within the process.
    platform::UserDefaults defaults =
        (logging(), *platform::UserDefaults::suite("device-id-" + platform::UUID().uuidString()));
};

} // namespace

// Finding no item is an ordinary first start and not a failed read, so the backup is not consulted
// and no error is logged.
TEST_F(DeviceIDTest, FirstStartMakesStoresAndBacksUpANewIdentifierIgnoringAnOldBackup) {
    // Seeded so that two mistakes would show: returning the old backup, or leaving it in place
    // after a new identifier was saved.
    defaults.set(platform::PropertyListValue("OLD-BACKUP"), "deviceIDBackup");
    const auto id = AppGroupSharedData(environment()).deviceId().rawValue;

    EXPECT_TRUE(isNewUpperCaseUUID(id)) << id;
    const auto items = storage->items();
    // Fatal, like the next check, because the at() calls below would throw on a missing item.
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items.contains(kChatItem));
    EXPECT_EQ(std::string(items.at(kChatItem).secret.begin(), items.at(kChatItem).secret.end()), id);
    EXPECT_EQ(items.at(kChatItem).flags, (KeychainItemFlags{KeychainAccessibility::afterFirstUnlock,
                                                            /*useDataProtectionKeychain=*/true}));
    EXPECT_EQ(defaults.stringForKey("deviceIDBackup"), id);
    EXPECT_EQ(deviceIDRecords(), std::vector<std::string>{"info Saving device id " + id});
}

// No item, and the keychain refuses the new one: the backup's identifier stays when it is usable,
// so that the next start does not make yet another.
TEST_F(DeviceIDTest, FirstStartWhoseSaveFailsKeepsAUsableBackup) {
    // Each pair holds the backup before the start and whether it should be the result. The line
    // break makes the second backup unusable, so it is treated like the missing one.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"BACKUP-ID", true}, {"line\nbreak", false}, {std::nullopt, false}};
    for (const auto& [backup, kept] : cases) {
        SCOPED_TRACE(backup.value_or("(no backup)"));
        logging().recorder->clear();
        // Storage and suite are both replaced in each round; otherwise the backup written by one
        // case would decide the next.
        storage = std::make_shared<InMemoryKeychainStorage>();
        defaults = *platform::UserDefaults::suite("device-id-" + platform::UUID().uuidString());
        // Only writes fail. The read still answers that there is no item, which is why two records
        // are expected below and no read error comes before them.
        storage->setWriteFailure(KeychainError(KeychainError::failed, "write refused"));
        if (backup)
            defaults.set(platform::PropertyListValue(*backup), "deviceIDBackup");

        const auto id = AppGroupSharedData(environment()).deviceId().rawValue;

        // Whichever identifier is returned must also be the one in the backup, since the next
        // start has nothing else to go by.
        EXPECT_EQ(defaults.stringForKey("deviceIDBackup"), id);
        EXPECT_TRUE(storage->items().empty());
        const auto records = deviceIDRecords();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_TRUE(records[0].starts_with("info Saving device id ")) << records[0];
        // When the backup wins, the identifier that could not be saved is visible only in the log,
        // so it is cut out of the first record and looked for again in the second.
        const auto tried = records[0].substr(std::string("info Saving device id ").size());
        EXPECT_TRUE(isNewUpperCaseUUID(tried)) << tried;
        EXPECT_EQ(records[1], "critical Failed to save device id [write refused] {" + tried + "}");
        EXPECT_EQ(id, kept ? *backup : tried); // without a usable backup, the new one unsaved
    }
}

TEST_F(DeviceIDTest, IdentifierStoredByAnotherAppIsUsedUnchangedAndBackedUp) {
    // An identifier from elsewhere need not be a UUID. The prefix of 16 characters and the 112
    // that follow reach the longest accepted length exactly.
    const std::string stored =
        "another-apps-id " + std::string(112, 'x'); // 128 characters, a blank among them
    // Service, access group and keychain kind must match what the code under test uses, or the
    // item would lie under another key and the start would count as a first one.
    Keychain({.service = kChatItem.service,
              .accessGroup = kChatItem.accessGroup,
              .useDataProtectionKeychain = true},
             storage)
        .setString(stored, "device_id");
    defaults.set(platform::PropertyListValue("OLD-BACKUP"), "deviceIDBackup");

    EXPECT_EQ(AppGroupSharedData(environment()).deviceId().rawValue, stored);
    EXPECT_EQ(defaults.stringForKey("deviceIDBackup"), stored);
    // A successful read logs nothing, and in particular no "Saving" record, so the item was not
    // written again.
    EXPECT_TRUE(deviceIDRecords().empty());
}

// Two kinds of failure take the same path here: the keychain cannot be read, or it returns text
// that is not usable as an identifier. Unlike a first start, a usable backup is then preferred to
// a new identifier.
TEST_F(DeviceIDTest, FailedReadUsesAUsableBackupOrMakesANewIdentifier) {
    struct Case {
        const char* name;
        std::optional<std::string> storedItem; // readable, but maybe not usable
        bool readFails;
        std::optional<std::string> backup;
        bool writeFails;
        bool expectBackup; // else a new identifier
    };
    // The two sides of the length limit: 128 characters are accepted as a backup, while 129 in the
    // keychain count as a failed read.
    const std::string longest(128, 'A'), tooLong(129, 'A');
    // The item with a NUL is built with an explicit length of 3. From the plain literal the string
    // would end after the "A", and no control character would be stored.
    const Case cases[] = {
        {"keychain unavailable, backup", std::nullopt, true, "BACKUP-ID", false, true},
        {"keychain unavailable, no backup", std::nullopt, true, std::nullopt, false, false},
        {"keychain unavailable, no backup, write fails", std::nullopt, true, std::nullopt, true, false},
        {"keychain unavailable, unusable backup", std::nullopt, true, "line\nbreak", false, false},
        {"keychain unavailable, longest backup", std::nullopt, true, longest, false, true},
        {"empty item", "", false, "BACKUP-ID", false, true},
        {"item too long", tooLong, false, "BACKUP-ID", false, true},
        {"item with a line break", "ABC\r\n", false, "BACKUP-ID", false, true},
        {"item not ASCII", "caf\xc3\xa9", false, "BACKUP-ID", false, true},
        {"item with a delete character", "ABC\x7f", false, "BACKUP-ID", false, true},
        {"item with a control character", std::string("A\0B", 3), false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logging().recorder->clear();
        storage = std::make_shared<InMemoryKeychainStorage>();
        defaults = *platform::UserDefaults::suite("device-id-" + platform::UUID().uuidString());
        // Written straight to the storage, so unusable bytes can be placed there, and before the
        // failures are switched on, so that this preparation is not refused itself.
        if (c.storedItem)
            storage->write(
                kChatItem, {},
                {reinterpret_cast<const std::uint8_t*>(c.storedItem->data()), c.storedItem->size()});
        if (c.readFails)
            storage->setReadFailure(kUnavailable);
        if (c.writeFails)
            storage->setWriteFailure(KeychainError(KeychainError::failed, "write refused"));
        if (c.backup)
            defaults.set(platform::PropertyListValue(*c.backup), "deviceIDBackup");
        // Holds no item or the one unusable item, depending on the case; the backup branch
        // compares its count with this.
        const auto itemsBefore = storage->items();

        const auto id = AppGroupSharedData(environment()).deviceId().rawValue;

        EXPECT_EQ(defaults.stringForKey("deviceIDBackup"), id);
        const auto records = deviceIDRecords();
        ASSERT_FALSE(records.empty());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. For unusable items the reason in the brackets is left open.
        EXPECT_EQ(records[0].rfind("error Error while reading device id from keychain [", 0), 0u)
            << records[0];
        if (c.readFails) {
            EXPECT_EQ(records[0],
                      "error Error while reading device id from keychain [No Secret Service: no bus]");
        }
        if (c.expectBackup) {
            EXPECT_EQ(id, *c.backup);
            // The single record is the read error: taking the backup neither announces nor
            // attempts a save.
            EXPECT_EQ(records.size(), 1u);
            EXPECT_EQ(storage->items().size(), itemsBefore.size()); // a backup is not written back
            continue;
        }
        EXPECT_TRUE(isNewUpperCaseUUID(id)) << id;
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[1], "info Saving device id " + id);
        // The failed save adds a third record but does not change the result; the new identifier
        // is still returned and backed up.
        if (c.writeFails) {
            ASSERT_EQ(records.size(), 3u);
            EXPECT_EQ(records[2], "critical Failed to save device id [write refused] {" + id + "}");
            EXPECT_TRUE(storage->items().empty());
        } else {
            EXPECT_EQ(records.size(), 2u);
            // In the case with a control character this key held the unusable item before, so the
            // check also shows that the new identifier replaced it.
            auto secret = storage->items().at(kChatItem).secret;
            EXPECT_EQ(std::string(secret.begin(), secret.end()), id);
        }
    }
}

// A storage that breaks its contract and throws something other than a keychain error still
// leaves the process with an identifier: the backup, or a new one whose failed save is logged.
TEST_F(DeviceIDTest, StorageThrowingAnotherErrorStillYieldsAnIdentifier) {
    // Derives from the interface directly, because the in-memory storage is given keychain errors
    // to throw. Code that caught only KeychainError would let these exceptions out of the
    // constructor or deviceId().
    struct ThrowingStorage final : KeychainStorage {
        std::vector<std::uint8_t> read(const KeychainItemKey&) override {
            throw std::runtime_error("storage broke");
        }
        void write(const KeychainItemKey&, const KeychainItemFlags&, std::span<const std::uint8_t>) override {
            throw std::runtime_error("storage broke");
        }
        void remove(const KeychainItemKey&) override {}
    };
    const std::string readError = "error Error while reading device id from keychain [storage broke]";
    defaults.set(platform::PropertyListValue("BACKUP-ID"), "deviceIDBackup");
    EXPECT_EQ(
        AppGroupSharedData({std::make_shared<ThrowingStorage>(), defaults, std::nullopt}).deviceId().rawValue,
        "BACKUP-ID");
    // Writing would throw as well, so a single record shows that no save was tried once the backup
    // was found.
    EXPECT_EQ(deviceIDRecords(), std::vector<std::string>{readError});

    // The second half needs an empty log and no backup; with the backup still there it would only
    // repeat the first half.
    logging().recorder->clear();
    defaults.removeObjectForKey("deviceIDBackup");
    const auto id =
        AppGroupSharedData({std::make_shared<ThrowingStorage>(), defaults, std::nullopt}).deviceId().rawValue;
    EXPECT_TRUE(isNewUpperCaseUUID(id)) << id;
    EXPECT_EQ(deviceIDRecords(),
              (std::vector<std::string>{readError, "info Saving device id " + id,
                                        "critical Failed to save device id [storage broke] {" + id + "}"}));
}

TEST(DeviceIDKeychainTest, ServicePrefixFollowsTheBundleIdentifier) {
    // A helper's longer identifier keeps the "com.veltra.ferne" prefix. The shorter
    // "com.veltra.fern" and an identifier that merely contains the prefix fall back to
    // "com.veltra.chat", as does having no identifier.
    const std::pair<std::optional<std::string>, std::string> table[] = {
        {"com.veltra.ferne", "com.veltra.ferne"},
        {"com.veltra.ferne.local-agent-xpc-helper", "com.veltra.ferne"},
        {"com.veltra.chat", "com.veltra.chat"},
        {"com.veltra.fern", "com.veltra.chat"},
        {"org.com.veltra.ferne", "com.veltra.chat"},
        {std::nullopt, "com.veltra.chat"},
    };
    for (const auto& [bundleIdentifier, prefix] : table) {
        const auto keychain = AppGroupSharedData::makeKeychain("credentials", true, bundleIdentifier,
                                                               std::make_shared<InMemoryKeychainStorage>());
        // The whole configuration is compared, so a changed accessibility or access group fails
        // here too. Either change could make items stored earlier unreachable.
        EXPECT_EQ(keychain.configuration(),
                  (Keychain::Configuration{.service = prefix + ".credentials",
                                           .accessGroup = "7QX59KTR4M.com.veltra.shared",
                                           .accessibility = KeychainAccessibility::afterFirstUnlock,
                                           .synchronizable = true,
                                           .useDataProtectionKeychain = true}))
            << bundleIdentifier.value_or("(none)");
    }
}

// The live environment: the private Secret Service of the test run and the standard suite.
TEST(LiveDeviceIDTest, SharedIdentifierLivesInTheSecretServiceAndSurvivesTheNextStart) {
    // Must come before live(), so that the standard suite is opened under the private
    // configuration directory.
    logging();
    // Asks through a separate program, which shows that the item really reached the service under
    // these two attributes and is not just held in this process.
    const auto lookup = [](const std::string& service) {
        return testsupport::runTool({"secret-tool", "lookup", "service", service, "account", "device_id"},
                                    "");
    };
    auto live = AppGroupSharedData::Environment::live();
    // Cleared so that the fallback prefix applies, whatever bundle identifier the test program
    // has.
    live.bundleIdentifier = std::nullopt;
    const auto first = AppGroupSharedData(live).deviceId().rawValue;
    EXPECT_TRUE(isNewUpperCaseUUID(first)) << first;
    EXPECT_EQ(lookup("com.veltra.chat.shared_device_config").out, first);
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("deviceIDBackup"), first);
    // A second object has to find the stored item; making a new identifier would give a different
    // value.
    EXPECT_EQ(AppGroupSharedData(live).deviceId().rawValue, first);

    live.bundleIdentifier = "com.veltra.ferne";
    const auto ferne = AppGroupSharedData(live).deviceId().rawValue;
    // The other prefix names a different item, which does not exist yet. This is a first start
    // again, so the backup of the first identifier is ignored.
    EXPECT_NE(ferne, first);
    EXPECT_EQ(lookup("com.veltra.ferne.shared_device_config").out, ferne);

    // The process-wide instance and the container entry are one object, on the same item.
    auto& shared = AppGroupSharedData::shared();
    // The first call yields the container's entry and the second resolves it; comparing addresses
    // rules out a second instance with equal contents.
    EXPECT_EQ(vtr::Container::appGroupSharedData()().get(), &shared);
    EXPECT_EQ(lookup(AppGroupSharedData::keychainServicePrefix(platform::Bundle::main().bundleIdentifier()) +
                     ".shared_device_config")
                  .out,
              shared.deviceId().rawValue);
}

// Without any Secret Service (no session bus): the backup with one error record, or a new
// identifier with the critical record. Each runs in a child process that starts without a bus.
TEST(LiveDeviceIDDeathTest, WithoutSecretServiceTheBackupOrANewUnsavedIdentifierServes) {
    // In this style the child runs the test program anew instead of continuing a fork, so it
    // inherits no threads and no bus connection from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child, where a failed expectation would not reach the parent. The outcome is
    // therefore folded into the exit code, and the records go to standard error to explain a
    // failure.
    const auto run = [](bool withBackup) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ferne-no-bus", 1);
        logging();
        auto live = AppGroupSharedData::Environment::live();
        // Each child sets up its own configuration directory in logging(), so the run without a
        // backup does not see the one stored by the run before it.
        live.backupDefaults = *platform::UserDefaults::suite("device-id-no-bus");
        if (withBackup)
            live.backupDefaults.set(platform::PropertyListValue("BACKUP-ID"), "deviceIDBackup");
        const auto id = AppGroupSharedData(live).deviceId().rawValue;
        const auto records = deviceIDRecords();
        for (const auto& record : records)
            std::cerr << record << "\n";
        // Only the beginning is compared, because the rest of the message comes from the attempt
        // to connect.
        const bool readError =
            !records.empty() &&
            records[0].starts_with("error Error while reading device id from keychain [No Secret Service");
        const bool ok =
            withBackup ? id == "BACKUP-ID" && records.size() == 1 && readError
                       : isNewUpperCaseUUID(id) && records.size() == 3 && readError &&
                             records[1] == "info Saving device id " + id &&
                             records[2].starts_with("critical Failed to save device id [No Secret Service") &&
                             records[2].ends_with("{" + id + "}");
        // Ends the child at once without running static destructors. The backup must equal the
        // returned identifier in both runs for the code to be 0.
        std::_Exit(ok && live.backupDefaults.stringForKey("deviceIDBackup") == id ? 0 : 1);
    };
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0), "");
}
