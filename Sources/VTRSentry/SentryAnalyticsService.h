#pragma once

#include "Analytics/AnalyticsService.h"

#include <memory>

namespace vtr {

/// Analytics events as breadcrumbs of the crash-reporting client (level info, category
/// "analytics_event", the event's name as message, its properties as data and a value as
/// "_value", unless the properties hold one), so that crash reports show the recent actions.
class SentryAnalyticsService final : public UnstructuredAnalyticsService {
public:
    /// Nothing while the gate "convora-ios-disable-sentry-analytics" is on (read at each call).
    static std::shared_ptr<SentryAnalyticsService> make();

    void start() override {}
    void track(const AnalyticsEvent& event, const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
               const std::optional<AnalyticsProperties>& additionalUserProperties,
               const std::optional<AnalyticsProperties>& properties, const SourceLocation& site) override;
    void track(const AnalyticsEvent& event, double value,
               const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
               const std::optional<AnalyticsProperties>& additionalUserProperties,
               const std::optional<AnalyticsProperties>& properties, const SourceLocation& site) override;
    void track(const AnalyticsEvent& event, const std::string& value,
               const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
               const std::optional<AnalyticsProperties>& additionalUserProperties,
               const std::optional<AnalyticsProperties>& properties, const SourceLocation& site) override;

private:
    SentryAnalyticsService() = default;
    void record(const AnalyticsEvent& event, const std::optional<std::string>& value,
                const std::optional<AnalyticsProperties>& properties);
};

} // namespace vtr
