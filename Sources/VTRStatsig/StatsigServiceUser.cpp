/*
 * Carries a user record between three forms: the product's FeatureFlagUser, a set of keys in a
 * UserDefaults suite, and the flag client's own user object. Records come out of from or load;
 * save and removeStored change the keys that load reads, so these three must agree on names and
 * value types. makeClientUser joins a record with build facts and the result of
 * optionalCustomFields. An absent user still yields a client user, holding the build facts and a
 * signed-out state.
 */
#include "VTRStatsig/StatsigServiceUser.h"

#include "CoreToolbelt/CollectionHelpers.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vtr {

using platform::PropertyListValue;
using platform::UserDefaults;
using platform::statsig::CustomValue;

namespace {

namespace key {
// These strings are the stored format: changing one orphans the values already saved under it. Two
// differ from their constants, "userEmail" and "userCreatedAtSeconds". A new key has to be added
// to load, save and removeStored together.
constexpr const char* userID = "userID";
constexpr const char* accountID = "accountID";
constexpr const char* organizationID = "organizationID";
constexpr const char* email = "userEmail";
constexpr const char* emailDomainType = "emailDomainType";
constexpr const char* isTestUser = "isTestUser";
constexpr const char* isPaidUser = "isPaidUser";
constexpr const char* planType = "planType";
constexpr const char* hasAnyPaidPlanAccount = "hasAnyPaidPlanAccount";
constexpr const char* totalAccounts = "totalAccounts";
constexpr const char* totalUsers = "totalUsers";
constexpr const char* gracePeriodID = "gracePeriodID";
constexpr const char* storefrontCountryCode = "storefrontCountryCode";
constexpr const char* userCreatedAt = "userCreatedAtSeconds";
} // namespace key

/// A stored number read as an integer: whole numbers and Booleans as they are, other numbers
/// truncated; nullopt for anything else or a number out of range.
std::optional<std::int64_t> integerNumber(const std::optional<PropertyListValue>& value) {
    if (!value)
        return std::nullopt;
    // Tried before the double, which would round integers beyond 2^53.
    if (auto integer = value->asInteger())
        return integer;
    const auto number = value->asDouble();
    // The bounds are uneven because -2^63 fits a 64-bit integer and 2^63 does not; casting a
    // double outside them is undefined behaviour. Within them 3.9 gives 3 and -2.7 gives -2.
    if (!number || !std::isfinite(*number) || std::trunc(*number) < -0x1p63 || std::trunc(*number) >= 0x1p63)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*number));
}

std::optional<bool> booleanNumber(const std::optional<PropertyListValue>& value) {
    if (!value)
        return std::nullopt;
    if (const bool* flag = value->getIf<bool>())
        return *flag;
    if (auto number = value->asDouble())
        return *number != 0;
    return std::nullopt;
}

// An absent value still makes an entry, an empty one, which asks for the key's removal. Skipping
// the entry would leave the previous user's value in the store.
template <typename T>
void storeOrRemove(UserDefaults::Changes& changes, const char* name, const std::optional<T>& value) {
    changes[name] = value ? std::optional(PropertyListValue(*value)) : std::nullopt;
}

std::string platformName(BuildInfo::Platform platform) {
    switch (platform) {
    case BuildInfo::Platform::iOS:
        return "iOS";
    case BuildInfo::Platform::macOS:
        return "macOS";
    case BuildInfo::Platform::watchOS:
        return "watchOS";
    case BuildInfo::Platform::visionOS:
        return "visionOS";
    case BuildInfo::Platform::windows:
        return "Windows";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new platform lacks a case.
    return "macOS";
}

std::string applicationName(BuildInfo::Application application) {
    switch (application) {
    case BuildInfo::Application::convora:
        return "convora";
    case BuildInfo::Application::ferne:
        return "ferne";
    case BuildInfo::Application::unknown:
        break;
    }
    return "unknown";
}

} // namespace

// The base is initialized first, so planType here is the stored field and not the moved-from
// argument. isPaidUser is computed this once: assigning planType later does not update it.
StatsigServiceUser::StatsigServiceUser(Arguments arguments)
    : StatsigServiceUserFields(std::move(arguments)),
      isPaidUser(planType ? std::optional(planType->isPaid()) : std::nullopt) {}

std::optional<StatsigServiceUser> StatsigServiceUser::from(const std::optional<FeatureFlagUser>& user) {
    if (!user)
        return std::nullopt;
    // Designated initializers must follow the declaration order of StatsigServiceUserFields; a
    // field added there and left out here would silently stay absent.
    return StatsigServiceUser({.id = user->id,
                               .accountID = user->accountID,
                               .organizationID = user->organizationID,
                               .customProperties = std::nullopt,
                               .customIDs = user->customIDs,
                               .email = user->email,
                               .emailDomainType = user->emailDomainType,
                               .isTestUser = user->isTestUser,
                               .planType = user->planType,
                               .hasAnyPaidPlanAccount = user->hasAnyPaidPlanAccount,
                               .totalAccounts = user->totalAccounts,
                               .totalUsers = user->totalUsers,
                               .gracePeriodID = user->gracePeriodID,
                               .storefrontCountryCode = user->storefrontCountryCode,
                               .userCreatedAt = user->userCreatedAt});
}

std::optional<StatsigServiceUser> StatsigServiceUser::load(const std::optional<UserDefaults>& defaults) {
    if (!defaults)
        return std::nullopt;
    // One read of the whole suite: key by key, a save by another process in between would mix
    // two users' fields.
    const auto stored = defaults->dictionaryRepresentation();
    // Both lambdas look into the one snapshot above, and a missing key gives an absent value.
    const auto value = [&](const char* name) -> std::optional<PropertyListValue> {
        auto found = stored.find(name);
        return found == stored.end() ? std::nullopt : std::optional(found->second);
    };
    const auto text = [&](const char* name) -> std::optional<std::string> {
        auto found = stored.find(name);
        return found == stored.end() ? std::nullopt : found->second.asString();
    };
    StatsigServiceUser user;
    // A stored plan decides isPaidUser and the old isPaidUser key is then ignored. Without a plan
    // that key decides, and false stands in when it is missing or unreadable, so a loaded record
    // has a paid flag in every case.
    if (auto plan = text(key::planType)) {
        user.planType = PlanType::fromRawValue(*plan);
        user.isPaidUser = user.planType->isPaid();
    } else {
        user.isPaidUser = booleanNumber(value(key::isPaidUser)).value_or(false);
    }
    user.id = text(key::userID);
    user.accountID = text(key::accountID);
    user.organizationID = text(key::organizationID);
    user.email = text(key::email);
    user.emailDomainType = text(key::emailDomainType);
    user.isTestUser = booleanNumber(value(key::isTestUser));
    // With these defaults a record saved without the two values comes back with false and 0, and
    // makeClientUser then sends both fields. totalUsers has no default and stays out when absent.
    user.hasAnyPaidPlanAccount = booleanNumber(value(key::hasAnyPaidPlanAccount)).value_or(false);
    user.totalAccounts = integerNumber(value(key::totalAccounts)).value_or(0);
    user.totalUsers = integerNumber(value(key::totalUsers));
    user.gracePeriodID = text(key::gracePeriodID);
    user.storefrontCountryCode = text(key::storefrontCountryCode);
    // Only a stored date counts, in spite of "Seconds" in the key: a plain number leaves the field
    // absent.
    if (auto created = value(key::userCreatedAt); created && created->getIf<platform::Date>())
        user.userCreatedAt = *created->getIf<platform::Date>();
    return user;
}

void StatsigServiceUser::save(std::optional<UserDefaults> defaults) const {
    if (!defaults)
        return;
    // One change: a reader, in this process or another, loads this user whole or the one before.
    UserDefaults::Changes changes;
    storeOrRemove(changes, key::userID, id);
    storeOrRemove(changes, key::accountID, accountID);
    storeOrRemove(changes, key::organizationID, organizationID);
    storeOrRemove(changes, key::email, email);
    storeOrRemove(changes, key::emailDomainType, emailDomainType);
    storeOrRemove(changes, key::isTestUser, isTestUser);
    // Stored as the raw value, which load turns back with fromRawValue.
    storeOrRemove(changes, key::planType, planType ? std::optional(planType->rawValue()) : std::nullopt);
    storeOrRemove(changes, key::hasAnyPaidPlanAccount, hasAnyPaidPlanAccount);
    storeOrRemove(changes, key::totalAccounts, totalAccounts);
    storeOrRemove(changes, key::totalUsers, totalUsers);
    storeOrRemove(changes, key::gracePeriodID, gracePeriodID);
    storeOrRemove(changes, key::userCreatedAt, userCreatedAt);
    // Bypasses storeOrRemove, which would request a removal. After saving "US" and then a record
    // without a code, load still gives "US"; removeStored is what clears it.
    if (storefrontCountryCode)
        changes[key::storefrontCountryCode] = PropertyListValue(*storefrontCountryCode);
    // Left in place, an old value would decide isPaidUser at the next load of a record without a
    // plan.
    changes[key::isPaidUser] = std::nullopt;
    defaults->setValuesForKeys(std::move(changes));
}

void StatsigServiceUser::removeStored(std::optional<UserDefaults> defaults) {
    if (!defaults)
        return;
    UserDefaults::Changes changes;
    // Lists the storefront code and the old isPaidUser key too. A key forgotten here would survive
    // and turn up in the next loaded record.
    for (const char* name :
         {key::userID, key::accountID, key::organizationID, key::email, key::emailDomainType, key::isTestUser,
          key::isPaidUser, key::planType, key::hasAnyPaidPlanAccount, key::totalAccounts, key::totalUsers,
          key::gracePeriodID, key::storefrontCountryCode, key::userCreatedAt})
        changes[name] = std::nullopt;
    defaults->setValuesForKeys(std::move(changes));
}

const std::optional<std::string>& makerEmailDomainSetting() {
    // A function-local static is initialized once even when threads race to the first call. Later
    // changes to the environment have no effect, and the returned reference stays valid while the
    // process runs.
    static const std::optional<std::string> domain = []() -> std::optional<std::string> {
        const char* value = std::getenv("FERNE_MAKER_EMAIL_DOMAIN");
        if (value == nullptr || *value == '\0')
            return std::nullopt;
        return value;
    }();
    return domain;
}

// As the default argument of makeClientUser this runs anew for each call without facts, so the
// time is current while the e-mail domain comes from the cached setting.
ClientUserFacts ClientUserFacts::live() {
    return {.platform = BuildInfo::platform,
            .operatingSystemVersion = BuildInfo::operatingSystemVersion(),
            .application = BuildInfo::application(),
            .version = BuildInfo::version(),
            .displayVersion = BuildInfo::displayVersion(),
            .buildNumber = BuildInfo::buildNumber(),
            .osBuildNumber = BuildInfo::osBuildNumber(),
            .now = platform::Date(),
            .makerEmailDomain = makerEmailDomainSetting()};
}

std::map<std::string, CustomValue> optionalCustomFields(const std::optional<StatsigServiceUser>& user,
                                                        const std::optional<std::string>& makerEmailDomain) {
    std::map<std::string, CustomValue> fields;
    // Sign-in depends on the id alone: a record with an account but no id is "logged_out", yet its
    // other fields are still sent.
    fields["auth_status"] = std::string(user && user->id ? "logged_in" : "logged_out");
    // The "@" forces a match of the whole domain: for b.c, addresses ending in @ab.c or @a.b.c do
    // not count. Case matters. Any missing part gives false, so the field is present even without
    // a user.
    fields["is_veltra_internal"] =
        user && user->email && makerEmailDomain && user->email->ends_with("@" + *makerEmailDomain);
    if (!user)
        return fields;
    if (user->accountID)
        fields["workspace_id"] = *user->accountID;
    // Empty text counts as absent for the plan, organization and domain type, whereas an account
    // id is sent as it stands.
    if (user->planType && !user->planType->rawValue().empty())
        fields["plan_type"] = user->planType->rawValue();
    if (user->isTestUser)
        fields["is_test_user"] = *user->isTestUser;
    if (user->organizationID && !user->organizationID->empty())
        fields["organization_id"] = *user->organizationID;
    if (user->emailDomainType && !user->emailDomainType->empty())
        fields["email_domain_type"] = *user->emailDomainType;
    return fields;
}

platform::statsig::StatsigUser makeClientUser(const std::optional<StatsigServiceUser>& user,
                                              const ClientUserFacts& facts) {
    // client_type and app_environment are the same on every platform; apple_platform tells them
    // apart. A missing build number is sent as "0", while a missing display version or OS build
    // number leaves its field out.
    std::map<std::string, CustomValue> custom{
        {"client_type", std::string("ios")},
        {"app_environment", std::string("app_store")},
        {"apple_platform", platformName(facts.platform)},
        {"apple_os_version", facts.operatingSystemVersion},
        {"ios.app", applicationName(facts.application)},
        {"build_number", facts.buildNumber.value_or("0")},
    };
    if (facts.displayVersion)
        custom["ios.display_version"] = *facts.displayVersion;
    if (facts.osBuildNumber)
        custom["apple_os_build_number"] = *facts.osBuildNumber;
    if (user) {
        if (user->storefrontCountryCode)
            custom["app_store_country_code"] = *user->storefrontCountryCode;
        if (user->isPaidUser)
            custom["has_paid_plan"] = *user->isPaidUser;
        // Counts are sent as doubles, exact up to 2^53.
        if (user->totalAccounts)
            custom["total_accounts"] = static_cast<double>(*user->totalAccounts);
        if (user->totalUsers)
            custom["total_users"] = static_cast<double>(*user->totalUsers);
        if (user->hasAnyPaidPlanAccount)
            custom["has_any_paid_plan_account"] = *user->hasAnyPaidPlanAccount;
        if (user->gracePeriodID)
            custom["grace_period_id"] = *user->gracePeriodID;
        if (user->userCreatedAt) {
            // A creation time whose distance from now is not finite or does not fit a 64-bit
            // count of seconds says nothing sound: both creation fields stay out.
            const double createdAt = user->userCreatedAt->timeIntervalSince1970();
            const double elapsed = std::trunc(facts.now.timeIntervalSince(*user->userCreatedAt));
            if (std::isfinite(createdAt) && std::isfinite(elapsed) && elapsed >= -0x1p63 &&
                elapsed < 0x1p63) {
                custom["user_created_at"] = createdAt;
                // A creation time ahead of the clock counts as zero seconds: 90.7 elapsed gives
                // 90, -5.2 gives 0. user_created_at keeps its fraction and is not clamped.
                custom["seconds_since_user_creation"] = elapsed > 0 ? elapsed : 0.0;
            }
        }
    }
    merge(custom, optionalCustomFields(user, facts.makerEmailDomain), DictionaryMergeBehavior::new_);
    if (user && user->customProperties) {
        // Converted because merge gets two maps of one type. Properties are text, so one named
        // "has_paid_plan" replaces the Boolean with a string.
        const std::map<std::string, CustomValue> properties(user->customProperties->begin(),
                                                            user->customProperties->end());
        merge(custom, properties, DictionaryMergeBehavior::new_);
    }

    platform::statsig::StatsigUser client;
    client.userID = user ? user->id : std::nullopt;
    client.appVersion = facts.version;
    client.custom = std::move(custom);
    if (user && user->customIDs)
        client.customIDs = *user->customIDs;
    // Set after customIDs is assigned: the account id thus wins over a "workspace_id" entry there,
    // and the assignment cannot wipe it.
    if (user && user->accountID)
        client.customIDs["workspace_id"] = *user->accountID;
    // The address itself goes into the private attributes; the custom fields built here carry just
    // the internal flag and the domain type.
    if (user && user->email)
        client.privateAttributes["email"] = *user->email;
    return client;
}

} // namespace vtr
