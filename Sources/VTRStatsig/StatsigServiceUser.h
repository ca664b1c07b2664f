#pragma once

#include "BuildInfo/BuildInfo.h"
#include "Flagpole/FeatureFlagUser.h"

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/Statsig/StatsigUser.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vtr {

/// The fields of `StatsigServiceUser` that its initializer takes (`StatsigServiceUser::Arguments`),
/// every one optional, in the order of the initializer's labels; declared once, here.
struct StatsigServiceUserFields {
    std::optional<std::string> id;
    std::optional<std::string> accountID;
    std::optional<std::string> organizationID;
    /// Extra custom fields; they win over every other custom field. Not persisted.
    std::optional<std::map<std::string, std::string>> customProperties;
    /// Extra custom ids. Not persisted.
    std::optional<std::map<std::string, std::string>> customIDs;
    std::optional<std::string> email;
    std::optional<std::string> emailDomainType;
    std::optional<bool> isTestUser;
    std::optional<FeatureFlagUser::PlanType> planType;
    std::optional<bool> hasAnyPaidPlanAccount;
    std::optional<std::int64_t> totalAccounts;
    std::optional<std::int64_t> totalUsers;
    std::optional<std::string> gracePeriodID;
    std::optional<std::string> storefrontCountryCode;
    std::optional<platform::Date> userCreatedAt;

    friend bool operator==(const StatsigServiceUserFields&, const StatsigServiceUserFields&) = default;
};

/// The flag service's own record of the user: identity, account, plan and counts. Products hand
/// in a `FeatureFlagUser`; `StatsigService` keeps the current record, persists it in its suite
/// and turns it into the flag client's user with `makeClientUser`.
struct StatsigServiceUser : StatsigServiceUserFields {
    /// The subscription plan: the one plan table of the system, with its raw values and paid plans.
    using PlanType = FeatureFlagUser::PlanType;
    /// The initializer's arguments.
    using Arguments = StatsigServiceUserFields;

    /// Derived from `planType` by the initializer.
    std::optional<bool> isPaidUser;

    StatsigServiceUser() = default;
    /// Stores each argument in its field; `isPaidUser` is the plan's paid flag, absent without a
    /// plan.
    explicit StatsigServiceUser(Arguments arguments);

    /// `init(featureFlagUser:)`: each field copied, the plan case for case, no custom
    /// properties; an absent user gives an absent record.
    static std::optional<StatsigServiceUser> from(const std::optional<FeatureFlagUser>& featureFlagUser);

    /// The record persisted in `defaults`, read in one step; absent only without a store. Fields
    /// that were never stored load absent, except `hasAnyPaidPlanAccount` (false) and
    /// `totalAccounts` (0).
    static std::optional<StatsigServiceUser> load(const std::optional<platform::UserDefaults>& defaults);
    /// Writes every persisted field (removing the keys of absent ones, except that an absent
    /// storefront code leaves a stored one) and removes the legacy "isPaidUser" key, all as one
    /// change, so that a load in any process sees this record or the one before, never a mix.
    void save(std::optional<platform::UserDefaults> defaults) const;
    /// Removes every persisted key, as one change.
    static void removeStored(std::optional<platform::UserDefaults> defaults);

    friend bool operator==(const StatsigServiceUser&, const StatsigServiceUser&) = default;
};

/// What the client user's fixed custom fields are made from: the build and process facts, the
/// present time and the maker's own e-mail domain.
struct ClientUserFacts {
    BuildInfo::Platform platform = BuildInfo::platform;
    std::string operatingSystemVersion;
    BuildInfo::Application application = BuildInfo::Application::unknown;
    std::optional<std::string> version;
    std::optional<std::string> displayVersion;
    std::optional<std::string> buildNumber;
    std::optional<std::string> osBuildNumber;
    platform::Date now;
    /// The domain whose addresses count as the maker's own ("is_veltra_internal"); none makes no
    /// address internal.
    std::optional<std::string> makerEmailDomain;

    /// The running process's facts, the present time and `makerEmailDomainSetting()`.
    static ClientUserFacts live();
};

/// The maker's own e-mail domain, a deployment setting: `FERNE_MAKER_EMAIL_DOMAIN`, read once per
/// process; none when unset or empty.
const std::optional<std::string>& makerEmailDomainSetting();

/// The flag client's user for `user`: fixed custom fields from the facts, the user's fields, then
/// `optionalCustomFields` and last the user's custom properties, each later step winning a key.
platform::statsig::StatsigUser makeClientUser(const std::optional<StatsigServiceUser>& user,
                                              const ClientUserFacts& facts = ClientUserFacts::live());

/// The user-dependent custom fields: sign-in state, the internal-user rule, workspace, plan, test
/// user, organization and e-mail domain type.
std::map<std::string, platform::statsig::CustomValue>
optionalCustomFields(const std::optional<StatsigServiceUser>& user,
                     const std::optional<std::string>& makerEmailDomain = makerEmailDomainSetting());

} // namespace vtr
