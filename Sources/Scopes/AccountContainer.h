#pragma once

#include "Platform/Container/Container.h"

#include <cstddef>
#include <string>
#include <unordered_set>

namespace vtr {

/// A child dependency container for one account of one user: the account-bound services
/// registered in `manager` live as long as this object. While it exists its key is in the
/// process-wide account registry. Compared by identity (it cannot be copied).
class AccountContainer final {
public:
    /// The registry key of an account container.
    struct ContainerKey {
        std::string userID;
        std::string accountID;

        /// `userID` + "_" + `accountID`.
        std::string description() const { return userID + "_" + accountID; }
        std::size_t hashValue() const;
        friend bool operator==(const ContainerKey&, const ContainerKey&) = default;
    };

    AccountContainer(std::string accountIdentifier, std::string userIdentifier);
    ~AccountContainer();
    AccountContainer(const AccountContainer&) = delete;
    AccountContainer& operator=(const AccountContainer&) = delete;

    const std::string& accountIdentifier() const { return accountIdentifier_; }
    const std::string& userIdentifier() const { return userIdentifier_; }
    /// The registrations and scope caches of this account.
    platform::Container& manager() { return manager_; }

    /// The keys of the account containers alive now.
    static std::unordered_set<ContainerKey, std::hash<ContainerKey>> registeredKeys();

private:
    std::string accountIdentifier_;
    std::string userIdentifier_;
    platform::Container manager_;
};

/// A child dependency container for one user; its identifier is in the process-wide user registry
/// while it exists. Compared by identity.
class UserContainer final {
public:
    explicit UserContainer(std::string userIdentifier);
    ~UserContainer();
    UserContainer(const UserContainer&) = delete;
    UserContainer& operator=(const UserContainer&) = delete;

    const std::string& userIdentifier() const { return userIdentifier_; }
    platform::Container& manager() { return manager_; }

    /// The identifiers of the user containers alive now.
    static std::unordered_set<std::string> registeredUserIdentifiers();

private:
    std::string userIdentifier_;
    platform::Container manager_;
};

} // namespace vtr

template <>
struct std::hash<vtr::AccountContainer::ContainerKey> {
    std::size_t operator()(const vtr::AccountContainer::ContainerKey& key) const noexcept {
        return key.hashValue();
    }
};
