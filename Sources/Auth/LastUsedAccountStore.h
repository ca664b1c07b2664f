#pragma once

#include "Auth/KeychainValueStore.h"
#include "Auth/LoginModels.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/URL.h"

#include <optional>
#include <string>

namespace vtr {

/// The account last used to sign in on this device, kept for every app of the shared keychain
/// group under "last_used_account" in the "auth" service. Neither operation fails to the caller.
struct LastUsedAccountStore {
    LastUsedAccountStore() = delete;

    struct Payload {
        std::optional<std::string> fullName;
        std::optional<std::string> initials;
        std::optional<LoginHint> loginHint;
        std::optional<platform::URL> profileImageURL;
        /// Any text; not checked against the known connections.
        std::optional<std::string> loginConnection;

        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(
                field("fullName", &Payload::fullName), field("initials", &Payload::initials),
                field("loginHint", &Payload::loginHint), field("profileImageURL", &Payload::profileImageURL),
                field("loginConnection", &Payload::loginConnection));
        }
        friend bool operator==(const Payload&, const Payload&) = default;
    };

    using Store = KeychainValueStore<Payload>;
    static constexpr const char* key = "last_used_account";

    /// The process's store over `AppGroupSharedData::makeKeychain("auth", false)`, made on first use.
    static const Store& shared();

    /// Replaces the stored payload, or deletes it for nothing, in a task of its own that the call
    /// waits for. A failure writes "Failed to update LastUsedAccountStore" on `authLog()` and goes
    /// no further.
    static platform::Awaitable<void> update(std::optional<Payload> payload);
    static platform::Awaitable<void> update(const Store& store, std::optional<Payload> payload);

    /// The stored payload; nothing when there is none (silently) or it cannot be read (after the
    /// record "Failed to load LastUsedAccountStore").
    static platform::Awaitable<std::optional<Payload>> load();
    static platform::Awaitable<std::optional<Payload>> load(const Store& store);
};

} // namespace vtr
