#pragma once

#include "VTRStatsig/StatsigServiceUser.h"

#include <string>

namespace statsigtest {

/// A whole flag-service record whose every persisted field is told apart by `tag`: "<name>-even"
/// and "<name>-odd" differ in each of them, so a load that mixes two saves shows.
inline vtr::StatsigServiceUser taggedUser(const std::string& tag) {
    const bool odd = tag.ends_with("-odd");
    using Plan = vtr::StatsigServiceUser::PlanType;
    return vtr::StatsigServiceUser(
        {.id = tag,
         .accountID = tag + "-account",
         .organizationID = tag + "-organization",
         .email = tag + "@example.com",
         .emailDomainType = tag + "-domain",
         .isTestUser = odd,
         .planType = odd ? Plan(Plan::Known::wemba) : Plan(Plan::Known::zam),
         .hasAnyPaidPlanAccount = !odd,
         .totalAccounts = odd ? 3 : 2,
         .totalUsers = odd ? 30 : 20,
         .gracePeriodID = tag + "-grace",
         .storefrontCountryCode = tag + "-store",
         .userCreatedAt = platform::Date::fromTimeIntervalSince1970(odd ? 1'600'000'000 : 1'500'000'000)});
}

} // namespace statsigtest
