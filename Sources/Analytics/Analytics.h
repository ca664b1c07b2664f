#pragma once

#include "Analytics/AnalyticsEvent.h"
#include "Analytics/AnalyticsService.h"
#include "Analytics/StatsigRecords.h"
#include "VTRLogging/Log.h"

#include <google/protobuf/message.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace vtr {

/// Whether analytics events are recorded at all, process-wide. Asked under its lock: it must not
/// call back into analytics.
class AnalyticsPolicy {
public:
    virtual ~AnalyticsPolicy() = default;
    virtual bool isTrackingEnabled() const = 0;
};

class DefaultAnalyticsPolicy final : public AnalyticsPolicy {
public:
    bool isTrackingEnabled() const override { return true; }
};

/// The optional arguments of a named event.
struct AnalyticsTrackOptions {
    std::optional<AnalyticsUserIdentity> userIdentityOverride;
    std::optional<AnalyticsProperties> additionalUserProperties;
    std::optional<AnalyticsProperties> properties;
};

/// The optional arguments of a schema message: no event properties.
struct AnalyticsMessageOptions {
    std::optional<AnalyticsUserIdentity> userIdentityOverride;
    std::optional<AnalyticsProperties> additionalUserProperties;
};

/// The front door of product analytics. Named events go to every sink that is an
/// `UnstructuredAnalyticsService`, schema messages and the flag client's records to every sink that
/// is a `ProtobufAnalyticsService`; a sink of neither kind is skipped.
///
/// Until the sink list is handed over with `configure`, recordings wait in call order and are
/// delivered at that call, on its thread; afterwards each is delivered at once on its caller's
/// thread. At most `maximumHeldEvents` events wait; beyond that the oldest is dropped and counted
/// (`droppedHeldEventCount`), so a process that never configures analytics stays bounded. The flag
/// client's records are state, not events: they always wait.
namespace Analytics {

constexpr std::size_t maximumHeldEvents = 1000;

using Sinks = std::vector<std::shared_ptr<AnalyticsService>>;
using EventPointer = std::shared_ptr<const AnalyticsEvent>;
using MessagePointer = std::shared_ptr<const google::protobuf::Message>;

// Type-erased forms of the entry points below.
void trackEvent(EventPointer event, AnalyticsTrackOptions options, SourceLocation site);
void trackEvent(EventPointer event, double value, AnalyticsTrackOptions options, SourceLocation site);
void trackEvent(EventPointer event, std::string value, AnalyticsTrackOptions options, SourceLocation site);
void trackMessage(MessagePointer message, AnalyticsMessageOptions options, SourceLocation site);

/// Records a named event (a copy of it is kept until it is delivered).
template <std::derived_from<AnalyticsEvent> Event>
void track(const Event& event, AnalyticsTrackOptions options = {},
           LogCallSite site = std::source_location::current()) {
    trackEvent(std::make_shared<const Event>(event), std::move(options), std::move(site.location));
}
template <std::derived_from<AnalyticsEvent> Event>
void track(const Event& event, double value, AnalyticsTrackOptions options = {},
           LogCallSite site = std::source_location::current()) {
    trackEvent(std::make_shared<const Event>(event), value, std::move(options), std::move(site.location));
}
template <std::derived_from<AnalyticsEvent> Event>
void track(const Event& event, std::string value, AnalyticsTrackOptions options = {},
           LogCallSite site = std::source_location::current()) {
    trackEvent(std::make_shared<const Event>(event), std::move(value), std::move(options),
               std::move(site.location));
}

/// Records a schema message.
template <std::derived_from<google::protobuf::Message> Message>
void track(const Message& message, AnalyticsMessageOptions options = {},
           LogCallSite site = std::source_location::current()) {
    trackMessage(std::make_shared<const Message>(message), std::move(options), std::move(site.location));
}

/// Hands the flag client's metadata record (possibly absent) to the schema-message sinks. Not
/// subject to the policy.
void setStatsigMetadata(std::optional<StatsigSDKMetadata> statsigSDKMetadata);
/// Hands the flag client's user record to the schema-message sinks. Not subject to the policy.
void setStatsigUser(StatsigUser user);

/// Hands over the sinks, in the order they are to be called, and delivers what waited. Only the
/// first call counts.
void configure(Sinks sinks);

/// Events dropped, process-wide, because too many waited for `configure`.
std::uint64_t droppedHeldEventCount();
/// Recordings waiting for `configure`.
std::size_t heldEventCount();

/// The module's log ("analytics"), made by the first event delivery.
const Log& log();

} // namespace Analytics

/// What a caller's context adds to its events.
struct AnalyticsContext {
    std::optional<AnalyticsUserIdentity> userIdentityOverride;
    std::optional<AnalyticsProperties> additionalUserProperties;
    std::optional<AnalyticsProperties> additionalProperties;
};

class AnalyticsContextProviding {
public:
    virtual ~AnalyticsContextProviding() = default;
    virtual std::optional<AnalyticsContext> analyticsContext() const = 0;
};

/// Analytics as an instance, for callers that hold a context provider.
class AnalyticsProtocol {
public:
    virtual ~AnalyticsProtocol() = default;
    virtual void track(Analytics::EventPointer event, std::optional<AnalyticsProperties> properties,
                       LogCallSite site = std::source_location::current()) const = 0;
    virtual void track(Analytics::EventPointer event, std::string value,
                       std::optional<AnalyticsProperties> properties,
                       LogCallSite site = std::source_location::current()) const = 0;
    virtual void track(Analytics::EventPointer event, double value,
                       std::optional<AnalyticsProperties> properties,
                       LogCallSite site = std::source_location::current()) const = 0;
    virtual void track(Analytics::MessagePointer message,
                       LogCallSite site = std::source_location::current()) const = 0;
};

/// Completes each call from its context provider (event properties: the context's with the call's
/// over them; identity and user properties: the context's), then records it through `Analytics`.
/// The provider is asked once per field.
class DefaultAnalytics final : public AnalyticsProtocol {
public:
    explicit DefaultAnalytics(std::shared_ptr<const AnalyticsContextProviding> contextProvider = nullptr)
        : contextProvider(std::move(contextProvider)) {}

    void track(Analytics::EventPointer event, std::optional<AnalyticsProperties> properties,
               LogCallSite site = std::source_location::current()) const override;
    void track(Analytics::EventPointer event, std::string value,
               std::optional<AnalyticsProperties> properties,
               LogCallSite site = std::source_location::current()) const override;
    void track(Analytics::EventPointer event, double value, std::optional<AnalyticsProperties> properties,
               LogCallSite site = std::source_location::current()) const override;
    void track(Analytics::MessagePointer message,
               LogCallSite site = std::source_location::current()) const override;

    std::shared_ptr<const AnalyticsContextProviding> contextProvider;

private:
    AnalyticsTrackOptions completed(std::optional<AnalyticsProperties> properties) const;
    std::optional<AnalyticsContext> context() const;
};

} // namespace vtr
