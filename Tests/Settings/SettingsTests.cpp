/*
 * Checks typed settings over user defaults: how values are stored, what a read gives when the
 * stored value is unusable, what logout removes, and how observers learn of changes. Tests that
 * touch defaults each take a suite of their own from freshSuite(), which empties it and clears the
 * log, so the records they compare are their own. They often write through the key's binding and
 * then read the store directly, or the other way round, to see both sides. Bad stored values don't
 * throw; the read gives the default and leaves a record.
 */
#include "Settings/AnySettingKey.h"
#include "Settings/DateSetting.h"
#include "Settings/JSONSetting.h"
#include "Settings/SettingKey.h"
#include "Settings/ViewSetting.h"
#include "SettingsTestSupport.h"

#include "Platform/Combine/Sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace vtr;
using settingstests::freshSuite;
using settingstests::settingsRecords;
using Strings = std::vector<std::string>;

// A sample value for JSON settings. Its double can hold NaN, which makes it possible to build a
// value that doesn't encode.
struct Profile {
    std::string name;
    double weight = 0;
    friend bool operator==(const Profile&, const Profile&) = default;
    // Gives the JSON member names; the expected texts below have the members in this same order.
    static auto codingFields() {
        using namespace platform::coding;
        return fields(field("name", &Profile::name), field("weight", &Profile::weight));
    }
    // Used in the record of an encoding failure, where no JSON text exists to show.
    std::string description() const { return "Profile(" + name + ")"; }
};

TEST(SettingKeyTest, ABooleanReadsItsDefaultUntilWrittenAndRefusesOtherTypes) {
    auto store = freshSuite("bool");
    SettingKey<bool> key("flag", true, store);
    EXPECT_TRUE(key.binding.get());
    key.binding.set(false);
    EXPECT_FALSE(key.binding.get());
    EXPECT_EQ(store.objectForKey("flag"), platform::PropertyListValue(false));

    // Written past the key to plant a value of the wrong type. Both the default and a lenient
    // conversion of "yes" would give true, so the record is what shows that the text was refused.
    store.set("yes", "flag");
    EXPECT_TRUE(key.binding.get());
    EXPECT_EQ(settingsRecords(), Strings{"error: Error casting yes for key flag to type Bool"});
}

TEST(SettingKeyTest, AnOptionalStringIsRemovedByNoneAndRefusesNumbers) {
    auto store = freshSuite("text");
    SettingKey<std::optional<std::string>> key("token", store);
    EXPECT_EQ(key.binding.get(), std::nullopt);
    key.binding.set("abc");
    EXPECT_EQ(key.binding.get(), "abc");
    key.binding.set(std::nullopt);
    // Setting none removes the entry instead of storing an empty value.
    EXPECT_FALSE(store.objectForKey("token"));

    store.set(42, "token");
    EXPECT_EQ(key.binding.get(), std::nullopt);
    EXPECT_EQ(settingsRecords(), Strings{"error: Error casting 42 for key token to type String"});
}

TEST(SettingKeyTest, AJSONSettingStoresItsTextAndReadsBadTextAsTheDefault) {
    auto store = freshSuite("json");
    const JSONSetting<Profile> fallback{{"default", 1}};
    SettingKey<JSONSetting<Profile>> key("profile", fallback, store);
    key.binding.set({{"ada", 2.5}});
    EXPECT_EQ(store.stringForKey("profile"), R"({"name":"ada","weight":2.5})");
    EXPECT_EQ(key.binding.get().value, (Profile{"ada", 2.5}));

    // The member has the wrong type, so the whole value is dropped for the fallback; no
    // half-decoded profile comes back.
    store.set(R"({"name":7})", "profile");
    EXPECT_EQ(key.binding.get(), fallback);
    store.set(3, "profile");
    EXPECT_EQ(key.binding.get(), fallback);
    EXPECT_EQ(settingsRecords(), (Strings{R"(error: Error decoding Profile JSON '{"name":7}' (with error))",
                                          "error: Error casting 3 for key profile to type String"}));
}

TEST(SettingKeyTest, AValueThatDoesNotEncodeLeavesTheStoredValueAlone) {
    auto store = freshSuite("encoding");
    SettingKey<JSONSetting<Profile>> key("profile", JSONSetting<Profile>{}, store);
    key.binding.set({{"kept", 1}});
    settingstests::environment().recorder->clear();

    // JSON has no way to write NaN, so encoding this value fails.
    const JSONSetting<Profile> unencodable{{"nan", std::numeric_limits<double>::quiet_NaN()}};
    key.binding.set(unencodable);
    EXPECT_EQ(store.stringForKey("profile"), R"({"name":"kept","weight":1})");
    // Asking for the raw value encodes again and fails again, which accounts for the second of the
    // two equal records below.
    EXPECT_EQ(unencodable.rawValue(), "");
    EXPECT_EQ(settingsRecords(),
              (Strings{"error: Error encoding Profile Profile(nan) in JSON string (with error)",
                       "error: Error encoding Profile Profile(nan) in JSON string (with error)"}));
}

TEST(SettingKeyTest, PersistingThroughLogoutChangesOnlyTheCopy) {
    auto store = freshSuite("logout");
    SettingKey<bool> key("flag", false, store);
    // The copy differs only in its logout flag. It still refers to the same store and key, so a
    // write through one is seen through the other.
    auto kept = key.persistedThroughLogout();
    EXPECT_TRUE(key.resetsOnLogout);
    EXPECT_FALSE(kept.resetsOnLogout);
    kept.binding.set(true);
    EXPECT_TRUE(key.binding.get());
    EXPECT_EQ(kept.userDefaultsKey(), "flag");

    SettingKey<std::optional<std::string>> other("other", store);
    other.binding.set("value");
    // Erasing the types lets a bool and an optional string sit in one list and go through logout
    // together. Only the second is reset.
    std::vector<AnySettingKey> all{AnySettingKey(key.persistedThroughLogout()), AnySettingKey(other)};
    for (const auto& erased : all)
        erased.logoutHandler();
    EXPECT_TRUE(key.binding.get());
    EXPECT_EQ(other.binding.get(), std::nullopt);
    EXPECT_TRUE(all[0].isBool);
    EXPECT_FALSE(all[1].isBool);
    all[0].setValue(platform::Any(false));
    EXPECT_EQ(all[0].value()->as<bool>(), false);
    // For an erased key, none means removal, even though the typed bool key has no such value.
    all[0].setValue(std::nullopt);
    EXPECT_FALSE(store.objectForKey("flag")) << "none removes the stored value";
}

TEST(DateSettingTest, RawTextsRoundTripExactlyAndOnlyWholeNumbersParse) {
    // Covers zero, a long fraction and a time before 1970. The comparison is exact, so the text
    // must carry enough digits to restore the same double.
    for (double seconds : {0.0, 1700000000.0, 1700000000.123456, -86400.5}) {
        const DateSetting setting{platform::Date::fromTimeIntervalSince1970(seconds)};
        auto back = DateSetting::init(setting.rawValue());
        ASSERT_TRUE(back) << setting.rawValue();
        EXPECT_EQ(back->date.timeIntervalSince1970(), setting.date.timeIntervalSince1970());
    }
    EXPECT_EQ(DateSetting{platform::Date::fromTimeIntervalSince1970(1.5)}.rawValue(), "1.5");
    // The text must be a number from its first character to its last: leading space, trailing
    // letters and empty text are refused, while fractions and exponents are accepted.
    for (const char* bad : {"", " 1.5", "1.5abc", "one"})
        EXPECT_FALSE(DateSetting::init(bad)) << "'" << bad << "'";
    EXPECT_EQ(DateSetting::init("12")->date.timeIntervalSince1970(), 12.0);
    EXPECT_EQ(*DateSetting::init("1e3"), *DateSetting::init("1000.0"));
}

TEST(ViewSettingTest, AViewIsRefreshedByWritesUntilItsBackingObjectIsGone) {
    auto store = freshSuite("view");
    SettingKey<bool> key("shown", false, store);
    int refreshes = 0;
    // Held in an optional so that the test can end its lifetime before the key's.
    std::optional<ViewSetting<bool>> view(key);
    auto subscription = view->backingObject()->objectWillChange.sink([&](std::monostate) { ++refreshes; });

    // Two of the three writes touch the observed key, one through the binding and one straight
    // into the store, so two refreshes are expected. The unrelated key adds none.
    key.binding.set(true);
    store.set(false, "shown");
    store.set(true, "unrelated");
    EXPECT_EQ(refreshes, 2);
    EXPECT_FALSE(view->value());

    // The subscription is still held here, but with the view its backing object goes too, so the
    // next write no longer reaches the counter.
    view.reset();
    key.binding.set(true);
    EXPECT_EQ(refreshes, 2);
}

TEST(ViewSettingTest, AKeyWithADotIsReportedAndStillObserved) {
    auto store = freshSuite("dots");
    int changes = 0;
    auto observation = ObservableUserDefaults{store}.observe("a.b", [&] { ++changes; });
    // The key is reported, but the observation is set up all the same and reacts to the part
    // before the dot: a write to "a" calls the handler.
    EXPECT_EQ(settingsRecords(), Strings{"assertion: KVOTrampoline cannot observe key with dot: a.b"});
    store.set(1, "a");
    EXPECT_EQ(changes, 1);
    // Dropping the observation ends it, so the next write leaves the count at 1.
    observation.reset();
    store.set(2, "a");
    EXPECT_EQ(changes, 1);
}

} // namespace
