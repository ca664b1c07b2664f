/*
 * Records which account and user containers exist in two process-wide sets, each behind its own
 * lock. Constructors insert the container's key and destructors erase it, while the static queries
 * return a separate set that does not follow later changes.
 */
#include "Scopes/AccountContainer.h"

#include "CoreToolbelt/UnfairLock.h"

#include "Platform/Foundation/Hasher.h"

namespace vtr {

namespace {

using AccountKeys =
    std::unordered_set<AccountContainer::ContainerKey, std::hash<AccountContainer::ContainerKey>>;

// Process-wide, made on first use and never released: a container may be released during exit.
const OSAllocatedUnfairLock<AccountKeys>& accountRegistry() {
    static const auto* registry = new OSAllocatedUnfairLock<AccountKeys>();
    return *registry;
}

const OSAllocatedUnfairLock<std::unordered_set<std::string>>& userRegistry() {
    static const auto* registry = new OSAllocatedUnfairLock<std::unordered_set<std::string>>();
    return *registry;
}

} // namespace

// Both fields enter the hash, matching equality. The joined description cannot replace the key:
// ("a_b", "c") and ("a", "b_c") both read "a_b_c".
std::size_t AccountContainer::ContainerKey::hashValue() const {
    platform::Hasher hasher;
    hasher.combine(userID);
    hasher.combine(accountID);
    return hasher.finalize();
}

AccountContainer::AccountContainer(std::string accountIdentifier, std::string userIdentifier)
    : accountIdentifier_(std::move(accountIdentifier)), userIdentifier_(std::move(userIdentifier)) {
    accountRegistry().withLock([&](AccountKeys& keys) {
        // Reads the members because the parameters have been moved from. The key takes the user
        // first, the reverse of the constructor's order.
        keys.insert({userIdentifier_, accountIdentifier_});
    });
}

AccountContainer::~AccountContainer() {
    // Runs before the members are destroyed, so the key leaves the registry before `manager_`
    // goes.
    accountRegistry().withLock([&](AccountKeys& keys) { keys.erase({userIdentifier_, accountIdentifier_}); });
}

AccountKeys AccountContainer::registeredKeys() {
    return accountRegistry().value();
}

UserContainer::UserContainer(std::string userIdentifier) : userIdentifier_(std::move(userIdentifier)) {
    userRegistry().withLock([&](std::unordered_set<std::string>& users) { users.insert(userIdentifier_); });
}

UserContainer::~UserContainer() {
    userRegistry().withLock([&](std::unordered_set<std::string>& users) { users.erase(userIdentifier_); });
}

std::unordered_set<std::string> UserContainer::registeredUserIdentifiers() {
    return userRegistry().value();
}

} // namespace vtr
