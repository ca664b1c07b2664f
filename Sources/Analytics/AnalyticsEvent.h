#pragma once

#include <string>

namespace vtr {

/// A named analytics event.
class AnalyticsEvent {
public:
    virtual ~AnalyticsEvent() = default;
    /// Display name (breadcrumb-style sinks show it).
    virtual std::string name() const = 0;
    /// The event's name in the feature-flag service's event log.
    virtual std::string key() const = 0;
    /// Read by no sink.
    virtual bool reservedFlag() const = 0;
    /// The flag-service sink does not record the event; other sinks ignore the flag.
    virtual bool isExcludedFromStatsig() const = 0;
};

/// An event of a group of String-valued events under a prefix (the sign-in events: prefix "Auth",
/// key prefix "auth"). Names itself from its group and its raw value.
class PrefixableAnalyticsEvent : public AnalyticsEvent {
public:
    /// The group's display name.
    virtual std::string displayPrefix() const = 0;
    /// The group's key word.
    virtual std::string keyPrefix() const = 0;
    /// The display name of this event.
    virtual std::string displayName() const = 0;
    /// The event's raw value.
    virtual std::string rawValue() const = 0;

    /// "iOS: <displayPrefix>: <displayName>".
    std::string name() const override { return "iOS: " + displayPrefix() + ": " + displayName(); }
    /// "convora_ios_<keyPrefix>_<rawValue>", unchanged otherwise.
    std::string key() const override { return "convora_ios_" + keyPrefix() + "_" + rawValue(); }
};

/// Keys of the user properties shared with the flag layer.
struct AnalyticsSerializationKey {
    AnalyticsSerializationKey() = delete;
    static constexpr const char* hasPaidPlan = "has_paid_plan";
    static constexpr const char* isVeltraInternal = "is_veltra_internal";
    static constexpr const char* isTestUser = "is_test_user";
    static constexpr const char* planType = "plan_type";
    static constexpr const char* totalAccounts = "total_accounts";
    static constexpr const char* totalUsers = "total_users";
    static constexpr const char* workspaceID = "workspace_id";
};

} // namespace vtr
