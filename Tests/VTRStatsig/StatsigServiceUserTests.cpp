/*
 * Follows a user record from its plan text through storage to the user value handed to the Statsig
 * client. Records are built in memory or converted from a FeatureFlagUser, saved into a
 * UserDefaults suite, loaded back, and passed with facts() to makeClientUser, whose custom fields,
 * ids and private attributes are compared with exact expected maps. The storage tests open their
 * suites through freshSuite, so no test sees keys left by another. One test also runs two writer
 * processes against a suite while it is being loaded.
 */
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToolRun.h"
#include "Tests/VTRStatsig/TaggedUsers.h"

#include "VTRStatsig/StatsigServiceUser.h"

#include "Platform/Foundation/UUID.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

using namespace vtr;
using platform::PropertyListValue;
using platform::UserDefaults;
using platform::statsig::CustomValue;
using Plan = StatsigServiceUser::PlanType;
using Fields = std::map<std::string, CustomValue>;

namespace {

// Hands out an empty suite under a new UUID name on each call. The temporary directory is static
// because suites from all tests live beneath it, so it has to last until the program ends. The
// environment variable is set before the suite is opened, so that the suite's file lands in that
// directory and not in the real configuration folder of whoever runs the tests.
UserDefaults freshSuite() {
    static testsupport::TemporaryDirectory home;
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    return *UserDefaults::suite("StatsigService-" + platform::UUID().uuidString());
}

// Fixed inputs for makeClientUser, so that expected values can be written out by hand. The clock
// is pinned with a fraction of .75 to show what happens to part seconds in the age of an account,
// and the build number is left out to show its fallback.
ClientUserFacts facts() {
    return {.platform = BuildInfo::Platform::macOS,
            .operatingSystemVersion = "15.0.0",
            .application = BuildInfo::Application::ferne,
            .version = "1.2",
            .displayVersion = "1.2 (42)",
            .buildNumber = std::nullopt,
            .osBuildNumber = std::nullopt,
            .now = platform::Date::fromTimeIntervalSince1970(1'700'000'000.75),
            .makerEmailDomain = "veltra.example"};
}

// Custom fields that facts() alone produces, whoever the user is. They have to be kept in step
// with facts(): the missing build number appears here as the text "0", and the display version is
// copied through whole. The client type is "ios" even though the platform is macOS.
const Fields kFixedFields{
    {"client_type", std::string("ios")},
    {"app_environment", std::string("app_store")},
    {"apple_platform", std::string("macOS")},
    {"apple_os_version", std::string("15.0.0")},
    {"ios.app", std::string("ferne")},
    {"build_number", std::string("0")},
    {"ios.display_version", std::string("1.2 (42)")},
};

// Takes the base map by value, so kFixedFields stays untouched. A key in both maps ends with the
// value from `more`, which the custom properties case needs in order to replace "client_type".
Fields with(Fields fields, const Fields& more) {
    for (const auto& [key, value] : more)
        fields[key] = value;
    return fields;
}

} // namespace

// The row order matters as well as the texts: the position of a row has to equal the numeric value
// of its Known enumerator, so a plan inserted in the middle of the enum needs its row at the same
// place here.
TEST(StatsigServiceUserTest, PlanTableMatchesRawValuesExactlyAndKnowsThePaidPlans) {
    const std::pair<const char*, bool> table[] = {
        {"wemba", false},   {"lupa", false},      {"zemlo", true},           {"vondel", true},
        {"sendrel", true},  {"zam", true},        {"lupa_workspace", false}, {"gorvan", true},
        {"halvenor", true}, {"quastimera", true}, {"brinmar", true},         {"lorimeda", true},
        {"sprevo", true},   {"tabrin", false},
    };
    int position = 0;
    for (const auto& [raw, paid] : table) {
        const auto plan = Plan::fromRawValue(raw);
        // A text that is not recognised has no known plan to match the enumerator, so the
        // comparison fails. The assertion ends the test at the first mismatch, since each later
        // row would then be judged against a shifted position.
        ASSERT_EQ(plan.known(), static_cast<Plan::Known>(position++)) << raw;
        EXPECT_EQ(plan.rawValue(), raw);
        EXPECT_EQ(plan.isPaid(), paid) << raw;
        // The paid flag is not passed in; the constructor derives it from the plan.
        EXPECT_EQ(StatsigServiceUser({.planType = plan}).isPaidUser, paid) << raw;
    }
    // Matching is exact: a capital letter or a trailing space is enough to make a text unknown.
    // Such a plan keeps its text unchanged, so it can be written back without loss, and it counts
    // as unpaid.
    for (const char* text : {"", "Vondel", "vondel ", "unknown"}) {
        const auto plan = Plan::fromRawValue(text);
        EXPECT_EQ(plan, Plan::unknown(text));
        EXPECT_EQ(plan.rawValue(), text);
        EXPECT_FALSE(plan.isPaid());
    }
    // Without a plan the flag is absent rather than false. Loading such a user from a suite gives
    // false instead, as the storage test below shows.
    EXPECT_EQ(StatsigServiceUser({.id = "u"}).isPaidUser, std::nullopt);
}

TEST(StatsigServiceUserTest, RecordRoundTripsThroughTheSuiteFile) {
    // Sets every stored field at once, with a user total above the 32-bit range so that a
    // narrowing conversion on the way to the file or back would show.
    auto suite = freshSuite();
    const auto created = platform::Date::fromTimeIntervalSince1970(1'600'000'000);
    StatsigServiceUser({.id = "user-1",
                        .accountID = "acct",
                        .organizationID = "org",
                        .customProperties = std::map<std::string, std::string>{{"k", "v"}},
                        .customIDs = std::map<std::string, std::string>{{"k", "v"}},
                        .email = "a@b.example",
                        .emailDomainType = "work",
                        .isTestUser = true,
                        .planType = Plan::Known::lorimeda,
                        .hasAnyPaidPlanAccount = true,
                        .totalAccounts = 3,
                        .totalUsers = 1'000'000'000'000,
                        .gracePeriodID = "grace",
                        .storefrontCountryCode = "CH",
                        .userCreatedAt = created})
        .save(suite);
    // The suite has to be flushed first, because the next step reads the file from disk and not
    // through the suite.
    ASSERT_TRUE(suite.synchronize());

    // Parsing the file separately pins the key names and value kinds on disk, which a save
    // followed by a load could not do: a key renamed in both would still round trip.
    const auto file = PropertyListValue::dictionaryFromBytes(testsupport::readFile(suite.path()));
    ASSERT_TRUE(file);
    // Whole dictionaries are compared, so an extra key fails too. The custom properties, the
    // custom ids and the derived paid flag are therefore shown not to be written.
    const PropertyListValue::Dictionary expected{
        {"userID", "user-1"},
        {"accountID", "acct"},
        {"organizationID", "org"},
        {"userEmail", "a@b.example"},
        {"emailDomainType", "work"},
        {"isTestUser", true},
        {"planType", "lorimeda"},
        {"hasAnyPaidPlanAccount", true},
        {"totalAccounts", 3},
        {"totalUsers", 1'000'000'000'000LL},
        {"gracePeriodID", "grace"},
        {"storefrontCountryCode", "CH"},
        {"userCreatedAtSeconds", created},
    };
    EXPECT_EQ(*file, expected);

    const auto loaded = StatsigServiceUser::load(suite);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, "user-1");
    EXPECT_EQ(loaded->planType, Plan(Plan::Known::lorimeda));
    // Worked out again from the loaded plan, since the file holds no paid flag.
    EXPECT_EQ(loaded->isPaidUser, true);
    EXPECT_EQ(loaded->isTestUser, true);
    EXPECT_EQ(loaded->totalUsers, 1'000'000'000'000);
    EXPECT_EQ(loaded->userCreatedAt, created);
    EXPECT_EQ(loaded->customProperties, std::nullopt);
    EXPECT_EQ(loaded->customIDs, std::nullopt);
    EXPECT_EQ(makeClientUser(loaded, facts()).custom,
              makeClientUser(StatsigServiceUser::load(suite), facts()).custom);
}

TEST(StatsigServiceUserTest, AbsentFieldsLegacyPaidFlagAndStorefrontRules) {
    // No suite gives no user, whereas an empty suite gives a user whose fields are unset or at
    // their defaults.
    EXPECT_EQ(StatsigServiceUser::load(std::nullopt), std::nullopt);
    auto suite = freshSuite();
    // Leaves "CH" in the suite, which the later save without a country code relies on.
    StatsigServiceUser({.id = "u", .planType = Plan::Known::zam, .storefrontCountryCode = "CH"}).save(suite);
    // An older build stored only the paid flag.
    suite.set(PropertyListValue(true), "isPaidUser");
    // With the plan key gone, the stored flag is what decides, so the result is true. With a plan
    // present the flag would be derived from it.
    suite.removeObjectForKey("planType");
    EXPECT_EQ(StatsigServiceUser::load(suite)->isPaidUser, true);

    // Saving over an existing record also clears: fields this user lacks lose their keys, and the
    // old paid flag goes as well. Otherwise the plan-less user would still load as paid.
    StatsigServiceUser({.id = "u"}).save(suite);
    EXPECT_EQ(suite.objectForKey("isPaidUser"), std::nullopt);
    const auto loaded = StatsigServiceUser::load(suite);
    EXPECT_EQ(loaded->planType, std::nullopt);
    // Absent keys load in two ways. The paid flags become false and the account total 0, while the
    // test flag, the user total, the email and the creation date stay unset, so callers can tell
    // "unknown" from "no" for those.
    EXPECT_EQ(loaded->isPaidUser, false);
    EXPECT_EQ(loaded->hasAnyPaidPlanAccount, false);
    EXPECT_EQ(loaded->totalAccounts, 0);
    EXPECT_EQ(loaded->isTestUser, std::nullopt);
    EXPECT_EQ(loaded->totalUsers, std::nullopt);
    EXPECT_EQ(loaded->email, std::nullopt);
    EXPECT_EQ(loaded->userCreatedAt, std::nullopt);
    EXPECT_EQ(loaded->storefrontCountryCode, "CH"); // an absent code leaves the stored one

    // Numbers of other kinds under the numeric keys; a text is no number.
    suite.set(PropertyListValue(2.9), "totalUsers");
    suite.set(PropertyListValue(std::int64_t{0}), "isTestUser");
    suite.set(PropertyListValue("1"), "totalAccounts");
    // The fraction is cut off, not rounded: 2.9 loads as 2. In the same way the integer 0 is
    // accepted as false for the test flag.
    EXPECT_EQ(StatsigServiceUser::load(suite)->totalUsers, 2);
    EXPECT_EQ(StatsigServiceUser::load(suite)->isTestUser, false);
    // The text "1" is not parsed, so the total falls back to 0, the same as for a missing key.
    EXPECT_EQ(StatsigServiceUser::load(suite)->totalAccounts, 0);
    suite.set(PropertyListValue("yes"), "isTestUser");
    // A text under the test flag's key counts as absent, which for this field means unset and not
    // false.
    EXPECT_EQ(StatsigServiceUser::load(suite)->isTestUser, std::nullopt);

    // Puts the old flag back so that removal has to cover it too, together with the country code
    // that an ordinary save leaves alone.
    suite.set(PropertyListValue(true), "isPaidUser");
    StatsigServiceUser::removeStored(suite);
    EXPECT_TRUE(suite.dictionaryRepresentation().empty());
}

// Two processes save whole records while this one loads: every load is one record that was
// saved (or the empty suite before the first), never fields of two.
TEST(StatsigServiceUserTest, LoadsBesideTwoSavingProcessesSeeWholeRecords) {
    auto suite = freshSuite();
    ASSERT_TRUE(suite.synchronize());
    // Counts writers that have not finished. Each thread lowers it after its process has ended, so
    // the loop below keeps loading for as long as either process may still be saving.
    std::atomic<int> running{2};
    testsupport::ToolRun runs[2];
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i) {
        writers.emplace_back([&, i] {
            // Each thread stores into its own array element, and the results are read after the
            // joins, so they need no lock.
            runs[i] = testsupport::runTool(
                {FLAG_USER_WRITER_PATH, suite.suiteName(), i == 0 ? "first" : "second", "400"}, "");
            --running;
        });
    }
    int whole = 0;
    std::vector<std::string> mixed;
    // Bounded by the writers, which end after their saves.
    while (running.load() > 0) {
        const auto loaded = StatsigServiceUser::load(suite);
        // Before the first save the suite is empty and the loaded user has no id, so there is
        // nothing to compare yet.
        if (!loaded->id)
            continue;
        // taggedUser rebuilds the complete record from its id. If the loaded id came from one save
        // and any other field from another, the two differ and the load counts as mixed. At most
        // three examples are kept so that a failure message stays readable.
        if (*loaded == statsigtest::taggedUser(*loaded->id))
            ++whole;
        else if (mixed.size() < 3)
            mixed.push_back(*loaded->id + " with " + loaded->accountID.value_or("no account") + ", " +
                            loaded->email.value_or("no email") + ", plan " +
                            (loaded->planType ? loaded->planType->rawValue() : "none"));
    }
    // Joined before the first assertion that can return early: destroying a std::thread that is
    // still joinable ends the whole program.
    for (auto& writer : writers)
        writer.join();
    for (const auto& run : runs)
        ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(mixed, std::vector<std::string>{});
    // Without this, a run in which each load came before the first save would pass having checked
    // nothing.
    EXPECT_GT(whole, 0);
    const auto last = StatsigServiceUser::load(suite);
    ASSERT_TRUE(last->id);
    EXPECT_EQ(*last, statsigtest::taggedUser(*last->id));
    EXPECT_TRUE(last->id->ends_with("-odd")) << *last->id; // each writer's 400th save
}

// Each row is compared with the complete map, so a field that should be left out is checked as
// strictly as one that should be present.
TEST(StatsigServiceUserTest, ClientUserCarriesTheExactCustomFields) {
    // The age is the pinned clock minus this time: 1'700'000'000.75 - 1'699'999'000.5 = 1000.25,
    // which is reported as 1000.0. The creation time itself keeps its fraction.
    const auto created = platform::Date::fromTimeIntervalSince1970(1'699'999'000.5);
    // An empty `user` means nobody at all, which differs from a user without an id, though both
    // are reported as logged out.
    struct Case {
        const char* name;
        std::optional<StatsigServiceUser> user;
        Fields custom;
    };
    // Empty texts are not treated alike: an empty account id is still sent as "workspace_id",
    // while an empty organization, email domain type or plan text is dropped. An empty plan still
    // yields "has_paid_plan" false, because a plan is set. A creation time in the future gives an
    // age of 0, and one that is infinite or 1e19 seconds back removes both creation fields. The
    // internal flag needs the email's domain to equal the maker's exactly, letter case included.
    const Case cases[] = {
        {"no user", std::nullopt,
         with(kFixedFields, {{"auth_status", std::string("logged_out")}, {"is_veltra_internal", false}})},
        {"maker's own paid user",
         StatsigServiceUser({.id = "u1",
                             .accountID = "",
                             .organizationID = "org",
                             .email = "a@veltra.example",
                             .emailDomainType = "work",
                             .isTestUser = false,
                             .planType = Plan::Known::vondel,
                             .hasAnyPaidPlanAccount = true,
                             .totalAccounts = 2,
                             .totalUsers = 7,
                             .gracePeriodID = "g",
                             .storefrontCountryCode = "CH",
                             .userCreatedAt = created}),
         with(kFixedFields, {{"auth_status", std::string("logged_in")},
                             {"is_veltra_internal", true},
                             {"workspace_id", std::string("")},
                             {"plan_type", std::string("vondel")},
                             {"is_test_user", false},
                             {"organization_id", std::string("org")},
                             {"email_domain_type", std::string("work")},
                             {"app_store_country_code", std::string("CH")},
                             {"has_paid_plan", true},
                             {"total_accounts", 2.0},
                             {"total_users", 7.0},
                             {"has_any_paid_plan_account", true},
                             {"grace_period_id", std::string("g")},
                             {"user_created_at", 1'699'999'000.5},
                             {"seconds_since_user_creation", 1000.0}})},
        {"empty plan text, empty organization, the domain in other letter case",
         StatsigServiceUser({.id = "u2",
                             .organizationID = "",
                             .email = "a@VELTRA.example",
                             .emailDomainType = "",
                             .planType = Plan::unknown("")}),
         with(kFixedFields, {{"auth_status", std::string("logged_in")},
                             {"is_veltra_internal", false},
                             {"has_paid_plan", false}})},
        {"a subdomain is not the maker's, nor is an id-less user signed in",
         StatsigServiceUser({.email = "a@sub.veltra.example", .planType = Plan::unknown("Vondel")}),
         with(kFixedFields, {{"auth_status", std::string("logged_out")},
                             {"is_veltra_internal", false},
                             {"plan_type", std::string("Vondel")},
                             {"has_paid_plan", false}})},
        {"created in the future",
         StatsigServiceUser(
             {.id = "u3", .userCreatedAt = platform::Date::fromTimeIntervalSince1970(1'800'000'000)}),
         with(kFixedFields, {{"auth_status", std::string("logged_in")},
                             {"is_veltra_internal", false},
                             {"user_created_at", 1'800'000'000.0},
                             {"seconds_since_user_creation", 0.0}})},
        {"creation time more seconds away than 64 bits count",
         StatsigServiceUser({.id = "u4", .userCreatedAt = platform::Date::fromTimeIntervalSince1970(-1e19)}),
         with(kFixedFields, {{"auth_status", std::string("logged_in")}, {"is_veltra_internal", false}})},
        {"creation time not finite",
         StatsigServiceUser({.id = "u5",
                             .userCreatedAt = platform::Date::fromTimeIntervalSince1970(
                                 std::numeric_limits<double>::infinity())}),
         with(kFixedFields, {{"auth_status", std::string("logged_in")}, {"is_veltra_internal", false}})},
        {"custom properties win over everything",
         StatsigServiceUser({.id = "u6",
                             .customProperties =
                                 std::map<std::string, std::string>{
                                     {"client_type", "desktop"}, {"auth_status", "custom"}, {"extra", "x"}}}),
         with(kFixedFields, {{"client_type", std::string("desktop")},
                             {"auth_status", std::string("custom")},
                             {"is_veltra_internal", false},
                             {"extra", std::string("x")}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto client = makeClientUser(c.user, facts());
        EXPECT_EQ(client.custom, c.custom);
        // Without an id, the client user has none either, whether the user is missing or merely
        // lacks it.
        EXPECT_EQ(client.userID, c.user ? c.user->id : std::nullopt);
        EXPECT_EQ(client.appVersion, "1.2");
        // The address is kept out of the public email field even for rows that have one; it
        // travels in the private attributes, as the next test shows.
        EXPECT_EQ(client.email, std::nullopt);
        EXPECT_FALSE(client.optOutNonSdkMetadata);
    }

    // With no maker domain configured, the address that counted as internal in the table above no
    // longer does. The field is still present, as false.
    auto noDomain = facts();
    noDomain.makerEmailDomain = std::nullopt;
    EXPECT_EQ(std::get<bool>(makeClientUser(StatsigServiceUser({.email = "a@veltra.example"}), noDomain)
                                 .custom.at("is_veltra_internal")),
              false);
}

TEST(StatsigServiceUserTest, ClientUserIdsAndPrivateAttributes) {
    // The account id and a custom id compete for "workspace_id" here. The account wins over "old",
    // while the unrelated "device" entry passes through.
    auto client = makeClientUser(
        StatsigServiceUser(
            {.id = "u",
             .accountID = "acct",
             .customIDs = std::map<std::string, std::string>{{"workspace_id", "old"}, {"device", "d"}},
             .email = "a@b.example"}),
        facts());
    EXPECT_EQ(client.customIDs,
              (std::map<std::string, std::string>{{"workspace_id", "acct"}, {"device", "d"}}));
    EXPECT_EQ(client.privateAttributes, (std::map<std::string, std::string>{{"email", "a@b.example"}}));

    client = makeClientUser(std::nullopt, facts());
    EXPECT_TRUE(client.customIDs.empty());
    EXPECT_TRUE(client.privateAttributes.empty());
}

TEST(StatsigServiceUserTest, FeatureFlagUserConvertsFieldForField) {
    EXPECT_EQ(StatsigServiceUser::from(std::nullopt), std::nullopt);

    // A user with an id alone shows that conversion does not invent values: the plan and the paid
    // flag stay unset.
    const auto bare = StatsigServiceUser::from(FeatureFlagUser{.id = "u"});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, "u");
    EXPECT_EQ(bare->planType, std::nullopt);
    EXPECT_EQ(bare->isPaidUser, std::nullopt);
    EXPECT_EQ(makeClientUser(bare, facts()), makeClientUser(StatsigServiceUser({.id = "u"}), facts()));

    FeatureFlagUser full{.id = "u",
                         .accountID = "a",
                         .organizationID = "o",
                         .customIDs = std::map<std::string, std::string>{{"x", "y"}},
                         .email = "e@x.example",
                         .emailDomainType = "t",
                         .isTestUser = true,
                         .planType = FeatureFlagUser::PlanType::Known::sprevo,
                         .hasAnyPaidPlanAccount = false,
                         .totalAccounts = 4,
                         .totalUsers = 5,
                         .gracePeriodID = "g",
                         .storefrontCountryCode = "DE",
                         .userCreatedAt = platform::Date::fromTimeIntervalSince1970(1'000)};
    const auto converted = StatsigServiceUser::from(full);
    // Compares what the client would receive from the converted user and from one built by hand.
    // The two checks after it look at the converted record directly, for the derived paid flag and
    // the custom properties, which the source user does not supply.
    EXPECT_EQ(makeClientUser(converted, facts()),
              makeClientUser(
                  StatsigServiceUser({.id = "u",
                                      .accountID = "a",
                                      .organizationID = "o",
                                      .customIDs = std::map<std::string, std::string>{{"x", "y"}},
                                      .email = "e@x.example",
                                      .emailDomainType = "t",
                                      .isTestUser = true,
                                      .planType = Plan::Known::sprevo,
                                      .hasAnyPaidPlanAccount = false,
                                      .totalAccounts = 4,
                                      .totalUsers = 5,
                                      .gracePeriodID = "g",
                                      .storefrontCountryCode = "DE",
                                      .userCreatedAt = platform::Date::fromTimeIntervalSince1970(1'000)}),
                  facts()));
    EXPECT_EQ(converted->isPaidUser, true);
    EXPECT_EQ(converted->customProperties, std::nullopt);

    // A plan text that neither side knows has to survive the conversion as it is, not collapse
    // into a missing plan.
    full.planType = FeatureFlagUser::PlanType::unknown("enterprise_2031");
    EXPECT_EQ(StatsigServiceUser::from(full)->planType, Plan::unknown("enterprise_2031"));
    // Users differing only in creation time differ.
    auto later = full;
    later.userCreatedAt = platform::Date::fromTimeIntervalSince1970(1'001);
    EXPECT_NE(later, full);
}
