#pragma once

#include "Analytics/AnalyticsService.h"
#include "VTRStatsig/StatsigServiceUser.h"

#include "Platform/Foundation/Any.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vtr {

/// The analytics sink that records named events with the flag service: under the event's `key`,
/// with its properties as text metadata and, when the event carries user details of its own, for
/// a user derived from them (else for the client's current user). Events excluded from the flag
/// service are dropped. The event is prepared on the tracking thread and logged on the flag
/// service's queue, so the client receives them in tracking order.
class StatsigAnalyticsService final : public UnstructuredAnalyticsService {
public:
    /// Starts the process-wide flag service, unless something already has.
    void start() override;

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

    /// The text a property value is sent as, or none: a text-keyed map as "{k:v,...}" in the map's
    /// order, a text as itself, any other sequence as its elements' texts joined with ",", a
    /// raw-value enumeration (given as an attribute value) as its raw text, an optional as its
    /// payload's text (none when empty), anything else as its description.
    /// Entries and elements without a text are left out.
    static std::optional<std::string> valueText(const platform::Any& value);

    /// Every property as its text, entries without one left out; none without properties.
    static std::optional<std::map<std::string, std::string>>
    textMetadata(const std::optional<AnalyticsProperties>& properties);

    /// The user an event is logged for; none logs it for the client's current user.
    ///
    /// "plan_type" (a text naming a known plan), "has_paid_plan" (a Boolean), "total_accounts"
    /// and "total_users" (integers) are taken out of the additional user properties; an entry of
    /// another form stays with the others, which go in as texts. With an identity override the
    /// user is new: its id, e-mail and account id, the other properties (absent when empty) and
    /// what the four keys gave. Without one, an event with no user details at all has no user of
    /// its own; otherwise it is the current service user (`currentServiceUser`, asked only then;
    /// none gives none) with the other properties winning over its custom properties and the
    /// four keys' values replacing its own. The paid flag is "has_paid_plan", else the given
    /// plan's, else (without an override) the copied one.
    static std::optional<StatsigServiceUser>
    eventUser(const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
              const std::optional<AnalyticsProperties>& additionalUserProperties,
              const std::function<std::optional<StatsigServiceUser>()>& currentServiceUser);

private:
    using EventValue = std::optional<std::variant<double, std::string>>;
    void forward(const AnalyticsEvent& event, EventValue value,
                 const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                 const std::optional<AnalyticsProperties>& additionalUserProperties,
                 const std::optional<AnalyticsProperties>& properties);
};

} // namespace vtr
