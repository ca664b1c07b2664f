/*
 * Binds one account to a shared flag client and keeps the frozen gate values in step with that
 * client's cache. The constructor obtains the client and hands it to both the refresh path and the
 * frozen-value reads, so a refresh changes what later reads compare against. The three load
 * methods await a cache refresh and differ in what they forget afterwards and in how a failure
 * leaves them. User changes take another path: they start a separate task and leave the frozen
 * values alone.
 */
#include "VTRStatsig/ScopedClients/AccountStatsigFeatureFlagService.h"

#include "CoreToolbelt/CollectionHelpers.h"
#include "Flagpole/FlagpoleLog.h"
#include "VTRStatsig/ScopedClients/StatsigLogAttributes.h"

#include "Platform/Concurrency/Task.h"

#include <exception>
#include <utility>

namespace vtr {

namespace {

const std::string& statsigFeatureFlagsName() {
    static const std::string name = "StatsigFeatureFlags";
    return name;
}

} // namespace

// Members initialise in the order the class declares them, and the list depends on it: `id_` reads
// `accountID` before it is moved from, and `values_` uses the finished `clientService_` and
// `accountID_`.
AccountStatsigFeatureFlagService::AccountStatsigFeatureFlagService(
    std::string accountID, const std::optional<FeatureFlagUser>& featureFlagUser,
    StatsigClientManager& clientManager, std::shared_ptr<const LogContextProviding> logContextProvider,
    StatsigClientService::OnInitialized onInitialized)
    : id_("AccountStatsigFeatureFlags." + accountID), accountID_(std::move(accountID)),
      clientService_(clientManager.client(StatsigClientScope::from(accountServiceUser(featureFlagUser)),
                                          std::move(onInitialized))),
      values_(
          ClientServiceAccess{clientService_},
          StaleValueWarning{.flagKind = "account Statsig flag",
                            .attributes = StatsigLogAttributes::accountIDAttributes(accountID_)},
          std::make_shared<const StatsigExperimentLayerValueAccessLogger>(std::move(logContextProvider))) {}

std::optional<StatsigServiceUser>
AccountStatsigFeatureFlagService::accountServiceUser(const std::optional<FeatureFlagUser>& featureFlagUser) {
    auto user = StatsigServiceUser::from(featureFlagUser);
    if (!user)
        return std::nullopt;
    // The user's own custom ids win over the marker: a user with "is_for_account_scoped_client":
    // "false" keeps "false", and one with no custom ids gets just the marker.
    user->customIDs = merging(std::map<std::string, std::string>{{"is_for_account_scoped_client", "true"}},
                              user->customIDs.value_or(std::map<std::string, std::string>{}),
                              DictionaryMergeBehavior::new_);
    return user;
}

const std::string& AccountStatsigFeatureFlagService::serviceName() const {
    return statsigFeatureFlagsName();
}

const std::string& AccountStatsigFeatureFlagService::serviceID() const {
    return statsigFeatureFlagsName();
}

platform::Awaitable<void> AccountStatsigFeatureFlagService::loadFlags() {
    try {
        co_await clientService_->refreshCache();
    } catch (...) {
        logError(accountID_, "Failed to load account Statsig flags", LoggedError(std::current_exception()));
    }
}

platform::Awaitable<void> AccountStatsigFeatureFlagService::forceReloadAllFlags() {
    std::exception_ptr failure;
    try {
        co_await clientService_->refreshCache();
    } catch (...) {
        failure = std::current_exception();
    }
    // Rethrowing here skips the forgetting below, so after a failed refresh each frozen gate keeps
    // its value.
    if (failure) {
        logError(accountID_, "Failed to reload account Statsig flags", LoggedError(failure));
        std::rethrow_exception(failure);
    }
    values_.forgetAllFlags();
}

platform::Awaitable<void>
AccountStatsigFeatureFlagService::forceReload(std::vector<StatsigFeatureFlag> flags) {
    try {
        co_await clientService_->refreshCache();
    } catch (...) {
        // The listed gates stay frozen: the client may still hold the values they were frozen from.
        logError(accountID_, "Failed to reload account Statsig flags", LoggedError(std::current_exception()));
        co_return;
    }
    // `flags` is a by-value parameter, so the coroutine owns the list across the suspension above.
    values_.forgetFlags(flags);
}

void AccountStatsigFeatureFlagService::reset() {
    updateClientUser(std::nullopt);
}

void AccountStatsigFeatureFlagService::setUser(const std::optional<FeatureFlagUser>& user) {
    updateClientUser(accountServiceUser(user));
}

void AccountStatsigFeatureFlagService::updateClientUser(std::optional<StatsigServiceUser> user) {
    // The task captures the client and copies of the user and account id instead of `this`, so it
    // can outlive this object. An exception ends in the log because no caller awaits the task.
    platform::Task<void>::spawn([service = clientService_, user = std::move(user),
                                 accountID = accountID_]() -> platform::Awaitable<void> {
        try {
            co_await service->updateUser(user);
        } catch (...) {
            logError(accountID, "Failed to update account Statsig user",
                     LoggedError(std::current_exception()));
        }
    });
}

// Static, so that the task in `updateClientUser` can log without an instance.
void AccountStatsigFeatureFlagService::logError(const std::string& accountID, std::string message,
                                                LoggedError error) {
    flagpoleLog().error(std::move(message),
                        {.error = std::move(error),
                         .attributeKeyPrefix = std::string(StatsigLogAttributes::attributeKeyPrefix),
                         .attributes = StatsigLogAttributes::accountIDAttributes(accountID)});
}

} // namespace vtr
