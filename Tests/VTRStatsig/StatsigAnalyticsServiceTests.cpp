/*
 * Tests two conversions made for analytics events: loosely typed property values into texts, and
 * an event's identity override and properties into the user it is sent under. Both are
 * table-driven, with each row naming its case in the failure trace. Derived users are flattened
 * into one line of text, so a row's expectation covers every field at once, absent ones included.
 * The second test also counts how often the current user is asked for, because that lookup must
 * happen only when its result is needed.
 */
#include "VTRStatsig/StatsigAnalyticsService.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using namespace vtr;

namespace {

enum class Tier { freeTier };
// Gives the enumerator its raw text, which the last row of the value table expects back as
// "free_tier".
constexpr auto codingRawValues(Tier) {
    return platform::coding::rawValues(std::pair{Tier::freeTier, "free_tier"});
}

/// The fields an event's user is derived into, as one line.
std::string summary(const std::optional<StatsigServiceUser>& user) {
    if (!user)
        return "none";
    auto text = [](const auto& value) -> std::string {
        if (!value)
            return "-";
        // The branches must be chosen at compile time, since std::to_string does not accept a
        // string; bool has its own branch because to_string would print it as 0 or 1.
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>)
            return *value;
        else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, bool>)
            return *value ? "true" : "false";
        else
            return std::to_string(*value);
    };
    std::string line = "id=" + text(user->id) + " email=" + text(user->email) +
                       " account=" + text(user->accountID) +
                       " plan=" + (user->planType ? user->planType->rawValue() : "-") +
                       " paid=" + text(user->isPaidUser) + " accounts=" + text(user->totalAccounts) +
                       " users=" + text(user->totalUsers) + " org=" + text(user->organizationID) + " custom=";
    if (!user->customProperties)
        return line + "-";
    for (const auto& [key, value] : *user->customProperties)
        line += key + ":" + value + ";";
    return line;
}

// The base that event details are merged into. Property "x" exists to be overridden and "keep" to
// survive. The paid flag is not set here, yet rows that keep the lupa plan expect paid=false.
StatsigServiceUser currentUser() {
    return StatsigServiceUser(
        {.id = "cu",
         .accountID = "ca",
         .organizationID = "org",
         .customProperties = std::map<std::string, std::string>{{"x", "old"}, {"keep", "1"}},
         .email = "cu@x",
         .planType = StatsigServiceUser::PlanType::Known::lupa,
         .totalAccounts = 1,
         .totalUsers = 2});
}

} // namespace

TEST(StatsigAnalyticsServiceTest, PropertyValuesBecomeTexts) {
    using platform::Any;
    struct Case {
        const char* name;
        Any value;
        std::optional<std::string> text;
    };
    // Absent values inside a container are dropped without leaving a gap, so "x", nothing, "y"
    // gives "x,y"; an absent value at the top level has no text at all.
    const std::vector<Case> cases = {
        {"map in its order, entries without text left out",
         Any(std::map<std::string, Any>{{"a", 1}, {"b", true}, {"c", std::optional<int>()}}), "{a:1,b:true}"},
        {"text", Any(std::string("plain")), "plain"},
        {"sequence, absent elements left out",
         Any(std::vector<std::optional<std::string>>{"x", std::nullopt, "y"}), "x,y"},
        {"nested map and sequence", Any(std::vector<Any>{std::map<std::string, int>{{"k", 2}}, 3.5}),
         "{k:2},3.5"},
        {"present optional", Any(std::optional<int>(3)), "3"},
        {"absent optional", Any(std::optional<std::string>()), std::nullopt},
        {"number", Any(3), "3"},
        {"Boolean", Any(false), "false"},
        {"an attribute value inside", Any(AnyAttributeValue(std::vector<int>{1, 2})), "1,2"},
        {"raw-value enumeration", Any(AnyAttributeValue(Tier::freeTier)), "free_tier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatsigAnalyticsService::valueText(c.value), c.text);
    }
    EXPECT_EQ(StatsigAnalyticsService::textMetadata(std::nullopt), std::nullopt);
    // The entry whose value has no text loses its key too, leaving two of the three; absent
    // metadata, checked above, stays absent rather than becoming an empty map.
    EXPECT_EQ(StatsigAnalyticsService::textMetadata(AnalyticsProperties{
                  {"a", 1}, {"gone", std::optional<int>()}, {"m", std::map<std::string, bool>{{"x", true}}}}),
              (std::map<std::string, std::string>{{"a", "1"}, {"m", "{x:true}"}}));
}

TEST(StatsigAnalyticsServiceTest, EventUsersAreDerivedFromTheEventsUserDetails) {
    struct Case {
        const char* name;
        std::optional<AnalyticsUserIdentity> identity;
        std::optional<AnalyticsProperties> properties;
        bool hasCurrentUser;
        std::string expected;
    };
    // Has only an id, email and account, so any other field in an override row must come from the
    // event's properties; nothing is filled in from the current user.
    const AnalyticsUserIdentity identity{.id = "oid", .email = "o@x", .accountID = "oa"};
    // A property that fits a user field moves there and leaves the custom map; one that does not
    // fit stays as text. In the row with the wrong forms, total_accounts 3 becomes accounts=3, but
    // total_users "7" is a string and has_paid_plan 1 is not a Boolean, so both remain custom and
    // paid=true comes from the vondel plan. With no override, the current user's properties are
    // merged in and the event wins: x turns from old to new while keep stays.
    const std::vector<Case> cases = {
        {"nothing of its own: the client's current user", std::nullopt, std::nullopt, true, "none"},
        {"empty properties: the client's current user", std::nullopt, AnalyticsProperties{}, true, "none"},
        {"a plan text naming no plan stays a custom property", std::nullopt,
         AnalyticsProperties{{"plan_type", "gold"}}, true,
         "id=cu email=cu@x account=ca plan=lupa paid=false accounts=1 users=2 org=org "
         "custom=keep:1;plan_type:gold;x:old;"},
        {"has_paid_plan wins over the plan's own flag", std::nullopt,
         AnalyticsProperties{{"has_paid_plan", false}, {"plan_type", "zemlo"}}, true,
         "id=cu email=cu@x account=ca plan=zemlo paid=false accounts=1 users=2 org=org custom=keep:1;x:old;"},
        {"the plan's flag, counts replaced, event properties win", std::nullopt,
         AnalyticsProperties{{"plan_type", "vondel"},
                             {"total_accounts", 5},
                             {"total_users", std::int64_t{9}},
                             {"x", "new"},
                             {"list", std::vector<int>{1, 2}}},
         true,
         "id=cu email=cu@x account=ca plan=vondel paid=true accounts=5 users=9 org=org "
         "custom=keep:1;list:1,2;x:new;"},
        {"details but no current service user", std::nullopt, AnalyticsProperties{{"x", "new"}}, false,
         "none"},
        {"an override alone", identity, std::nullopt, true,
         "id=oid email=o@x account=oa plan=- paid=- accounts=- users=- org=- custom=-"},
        {"an override with details; values of the wrong form stay properties", identity,
         AnalyticsProperties{
             {"plan_type", "vondel"}, {"total_accounts", 3}, {"total_users", "7"}, {"has_paid_plan", 1}},
         false,
         "id=oid email=o@x account=oa plan=vondel paid=true accounts=3 users=- org=- "
         "custom=has_paid_plan:1;total_users:7;"},
        {"an override with an empty plan text", identity, AnalyticsProperties{{"plan_type", ""}}, true,
         "id=oid email=o@x account=oa plan=- paid=- accounts=- users=- org=- custom=plan_type:;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        // The current user is passed as a callback, not a value, which lets the test see whether
        // it was requested.
        auto user = StatsigAnalyticsService::eventUser(c.identity, c.properties,
                                                       [&]() -> std::optional<StatsigServiceUser> {
                                                           // Counted before the early return, so the row
                                                           // without a current user still registers its one
                                                           // request.
                                                           ++asked;
                                                           if (!c.hasCurrentUser)
                                                               return std::nullopt;
                                                           return currentUser();
                                                       });
        EXPECT_EQ(summary(user), c.expected);
        // The current user is read only for an event with details and no override.
        const bool hasDetails = c.properties && !c.properties->empty();
        // An override gives 0 even when there are details, and so do absent or empty properties;
        // details without an override give exactly 1, whether or not a user is then found.
        EXPECT_EQ(asked, !c.identity && hasDetails ? 1 : 0);
    }
}
