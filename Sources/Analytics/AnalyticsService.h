#pragma once

#include "Analytics/AnalyticsEvent.h"
#include "Analytics/StatsigRecords.h"
#include "CoreToolbelt/SourceLocation.h"
#include "VTRLogging/Attributes.h"

#include <google/protobuf/message.h>

#include <optional>
#include <string>

namespace vtr {

/// Event and user properties: String keys to values of any type that may cross threads. The
/// entry points neither inspect nor convert them.
using AnalyticsProperties = Attributes;

/// The identity reported instead of the signed-in user's.
struct AnalyticsUserIdentity {
    std::optional<std::string> id;
    std::optional<std::string> email;
    std::optional<std::string> accountID;
    friend bool operator==(const AnalyticsUserIdentity&, const AnalyticsUserIdentity&) = default;
};

/// A sink of analytics. Sinks are called from the recording threads, possibly several at once.
class AnalyticsService {
public:
    virtual ~AnalyticsService() = default;
    /// Prepares the sink; the entry points never call it.
    virtual void start() = 0;
};

/// A sink of named events: one operation per shape (no value, a float value, a String value).
class UnstructuredAnalyticsService : public virtual AnalyticsService {
public:
    virtual void track(const AnalyticsEvent& event,
                       const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                       const std::optional<AnalyticsProperties>& additionalUserProperties,
                       const std::optional<AnalyticsProperties>& properties, const SourceLocation& site) = 0;
    virtual void track(const AnalyticsEvent& event, double value,
                       const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                       const std::optional<AnalyticsProperties>& additionalUserProperties,
                       const std::optional<AnalyticsProperties>& properties, const SourceLocation& site) = 0;
    virtual void track(const AnalyticsEvent& event, const std::string& value,
                       const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                       const std::optional<AnalyticsProperties>& additionalUserProperties,
                       const std::optional<AnalyticsProperties>& properties, const SourceLocation& site) = 0;
};

/// A sink of schema messages, which also receives the feature-flag client's records.
class ProtobufAnalyticsService : public virtual AnalyticsService {
public:
    virtual void setStatsigMetadata(const std::optional<StatsigSDKMetadata>& statsigSDKMetadata) = 0;
    virtual void setStatsigUser(const StatsigUser& user) = 0;
    virtual void track(const google::protobuf::Message& message,
                       const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                       const std::optional<AnalyticsProperties>& additionalUserProperties,
                       const SourceLocation& site) = 0;
};

} // namespace vtr
