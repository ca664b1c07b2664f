// Runs under Tests/Support/with-secret-service.sh: the Secret Service cases talk to a private
// gnome-keyring-daemon on a private session bus.

#include "Tests/Support/RunTogether.h"
#include "Tests/Support/ToolRun.h"

#include "Platform/Foundation/UUID.h"
#include "Platform/Security/Keychain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using namespace platform::security;

namespace {

using StorageFactory = std::function<std::shared_ptr<KeychainStorage>()>;

// One run of the contract suite: the name becomes the suffix of the test names, and the fixture
// calls the factory for each test, so tests don't share a storage object.
struct StorageCase {
    const char* name;
    StorageFactory make;
};

// Every case uses a service of its own: the Secret Service keeps items for the whole run.
std::string freshService() {
    return "com.veltra.test." + platform::UUID().uuidString();
}

// Turns a thrown KeychainError into its status, so a test can compare it in one expression.
// Exceptions of other types aren't caught and reach the caller.
template <typename F>
KeychainError::Status statusOf(F&& operation) {
    try {
        operation();
    } catch (const KeychainError& error) {
        return error.status();
    }
    // Success is the unexpected outcome here. The failure recorded is not fatal, so the test goes
    // on, and the status returned below only gives the caller something to compare.
    ADD_FAILURE() << "the operation did not fail";
    return KeychainError::failed;
}

// Runs each contract test once per storage, so the in-memory storage is held to the same behaviour
// as the Secret Service.
class KeychainContractTest : public ::testing::TestWithParam<StorageCase> {
protected:
    // Keychains made here share the fixture's storage object. Two of them with different
    // configurations therefore look at the same set of items, which the attribute test depends on.
    Keychain store(Keychain::Configuration configuration) const {
        return Keychain(std::move(configuration), storage);
    }
    // The parameter can be read in a member initializer because googletest sets it before it
    // constructs the fixture.
    std::shared_ptr<KeychainStorage> storage = GetParam().make();
    std::string service = freshService();
};

} // namespace

TEST_P(KeychainContractTest, WritesReadsAndReplacesOneItemPerKey) {
    auto keychain = store({.service = service, .accessGroup = "TEAM.com.veltra.shared"});
    EXPECT_EQ(statusOf([&] { keychain.string("device_id"); }), KeychainError::itemNotFound);
    keychain.setString("first", "device_id");
    EXPECT_EQ(keychain.string("device_id"), "first");
    keychain.setString("second", "device_id");
    EXPECT_EQ(keychain.string("device_id"), "second");
    // One removal has to be enough. If the second write had added an item instead of replacing the
    // first, the read that follows could still find the one left over.
    keychain.remove("device_id");
    EXPECT_EQ(statusOf([&] { keychain.string("device_id"); }), KeychainError::itemNotFound);
    // Removing a missing item is an error with the same status as reading one, not a silent
    // success.
    EXPECT_EQ(statusOf([&] { keychain.remove("device_id"); }), KeychainError::itemNotFound);
}

// Stores one item, then looks it up with one naming attribute changed at a time. A lookup that
// ignored the attribute would find the base item and fail in statusOf.
TEST_P(KeychainContractTest, EachNamingAttributeSeparatesItems) {
    const Keychain::Configuration base{.service = service, .accessGroup = "TEAM.com.veltra.shared"};
    store(base).setString("value", "device_id");
    struct Variant {
        const char* what;
        Keychain::Configuration configuration;
        std::string account;
    };
    // Each copy starts from the base configuration and gets one change below, so a miss can be
    // traced to that attribute alone.
    auto otherGroup = base, synchronizable = base, otherService = base;
    otherGroup.accessGroup = "TEAM.com.veltra.other";
    synchronizable.synchronizable = true;
    otherService.service = service + ".other";
    for (const auto& variant :
         {Variant{"account", base, "other_account"}, Variant{"access group", otherGroup, "device_id"},
          Variant{"synchronizable", synchronizable, "device_id"},
          Variant{"service", otherService, "device_id"}}) {
        SCOPED_TRACE(variant.what);
        EXPECT_EQ(statusOf([&] { store(variant.configuration).string(variant.account); }),
                  KeychainError::itemNotFound);
    }
    // The base item is still readable, so the misses above come from the changed attributes and
    // not from a lost item.
    EXPECT_EQ(store(base).string("device_id"), "value");
}

TEST_P(KeychainContractTest, BytesThatAreNotUTF8FailAsDecodeNotAsMissing) {
    auto keychain = store({.service = service});
    // The bytes 0xff and 0xfe never occur in UTF-8. The zero before the last byte also checks that
    // the length is kept: all five bytes must come back, not the three before the zero.
    const std::vector<std::uint8_t> bytes{0x41, 0xff, 0xfe, 0x00, 0x42};
    keychain.setData(bytes, "token");
    EXPECT_EQ(keychain.data("token"), bytes);
    EXPECT_EQ(statusOf([&] { keychain.string("token"); }), KeychainError::decode);
}

// The last argument names each instance after its storage instead of its index. Such names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Storages, KeychainContractTest,
    ::testing::Values(StorageCase{"InMemory", [] { return std::make_shared<InMemoryKeychainStorage>(); }},
                      StorageCase{"SecretService", [] { return secretServiceKeychainStorage(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Accessibility and data protection are stored with the item but don't name it. Writing again with
// other values must update the existing item, where a changed service or access group would lead
// to another one.
TEST(SecretServiceKeychainTest, ItemCarriesItsFlagsAsAttributesAndStaysOneItemWhenTheyChange) {
    const auto service = freshService();
    Keychain::Configuration configuration{.service = service,
                                          .accessGroup = "7QX59KTR4M.com.veltra.shared",
                                          .accessibility = KeychainAccessibility::whenUnlocked};
    // Runs a new search on each call, so a listing shows the state at that moment. It asks by
    // service alone, which would also reveal a duplicate stored with different flags.
    const auto listing = [&] {
        const auto search = testsupport::runTool({"secret-tool", "search", "--all", "service", service}, "");
        EXPECT_EQ(search.status, 0) << search.err;
        // secret-tool prints the item paths and secrets on standard output, the attributes on error.
        return search.out + search.err;
    };
    Keychain(configuration).setString("old", "device_id");
    EXPECT_NE(listing().find("attribute.accessible = whenUnlocked"), std::string::npos) << listing();
    configuration.accessibility = KeychainAccessibility::afterFirstUnlock;
    configuration.useDataProtectionKeychain = true;
    Keychain(configuration).setString("new", "device_id");

    const auto lookup =
        testsupport::runTool({"secret-tool", "lookup", "service", service, "account", "device_id"}, "");
    EXPECT_EQ(lookup.status, 0) << lookup.err;
    EXPECT_EQ(lookup.out, "new");
    const auto after = listing();
    std::size_t items = 0;
    // An item's path opens with "[/" in the listing, so counting that text counts items. Starting
    // at one past the last match keeps the loop moving.
    for (auto at = after.find("[/"); at != std::string::npos; at = after.find("[/", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << after;
    for (const char* line :
         {"attribute.account = device_id", "attribute.access_group = 7QX59KTR4M.com.veltra.shared",
          "attribute.accessible = afterFirstUnlock", "attribute.synchronizable = false",
          "attribute.data_protection = true"})
        EXPECT_NE(after.find(line), std::string::npos) << line << " in\n" << after;
}

// Two first writes of one key at once, with different flags, still leave one item: neither may
// add a second item because it looked before the other stored.
TEST(SecretServiceKeychainTest, FirstWritesOfOneKeyAtOnceLeaveOneItem) {
    const auto service = freshService();
    constexpr int accounts = 8;
    for (int round = 0; round < accounts; ++round) {
        // A new account per round makes both writes of that round first writes; a reused one would
        // only test replacement.
        const auto account = "account-" + std::to_string(round);
        const Keychain first({.service = service, .accessibility = KeychainAccessibility::whenUnlocked});
        const Keychain second({.service = service, .accessibility = KeychainAccessibility::afterFirstUnlock});
        // Either value may win, so the test counts items and doesn't check which secret was kept.
        testsupport::runTogether([&] { first.setString("one", account); },
                                 [&] { second.setString("two", account); });
    }
    const auto search = testsupport::runTool({"secret-tool", "search", "--all", "service", service}, "");
    ASSERT_EQ(search.status, 0) << search.err;
    const auto listing = search.out + search.err;
    std::size_t items = 0;
    for (auto at = listing.find("[/"); at != std::string::npos; at = listing.find("[/", at + 1))
        ++items;
    // Eight rounds must give eight items. A single round in which both writers added one would
    // give nine.
    EXPECT_EQ(items, std::size_t{accounts}) << listing;
}

// A write that meets a removal of its item at once succeeds: it either replaces the item before
// the removal or adds it again after.
TEST(SecretServiceKeychainTest, WriteMeetingARemovalOfItsItemSucceeds) {
    const auto service = freshService();
    const Keychain keychain({.service = service});
    for (int round = 0; round < 8; ++round) {
        // Puts an item in place whatever the last round left behind. The removal then has
        // something to remove in either order: the old item if it goes first, the new one if it
        // goes second.
        keychain.setString("old", "device_id");
        testsupport::runTogether(
            [&] { EXPECT_NO_THROW(keychain.setString("new", "device_id")) << "round " << round; },
            [&] { keychain.remove("device_id"); });
    }
}

TEST(SecretServiceKeychainTest, ItemWrittenByAnotherToolIsRead) {
    const auto service = freshService();
    // The last argument is the secret, passed as the tool's input. The item gets no access group,
    // accessibility or data protection attribute, so the read must manage without them.
    const auto stored = testsupport::runTool({"secret-tool", "store", "--label=other", "service", service,
                                              "account", "device_id", "synchronizable", "false"},
                                             "from-another-app");
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(Keychain({.service = service}).string("device_id"), "from-another-app");
}

// Without a session bus nothing is stored anywhere else: every operation fails, and not as
// "item not found". Runs in a child process so that it starts without a connection.
TEST(SecretServiceKeychainDeathTest, WithoutSessionBusEveryOperationFailsAsNotAvailable) {
    // In this style the child runs the test program afresh instead of continuing from a fork of
    // the current process, so no bus connection from earlier tests is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if all three operations fail as
    // notAvailable. An operation that succeeds makes statusOf return failed, which gives 1. _Exit
    // leaves without running static destructors or exit handlers.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ferne-no-bus", 1);
            Keychain keychain({.service = freshService()});
            const bool all =
                statusOf([&] { keychain.string("device_id"); }) == KeychainError::notAvailable &&
                statusOf([&] { keychain.setString("x", "device_id"); }) == KeychainError::notAvailable &&
                statusOf([&] { keychain.remove("device_id"); }) == KeychainError::notAvailable;
            std::_Exit(all ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
