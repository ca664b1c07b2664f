#pragma once

#include "Platform/Foundation/Locked.h"
#include "Platform/Security/OSStatusError.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace platform::security {

/// A keychain failure in the OSStatus domain, with the status codes the platform's keychain
/// services use for the same conditions. `itemNotFound` is told apart from every other failure:
/// only it means that the item does not exist.
class KeychainError : public OSStatusError {
public:
    enum Status : std::int32_t {
        itemNotFound = -25300,          // no item under the key
        notAvailable = -25291,          // no Secret Service (no session bus, nothing answering)
        interactionNotAllowed = -25308, // the collection is locked and unlocking needs a prompt
        decode = -26275,                // the stored bytes are not what the caller reads them as
        failed = -25293,                // the Secret Service refused or failed the operation
    };

    KeychainError(Status status, std::string description) : OSStatusError(status, std::move(description)) {}

    Status status() const { return static_cast<Status>(status_); }
    bool isItemNotFound() const { return status_ == itemNotFound; }
};

/// When an item may be read.
enum class KeychainAccessibility { whenUnlocked, afterFirstUnlock };

/// The attributes that name one generic-password item: two items differ when any of them does.
struct KeychainItemKey {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;
    bool synchronizable = false;

    friend bool operator==(const KeychainItemKey&, const KeychainItemKey&) = default;
    friend auto operator<=>(const KeychainItemKey&, const KeychainItemKey&) = default;
};

/// The item's other flags; stored with it, not part of its name.
struct KeychainItemFlags {
    KeychainAccessibility accessibility = KeychainAccessibility::afterFirstUnlock;
    bool useDataProtectionKeychain = false;

    friend bool operator==(const KeychainItemFlags&, const KeychainItemFlags&) = default;
};

/// Where generic-password items live. Every member may be called from any thread and reports
/// failure by throwing `KeychainError`.
class KeychainStorage {
public:
    virtual ~KeychainStorage() = default;
    /// The item's secret; `itemNotFound` when there is none.
    virtual std::vector<std::uint8_t> read(const KeychainItemKey& key) = 0;
    /// Adds the item, or replaces the secret and flags of the one already there.
    virtual void write(const KeychainItemKey& key, const KeychainItemFlags& flags,
                       std::span<const std::uint8_t> secret) = 0;
    /// Deletes the item; `itemNotFound` when there is none.
    virtual void remove(const KeychainItemKey& key) = 0;
};

/// The user's Secret Service on the session bus, through libsecret: one item per key, with the
/// attributes "service", "account", "access_group" (only when set), "synchronizable",
/// "accessible" and "data_protection". The items of every store of the process share one
/// connection. There is no other place an item can go: without a session bus or a Secret Service
/// every operation fails with `notAvailable`, and nothing is ever written in plain text. No
/// operation prompts: a locked collection fails with `interactionNotAllowed`.
std::shared_ptr<KeychainStorage> secretServiceKeychainStorage();

/// Items in this process's memory, for unit tests, which can also make the operations fail.
class InMemoryKeychainStorage final : public KeychainStorage {
public:
    struct Item {
        KeychainItemFlags flags;
        std::vector<std::uint8_t> secret;
    };

    std::vector<std::uint8_t> read(const KeychainItemKey& key) override;
    void write(const KeychainItemKey& key, const KeychainItemFlags& flags,
               std::span<const std::uint8_t> secret) override;
    void remove(const KeychainItemKey& key) override;

    /// Reads fail with `error` until it is set to nullopt.
    void setReadFailure(std::optional<KeychainError> error);
    /// Writes and removals fail with `error` until it is set to nullopt.
    void setWriteFailure(std::optional<KeychainError> error);
    std::map<KeychainItemKey, Item> items() const;

private:
    struct State {
        std::map<KeychainItemKey, Item> items;
        std::optional<KeychainError> readFailure;
        std::optional<KeychainError> writeFailure;
    };
    Locked<State> state_;
};

/// A keychain store: the generic-password items of one service (and access group), read and
/// written by account name, as text or bytes. Making a store touches no keychain.
class Keychain {
public:
    struct Configuration {
        std::string service;
        std::optional<std::string> accessGroup;
        KeychainAccessibility accessibility = KeychainAccessibility::afterFirstUnlock;
        bool synchronizable = false;
        /// The data-protection-keychain flag, stored with every item written.
        bool useDataProtectionKeychain = false;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    explicit Keychain(Configuration configuration,
                      std::shared_ptr<KeychainStorage> storage = secretServiceKeychainStorage());

    const Configuration& configuration() const { return configuration_; }

    /// The text under `account`; `itemNotFound` when there is no item, `decode` when its bytes
    /// are not UTF-8, any other status for a failing keychain.
    std::string string(const std::string& account) const;
    std::vector<std::uint8_t> data(const std::string& account) const;
    void setString(const std::string& value, const std::string& account) const;
    void setData(std::span<const std::uint8_t> value, const std::string& account) const;
    void remove(const std::string& account) const;

private:
    KeychainItemKey key(const std::string& account) const;

    Configuration configuration_;
    std::shared_ptr<KeychainStorage> storage_;
};

} // namespace platform::security
