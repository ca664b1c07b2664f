/*
 * Checks that the backend environment is kept as JSON text under one key of the standard defaults
 * suite, and that reads fall back to production when the value is missing, undecodable or of
 * another type. Values go in through the key's binding or, for bad ones, straight into the suite;
 * the provider reads them back. Since the result is production in each of these cases, the
 * settings log is what tells them apart. SetUp removes the key and clears the log, because the
 * suite and the recorder outlive a single test.
 */
#include "Settings/AnySettingKey.h"
#include "SettingsTestSupport.h"
#include "SharedSettings/BackendEnvironmentSetting.h"

#include <gtest/gtest.h>

namespace {

using namespace vtr;
using settingstests::settingsRecords;
using Strings = std::vector<std::string>;

class BackendEnvironmentSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        settingstests::environment();
        standard.removeObjectForKey("backend_environment_v3");
        ASSERT_TRUE(standard.synchronize());
        // Cleared last, so that whatever the preparation logs is not counted by the test.
        settingstests::environment().recorder->clear();
    }

    /// The value in the suite file, as another process reads it.
    std::optional<platform::PropertyListValue> stored() const {
        auto contents =
            platform::PropertyListValue::dictionaryFromBytes(testsupport::readFile(standard.path()));
        // An unreadable file and a file without the key both count as no stored value.
        if (!contents || !contents->contains("backend_environment_v3"))
            return std::nullopt;
        return contents->at("backend_environment_v3");
    }

    platform::UserDefaults standard = platform::UserDefaults::standard();
};

TEST_F(BackendEnvironmentSettingTest, WritingStoresTheOneKeyJSONInTheStandardSuiteFile) {
    EXPECT_EQ(standard.path().parent_path(), settingstests::environment().home / "config/ferne/defaults");
    auto key = SettingKeys::backendEnvironment();
    EXPECT_EQ(key.key, "backend_environment_v3");
    EXPECT_FALSE(key.resetsOnLogout);

    key.binding.set(JSONSetting<BackendEnvironment>{BackendEnvironment::production});
    // stored() parses the file itself, so the write has to be flushed before it looks.
    ASSERT_TRUE(standard.synchronize());
    EXPECT_EQ(stored(), platform::PropertyListValue(R"({"production":{}})"));
    EXPECT_EQ(SettingBackendEnvironmentProvider().backendEnvironment(), BackendEnvironment::production);
    EXPECT_TRUE(settingsRecords().empty());

    AnySettingKey(key).logoutHandler();
    EXPECT_TRUE(stored()) << "kept through logout";
}

TEST_F(BackendEnvironmentSettingTest, ACorruptedValueReadsAsProductionWithOneDecodingRecordPerRead) {
    SettingBackendEnvironmentProvider provider;
    EXPECT_EQ(provider.backendEnvironment(), BackendEnvironment::production);
    EXPECT_TRUE(settingsRecords().empty()) << "a missing value is no error";

    // The text is valid JSON but names no known environment, so it passes the type check and fails
    // in decoding.
    standard.set(R"({"staging":{}})", "backend_environment_v3");
    EXPECT_EQ(provider.backendEnvironment(), BackendEnvironment::production);
    EXPECT_EQ(settingsRecords(),
              Strings{R"(error: Error decoding BackendEnvironment JSON '{"staging":{}}' (with error))"});
    // The second read decodes and logs again: the failure is neither remembered nor repaired in
    // the store.
    EXPECT_EQ(provider.backendEnvironment(), BackendEnvironment::production);
    EXPECT_EQ(settingsRecords().size(), 2u);
}

TEST_F(BackendEnvironmentSettingTest, AValueOfAnotherTypeWritesTheCastingRecord) {
    // A number is refused before any decoding, hence the casting record in place of the decoding
    // one.
    standard.set(42, "backend_environment_v3");
    EXPECT_EQ(SettingBackendEnvironmentProvider().backendEnvironment(), BackendEnvironment::production);
    EXPECT_EQ(settingsRecords(),
              Strings{"error: Error casting 42 for key backend_environment_v3 to type String"});
}

TEST(FerneEnvironmentTargetTest, RawValuesMatchExactlyInDeclaredOrder) {
    using platform::coding::fromRawValue;
    EXPECT_EQ(fromRawValue<FerneEnvironmentTarget>("production"), FerneEnvironmentTarget::production);
    // The enumerator ends in an underscore because default is a C++ keyword; the raw value has
    // none.
    EXPECT_EQ(fromRawValue<FerneEnvironmentTarget>("default"), FerneEnvironmentTarget::default_);
    EXPECT_EQ(fromRawValue<FerneEnvironmentTarget>("Production"), std::nullopt);
    const auto all = platform::coding::allCases<FerneEnvironmentTarget>();
    EXPECT_EQ(std::vector(all.begin(), all.end()),
              (std::vector{FerneEnvironmentTarget::default_, FerneEnvironmentTarget::production,
                           FerneEnvironmentTarget::alpha, FerneEnvironmentTarget::beta,
                           FerneEnvironmentTarget::debug}));
}

} // namespace
