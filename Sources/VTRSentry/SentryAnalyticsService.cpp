/*
 * Turns each tracked event into a breadcrumb on the shared crash-reporting client. The track
 * overloads differ in the value they pass on, and all of them end in record, which builds the
 * breadcrumb and hands it over. User identity, additional user properties and source location are
 * dropped. The gate is read only in make, so an instance that already exists keeps recording when
 * the gate is turned on later.
 */
#include "VTRSentry/SentryAnalyticsService.h"

#include "VTRDiagnosticsRecord/AttributeJSON.h"
#include "VTRDiagnosticsRecord/DiagnosticsFlags.h"

#include "Platform/CrashReporting/CrashReportingClient.h"
#include "Platform/Foundation/Description.h"

namespace vtr {

std::shared_ptr<SentryAnalyticsService> SentryAnalyticsService::make() {
    if (Container::diagnosticsFlags()()->gate("convora-ios-disable-sentry-analytics"))
        return nullptr;
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<SentryAnalyticsService>(new SentryAnalyticsService);
}

void SentryAnalyticsService::record(const AnalyticsEvent& event, const std::optional<std::string>& value,
                                    const std::optional<AnalyticsProperties>& properties) {
    platform::crashreporting::Breadcrumb breadcrumb{.level = platform::crashreporting::Level::info,
                                                    .category = "analytics_event",
                                                    .message = event.name()};
    if (properties)
        breadcrumb.data = attributesJSON(*properties);
    // Has to follow the assignment above, which replaces data as a whole and would discard the
    // value. With "_value" set to "a" in the properties and a value of "b", "a" stays.
    if (value)
        breadcrumb.data.emplace("_value", *value); // an entry of the properties wins
    platform::crashreporting::CrashReportingClient::shared().addBreadcrumb(std::move(breadcrumb));
}

void SentryAnalyticsService::track(const AnalyticsEvent& event, const std::optional<AnalyticsUserIdentity>&,
                                   const std::optional<AnalyticsProperties>&,
                                   const std::optional<AnalyticsProperties>& properties,
                                   const SourceLocation&) {
    record(event, std::nullopt, properties);
}

void SentryAnalyticsService::track(const AnalyticsEvent& event, double value,
                                   const std::optional<AnalyticsUserIdentity>&,
                                   const std::optional<AnalyticsProperties>&,
                                   const std::optional<AnalyticsProperties>& properties,
                                   const SourceLocation&) {
    // The number goes in as text, since record takes one optional string for either kind of value.
    record(event, platform::describeDouble(value), properties);
}

void SentryAnalyticsService::track(const AnalyticsEvent& event, const std::string& value,
                                   const std::optional<AnalyticsUserIdentity>&,
                                   const std::optional<AnalyticsProperties>&,
                                   const std::optional<AnalyticsProperties>& properties,
                                   const SourceLocation&) {
    // An empty string still counts as a value here and gets its entry.
    record(event, value, properties);
}

} // namespace vtr
