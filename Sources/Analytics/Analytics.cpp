/*
 * Turns each analytics call into a closure over its arguments and passes it to one process-wide
 * queue, which runs it against the sinks or holds it until `configure` supplies them. Events and
 * messages must first pass the policy; the flag client's records skip that check. On delivery the
 * closure walks the sink list and calls the sinks of the matching kind. `DefaultAnalytics` sits in
 * front and fills in the options from its context provider. The queue and the policy have separate
 * locks, and the drop counter is an atomic beside them.
 */
#include "Analytics/Analytics.h"

#include "Analytics/Testing/AnalyticsTestHooks.h"
#include "CoreToolbelt/ActionQueue.h"
#include "CoreToolbelt/CollectionHelpers.h"
#include "CoreToolbelt/UnfairLock.h"
#include "VTRLogging/Isolated.h"

#include "Platform/Foundation/Locked.h"

#include <atomic>
#include <utility>

namespace vtr {
namespace {

using Sinks = Analytics::Sinks;

// Each queue made by `heldEvents` is given this address, so the count carries over when the queue
// is replaced, until it is reset.
std::atomic<std::uint64_t> droppedHeldEvents{0};

ActionQueue<Sinks> heldEvents() {
    return ActionQueue<Sinks>::bounded(Analytics::maximumHeldEvents, &droppedHeldEvents);
}

/// The process-wide state: made on first use and never released.
struct AnalyticsRegistries {
    platform::Locked<std::unique_ptr<const AnalyticsPolicy>> policy{
        std::make_unique<DefaultAnalyticsPolicy>()};
    OSAllocatedUnfairLock<ActionQueue<Sinks>> sinkQueue{heldEvents()};
};

AnalyticsRegistries& registries() {
    static auto* instance = new AnalyticsRegistries;
    return *instance;
}

bool trackingIsEnabled() {
    // The policy is dereferenced unchecked, so it must never be null. Only the answer leaves the
    // lock: a policy swapped in right afterwards does not stop the event being recorded.
    return registries().policy.withLock([](const auto& policy) { return policy->isTrackingEnabled(); });
}

/// Hands `deliver` every sink of kind `Sink`, in list order, at once or at `configure`. What a
/// sink throws stays with it, so the caller and the other sinks go on.
template <typename Sink, typename Deliver>
void enqueue(Deliver deliver, ActionRetention retention) {
    registries().sinkQueue.enqueueOrExecute(
        [deliver = std::move(deliver)](const Sinks& sinks) {
            // One closure serves several sinks, so `deliver` must not move from its captures, or
            // the second sink would get empty values. With sinks A (named events), B (both kinds)
            // and C (messages), a named event reaches A and B, a message B and C. A null sink
            // pointer fails the cast and is skipped.
            for (const auto& sink : sinks)
                if (auto* typed = dynamic_cast<Sink*>(sink.get()))
                    isolated([&] { deliver(*typed); });
        },
        retention);
}

/// A named event, delivered with one of the three shapes of `UnstructuredAnalyticsService`.
template <typename Call>
void recordEvent(Call call) {
    // Asked when the event is recorded, not when it is delivered: a refused event takes no place
    // in the queue, and one already held is still delivered if tracking is switched off later.
    if (!trackingIsEnabled())
        return;
    enqueue<UnstructuredAnalyticsService>(
        [call = std::move(call)](UnstructuredAnalyticsService& sink) {
            (void)Analytics::log();
            call(sink);
        },
        ActionRetention::droppable);
}

} // namespace

namespace Analytics {

void trackEvent(EventPointer event, AnalyticsTrackOptions options, SourceLocation site) {
    recordEvent([event = std::move(event), options = std::move(options),
                 site = std::move(site)](UnstructuredAnalyticsService& sink) {
        // User properties come before event properties. Both have the same type, so swapping them
        // would still compile.
        sink.track(*event, options.userIdentityOverride, options.additionalUserProperties, options.properties,
                   site);
    });
}

void trackEvent(EventPointer event, double value, AnalyticsTrackOptions options, SourceLocation site) {
    recordEvent([event = std::move(event), value, options = std::move(options),
                 site = std::move(site)](UnstructuredAnalyticsService& sink) {
        sink.track(*event, value, options.userIdentityOverride, options.additionalUserProperties,
                   options.properties, site);
    });
}

void trackEvent(EventPointer event, std::string value, AnalyticsTrackOptions options, SourceLocation site) {
    recordEvent([event = std::move(event), value = std::move(value), options = std::move(options),
                 site = std::move(site)](UnstructuredAnalyticsService& sink) {
        sink.track(*event, value, options.userIdentityOverride, options.additionalUserProperties,
                   options.properties, site);
    });
}

void trackMessage(MessagePointer message, AnalyticsMessageOptions options, SourceLocation site) {
    if (!trackingIsEnabled())
        return;
    enqueue<ProtobufAnalyticsService>(
        [message = std::move(message), options = std::move(options),
         site = std::move(site)](ProtobufAnalyticsService& sink) {
            (void)Analytics::log();
            sink.track(*message, options.userIdentityOverride, options.additionalUserProperties, site);
        },
        ActionRetention::droppable);
}

void setStatsigMetadata(std::optional<StatsigSDKMetadata> statsigSDKMetadata) {
    // An absent record is delivered too, as an empty optional.
    enqueue<ProtobufAnalyticsService>(
        [metadata = std::move(statsigSDKMetadata)](ProtobufAnalyticsService& sink) {
            sink.setStatsigMetadata(metadata);
        },
        ActionRetention::kept);
}

void setStatsigUser(StatsigUser user) {
    enqueue<ProtobufAnalyticsService>(
        [user = std::move(user)](ProtobufAnalyticsService& sink) { sink.setStatsigUser(user); },
        ActionRetention::kept);
}

// Held recordings reach the sinks during this call and nothing here calls `start`, so a sink that
// needs starting must be started beforehand.
void configure(Sinks sinks) {
    registries().sinkQueue.configure(std::move(sinks));
}

std::uint64_t droppedHeldEventCount() {
    return droppedHeldEvents.load(std::memory_order_relaxed);
}

std::size_t heldEventCount() {
    // The list is read only inside the lock; no list at all counts as 0, like an empty one.
    return registries().sinkQueue.withLock([](auto& queue) {
        auto* waiting = queue.waitingActions();
        return waiting ? waiting->size() : std::size_t{0};
    });
}

const Log& log() {
    static const auto* analytics = new Log("analytics");
    return *analytics;
}

} // namespace Analytics

// MARK: - DefaultAnalytics

std::optional<AnalyticsContext> DefaultAnalytics::context() const {
    return contextProvider ? contextProvider->analyticsContext() : std::nullopt;
}

AnalyticsTrackOptions DefaultAnalytics::completed(std::optional<AnalyticsProperties> properties) const {
    AnalyticsTrackOptions options;
    auto first = context();
    // With {a: 1, b: 1} from the context and {b: 2} from the call, the result is {a: 1, b: 2}.
    // Without context properties the call's own are used, possibly none. Each `context()` call
    // returns a fresh value, so moving out of it leaves the provider untouched.
    if (first && first->additionalProperties)
        options.properties = properties ? merging(std::move(*first->additionalProperties), *properties,
                                                  DictionaryMergeBehavior::new_)
                                        : std::move(first->additionalProperties);
    else
        options.properties = std::move(properties);
    if (auto second = context())
        options.userIdentityOverride = std::move(second->userIdentityOverride);
    if (auto third = context())
        options.additionalUserProperties = std::move(third->additionalUserProperties);
    return options;
}

void DefaultAnalytics::track(Analytics::EventPointer event, std::optional<AnalyticsProperties> properties,
                             LogCallSite site) const {
    // The context is read here, on the caller's thread and before the policy is asked. A held
    // event thus reports the context of its recording, and the provider is called even when
    // tracking is off.
    Analytics::trackEvent(std::move(event), completed(std::move(properties)), std::move(site.location));
}

void DefaultAnalytics::track(Analytics::EventPointer event, std::string value,
                             std::optional<AnalyticsProperties> properties, LogCallSite site) const {
    Analytics::trackEvent(std::move(event), std::move(value), completed(std::move(properties)),
                          std::move(site.location));
}

void DefaultAnalytics::track(Analytics::EventPointer event, double value,
                             std::optional<AnalyticsProperties> properties, LogCallSite site) const {
    Analytics::trackEvent(std::move(event), value, completed(std::move(properties)),
                          std::move(site.location));
}

void DefaultAnalytics::track(Analytics::MessagePointer message, LogCallSite site) const {
    // The context's `additionalProperties` are left out, as message options have no field for
    // them.
    AnalyticsMessageOptions options;
    if (auto first = context())
        options.userIdentityOverride = std::move(first->userIdentityOverride);
    if (auto second = context())
        options.additionalUserProperties = std::move(second->additionalUserProperties);
    Analytics::trackMessage(std::move(message), std::move(options), std::move(site.location));
}

// MARK: - Test hooks

namespace testhooks {

void resetAnalyticsForTesting() {
    // A fresh queue lets the next `configure` count as the first again.
    registries().sinkQueue.updateValue(heldEvents());
    setAnalyticsPolicyForTesting(std::make_unique<DefaultAnalyticsPolicy>());
    droppedHeldEvents.store(0);
}

void setAnalyticsPolicyForTesting(std::unique_ptr<const AnalyticsPolicy> policy) {
    // Swapping under the lock that `trackingIsEnabled` takes keeps a policy alive while it is
    // being asked. The old one is destroyed under that lock, so its destructor must not record
    // events.
    registries().policy.withLock([&](auto& current) { current = std::move(policy); });
}

} // namespace testhooks
} // namespace vtr
