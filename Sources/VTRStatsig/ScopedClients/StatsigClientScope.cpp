/*
 * Turns a service user into the key that decides which users share a client, keeping the user
 * beside it. `from` picks the logged-in or logged-out route by the account id alone, and the route
 * then checks the rest.
 */
#include "VTRStatsig/ScopedClients/StatsigClientScope.h"

#include "VTRStatsig/StatsigLog.h"

namespace vtr {

// User "u1" with account "a1" gives "u1.a1".
std::string StatsigClientKey::cacheKey() const {
    if (const auto* pair = loggedInPair())
        return pair->userID + "." + pair->accountID;
    return "logged_out";
}

std::size_t StatsigClientKey::hashValue() const {
    if (const auto* pair = loggedInPair())
        return platform::hashValues(1, pair->userID, pair->accountID);
    return platform::hashValues(0);
}

StatsigClientScope StatsigClientScope::loggedOut(std::optional<StatsigServiceUser> serviceUser) {
    if (serviceUser && serviceUser->accountID)
        statsigLog().assertionFailure("Logged-out Statsig clients should not have an account ID.");
    return StatsigClientScope(StatsigClientKey::loggedOut(), std::move(serviceUser));
}

StatsigClientScope StatsigClientScope::loggedIn(StatsigServiceUser serviceUser) {
    if (!serviceUser.accountID) {
        statsigLog().assertionFailure("Account-scoped Statsig clients require a workspace ID.");
        return StatsigClientScope(StatsigClientKey::loggedOut(), std::move(serviceUser));
    }
    // Reached through `from` by a user with an account id but no user id; past the assertion, it
    // shares the logged-out key.
    if (!serviceUser.id) {
        statsigLog().assertionFailure("Account-scoped Statsig clients require a user ID.");
        return StatsigClientScope(StatsigClientKey::loggedOut(), std::move(serviceUser));
    }
    // The key must be built before `serviceUser` is moved into the scope.
    auto key = StatsigClientKey::loggedIn(*serviceUser.id, *serviceUser.accountID);
    return StatsigClientScope(std::move(key), std::move(serviceUser));
}

StatsigClientScope StatsigClientScope::from(std::optional<StatsigServiceUser> serviceUser) {
    if (serviceUser && serviceUser->accountID)
        return loggedIn(std::move(*serviceUser));
    return loggedOut(std::move(serviceUser));
}

} // namespace vtr
