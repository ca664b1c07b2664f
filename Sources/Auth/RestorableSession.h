#pragma once

#include "Flagpole/FlagKeys.h"
#include "VTRStatsig/StatsigWrappers.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"

#include <optional>
#include <string>

namespace vtr {

struct RestorableSessionDisplayContactEmail {
    std::string _0;
    friend bool operator==(const RestorableSessionDisplayContactEmail&,
                           const RestorableSessionDisplayContactEmail&) = default;
};
struct RestorableSessionDisplayContactPhoneNumber {
    std::string _0;
    friend bool operator==(const RestorableSessionDisplayContactPhoneNumber&,
                           const RestorableSessionDisplayContactPhoneNumber&) = default;
};

/// How a restorable session's user is shown: an e-mail address or a phone number. Coded in the
/// one-key form, {"email": {"_0": "<address>"}}; keys that name no case are ignored.
struct RestorableSessionDisplayContact
    : platform::coding::KeyedEnum<RestorableSessionDisplayContactEmail,
                                  RestorableSessionDisplayContactPhoneNumber> {
    using KeyedEnum::KeyedEnum;

    static RestorableSessionDisplayContact email(std::string address) {
        return RestorableSessionDisplayContactEmail{std::move(address)};
    }
    static RestorableSessionDisplayContact phoneNumber(std::string number) {
        return RestorableSessionDisplayContactPhoneNumber{std::move(number)};
    }

    static auto codingCases() {
        using namespace platform::coding;
        using Email = RestorableSessionDisplayContactEmail;
        using PhoneNumber = RestorableSessionDisplayContactPhoneNumber;
        return cases(caseOf<Email>("email", field("_0", &Email::_0)),
                     caseOf<PhoneNumber>("phoneNumber", field("_0", &PhoneNumber::_0)));
    }
};

/// What a restore offer shows of the session.
struct RestorableSessionDisplayHint {
    std::string displayName;
    RestorableSessionDisplayContact contact;
    std::optional<platform::URL> pictureURL;
    friend bool operator==(const RestorableSessionDisplayHint&,
                           const RestorableSessionDisplayHint&) = default;
};

/// The first-launch session snapshot store. It keeps nothing: every load gives nothing, every
/// update and clear returns at once. Its values are complete, with equality and a coded form.
struct FirstLaunchSessionSnapshotStore {
    FirstLaunchSessionSnapshotStore() = delete;

    /// Whether restoring is allowed; not combined: a kill switch leaves eligibility as it is.
    struct RolloutState {
        bool isEligibleForRestore = false;
        bool isRestoreKillSwitchEnabled = false;

        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(
                field("isEligibleForRestore", &RolloutState::isEligibleForRestore),
                field("isRestoreKillSwitchEnabled", &RolloutState::isRestoreKillSwitchEnabled));
        }
        friend bool operator==(const RolloutState&, const RolloutState&) = default;
    };

    /// A session that could be restored: its credentials as an opaque archive, what the offer
    /// shows, and when it was taken.
    struct RestorableSession {
        platform::coding::Data archivedCredentials;
        std::optional<std::string> displayName;
        std::optional<RestorableSessionDisplayContact> contact;
        std::optional<platform::URL> pictureURL;
        platform::Date createdAt;

        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(
                field("archivedCredentials", &RestorableSession::archivedCredentials),
                field("displayName", &RestorableSession::displayName),
                field("contact", &RestorableSession::contact),
                field("pictureURL", &RestorableSession::pictureURL),
                field("createdAt", &RestorableSession::createdAt));
        }
        friend bool operator==(const RestorableSession&, const RestorableSession&) = default;
    };

    static platform::Awaitable<std::optional<RestorableSession>> loadRestorableSession();
    static platform::Awaitable<void> update(std::optional<RestorableSession> restorableSession);
    static platform::Awaitable<void> clearRestorableSessionArtifacts();
    static platform::Awaitable<std::optional<RolloutState>> loadStoredRolloutState();
    static platform::Awaitable<void> update(RolloutState rolloutState);
    static platform::Awaitable<void> clearRolloutState();
    static platform::Awaitable<void> clear();
};

/// The remote switch of session restores: the experiment layer
/// "convora_ios_restorable_auth_session" (not dynamic, so its first evaluation holds for the
/// process; no automatic exposures) with the Booleans "is_enabled" and "is_kill_switch_enabled".
struct RestorableSessionRollout {
    RestorableSessionRollout() = delete;

    static const StatsigExperimentLayer& layer();
    /// The layer through the container's "experimentManager", read on the shared concurrent
    /// executor. Never fails: a parameter the layer lacks reads false.
    static platform::Awaitable<FirstLaunchSessionSnapshotStore::RolloutState> loadRemoteState();
    static FirstLaunchSessionSnapshotStore::RolloutState
    rolloutState(const StatsigExperimentLayerWrapper& layer);
};

} // namespace vtr
