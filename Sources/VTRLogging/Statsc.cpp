/*
 * Carries metrics from the calls on Log to the registered metric services. An entry point finds
 * the cached client for its log, settles identity and tags, and packs the metric into a call that
 * can be run on one service after another. emit passes that call to the service registry, which
 * holds it until setUp installs the services; after that, deliver runs it as a task on a serial
 * queue. The client cache, policy, registry and queue are process-wide, so clients of different
 * logs share one delivery order.
 */
#include "VTRLogging/Statsc.h"

#include "CoreToolbelt/ActionQueue.h"
#include "CoreToolbelt/CollectionHelpers.h"
#include "CoreToolbelt/Milliseconds.h"
#include "CoreToolbelt/StringHelpers.h"
#include "CoreToolbelt/TaskHelpers.h"
#include "CoreToolbelt/UnfairLock.h"
#include "VTRLogging/Testing/StatscTestHooks.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Suspension.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/Locked.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

namespace vtr {
namespace {

using Services = Statsc::Services;

// Kept outside the registry because each queue made by heldMetrics is given this address: the
// count carries on when a queue is replaced, until the test reset clears it.
std::atomic<std::uint64_t> droppedHeldMetrics{0};

ActionQueue<Services> heldMetrics() {
    return ActionQueue<Services>::bounded(Statsc::maximumHeldMetrics, &droppedHeldMetrics);
}

/// The process-wide state of the metrics client: made on first use and never released.
struct StatscRegistries {
    platform::Locked<std::unordered_map<std::string, Statsc>> statscCache;
    /// Asked with the lock held.
    platform::Locked<std::unique_ptr<const StatscPolicy>> statscPolicy{
        std::make_unique<DefaultStatscPolicy>()};
    OSAllocatedUnfairLock<ActionQueue<Services>> statscServiceRegistry{heldMetrics()};
    /// Where deliveries run: one at a time, in the order the metrics were handed on.
    platform::SerialQueue deliveryQueue{"com.veltra.statsc"};
};

StatscRegistries& registries() {
    // Never deleted, so a metric emitted from a static destructor still finds its locks and queue
    // alive.
    static auto* instance = new StatscRegistries;
    return *instance;
}

bool policyIsEnabled() {
    return registries().statscPolicy.withLock([](const auto& policy) { return policy->isEnabled(); });
}

/// Calls `call` on each service in order, awaiting each, on the delivery queue. What a service
/// throws stays with it, so the other services and whoever awaits the delivery go on (as
/// `isolated` does for calls that are not awaited).
platform::Task<void> deliver(std::shared_ptr<const Statsc::ServiceCall> call, Services services) {
    // The closure owns the call and its own copy of the service list, so the task does not depend
    // on the action that started it.
    return platform::Task<void>::spawn(
        registries().deliveryQueue,
        [call = std::move(call), services = std::move(services)]() -> platform::Awaitable<void> {
            for (const auto& service : services) {
                try {
                    // Making the call and awaiting it both sit inside the try, so a service that
                    // throws before returning an awaitable is contained as well.
                    co_await (*call)(*service);
                } catch (...) {
                }
            }
        });
}

/// The file and function the client's own reports carry.
constexpr const char* statscFile = "VTRLogging/Statsc";

void reportMisuse(std::string message, const char* function,
                  std::source_location site = std::source_location::current()) {
    // The default argument is evaluated where reportMisuse is called, so the report carries the
    // line of the failed check, together with the fixed file name and the function text passed in.
    Log::statsc().assertionFailure(std::move(message), {}, false,
                                   LogCallSite(SourceLocation{statscFile, site.line(), function}));
}

} // namespace

// MARK: - Client

Statsc::Statsc(Log log) : namespace_(std::string(log.name().view())), log(std::move(log)) {
    // namespace_ is declared before log, so the name is read before the parameter is moved from.
    // Swapping the two members would read a moved-from log.
    const auto& name = namespace_.rawValue;
    if (isBlank(name))
        reportMisuse("Statsc name can't be empty", "init(log:)");
    if (name == "internal")
        reportMisuse("Namespace 'internal' is reserved for internal use", "init(log:)");
}

Statsc Statsc::shared(const Log& log) {
    std::string key(log.name().view());
    auto& cache = registries().statscCache;
    auto cached = cache.withLock([&](const auto& clients) -> std::optional<Statsc> {
        // The client is copied out while the lock is held, so the caller never refers into the
        // map.
        if (auto found = clients.find(key); found != clients.end())
            return found->second;
        return std::nullopt;
    });
    if (cached)
        return std::move(*cached);
    // Made outside the lock, so that its reports run unlocked; when a concurrent maker stored its
    // client first, that one is kept and returned.
    Statsc client(log);
    // try_emplace leaves an existing entry alone. If two threads both miss "net", both build a
    // client, the second insertion finds the first one's entry, and both return copies of that
    // entry.
    return cache.withLock(
        [&](auto& clients) { return clients.try_emplace(std::move(key), std::move(client)).first->second; });
}

void Statsc::emit(ServiceCall call) {
    // The policy is asked once, when the metric is emitted. One already waiting is not checked
    // again at delivery.
    if (!policyIsEnabled())
        return;
    registries().statscServiceRegistry.enqueueOrExecute(
        [call = std::make_shared<const ServiceCall>(std::move(call))](const Services& services) {
            deliver(call, services);
        });
}

platform::Awaitable<void> Statsc::performOnStatscServices(ServiceCall call) {
    // Unlike emit, this path does not ask the policy. The action holds the call and the waiter,
    // and the caller stays suspended until the action has run and its delivery has finished.
    auto park =
        [call = std::make_shared<const ServiceCall>(std::move(call))](const platform::Resumption& waiter) {
            // Kept: a caller awaits it, so the bound never drops it.
            registries().statscServiceRegistry.enqueueOrExecute(
                [call, waiter](const Services& services) {
                    auto delivery = deliver(call, services);
                    // A second task waits for the delivery and then wakes the caller. Since
                    // deliver swallows what services throw, a failing service does not keep resume
                    // from being reached.
                    platform::Task<void>::spawn(registries().deliveryQueue,
                                                [delivery, waiter]() -> platform::Awaitable<void> {
                                                    co_await delivery.value();
                                                    waiter.resume();
                                                });
                },
                ActionRetention::kept);
        };
    co_await platform::suspend(std::move(park), nullptr);
}

platform::Awaitable<void> Statsc::setUp(Services services, TagDictionary globalTags) {
    (void)Log::statsc();
    std::erase_if(globalTags, [](const auto& entry) { return !entry.second.has_value(); });
    if (!policyIsEnabled())
        co_return;
    for (const auto& service : services) {
        try {
            co_await service->setUp(globalTags);
        } catch (...) {
        }
    }
    // Installed only after the loop, so waiting metrics cannot reach a service before its own
    // setUp has finished. A service whose setUp threw stays in the list and still receives
    // metrics.
    registries().statscServiceRegistry.configure(std::move(services));
}

std::uint64_t Statsc::droppedHeldMetricCount() {
    return droppedHeldMetrics.load(std::memory_order_relaxed);
}

std::size_t Statsc::heldMetricCount() {
    return registries().statscServiceRegistry.withLock([](auto& queue) {
        // A null result means the registry has no waiting list, which counts as zero.
        auto* waiting = queue.waitingActions();
        return waiting ? waiting->size() : std::size_t{0};
    });
}

StatscTagDictionary addingKeyPrefix(const StatscTagDictionary& tags, std::string_view prefix) {
    // Checked before the empty-dictionary return, so a blank prefix is reported even when there
    // are no tags.
    if (isBlank(prefix))
        reportMisuse("Key prefix must not be empty", "addingKeyPrefix(_:)");
    if (tags.empty())
        return tags;
    std::string joined(prefix);
    // "api" and "api." both become "api.", so callers may pass either form.
    if (joined.empty() || joined.back() != '.')
        joined += '.';
    StatscTagDictionary prefixed;
    for (const auto& [key, value] : tags) {
        // The two insertions differ so that the result does not depend on iteration order. With
        // prefix "api", {"code": 1, "api.code": 2} gives "api.code" = 2 either way:
        // insert_or_assign replaces an earlier 1, and emplace leaves an earlier 2 in place.
        if (key.starts_with(joined))
            prefixed.insert_or_assign(key, value);
        else
            prefixed.emplace(joined + key, value); // a key given already prefixed wins
    }
    return prefixed;
}

// MARK: - Entry points on Log

const Log& Log::statsc() {
    // Never deleted, so misuse can still be reported while static objects are being destroyed.
    static const auto* log = new Log("statsc");
    return *log;
}

const CurrentInstantProvider& continuousInstants() {
    static const DefaultCurrentInstantProvider provider;
    return provider;
}

std::pair<std::optional<Log::UserIdentity>, std::optional<StatscTagDictionary>>
Log::resolvedMetricIdentityAndTags(MetricOptions& options) const {
    auto context = contextProvider_ ? contextProvider_->logContext() : std::nullopt;
    auto identity = std::move(options.userIdentityOverride);
    // The context only fills a gap: an identity given in the options takes precedence.
    if (!identity && context)
        identity = std::move(context->userIdentityOverride);
    // Without a context the caller's global tags pass through as given, possibly absent; with one
    // they are merged into the context's tags.
    if (!context)
        return {std::move(identity), std::move(options.additionalGlobalTags)};
    auto globalTags = std::move(context->statscLowCardinalityUserInfo);
    if (options.additionalGlobalTags)
        globalTags =
            merging(std::move(globalTags), *options.additionalGlobalTags, DictionaryMergeBehavior::new_);
    return {std::move(identity), std::move(globalTags)};
}

void Log::count(std::string metric, std::int64_t count, std::string tagKeyPrefix, StatscTagDictionary tags,
                MetricOptions options, bool addPrefix, LogCallSite site) const {
    auto client = Statsc::shared(*this);
    auto [identity, globalTags] = resolvedMetricIdentityAndTags(options);
    // The report does not end the call: a count of 0 is reported and still emitted as 0, whereas
    // hist returns after its report.
    if (count < 1)
        client.log.assertionFailure("Count must be greater than 0: " + std::to_string(count),
                                    {.userIdentityOverride = identity}, false, site);
    if (addPrefix)
        tags = addingKeyPrefix(tags, tagKeyPrefix);
    // The closure may run long after this function returns, so it owns all its data.
    // client.namespace_ is moved out only here, after the last use of client.
    Statsc::emit([nameSpace = std::move(client.namespace_), metric = std::move(metric),
                  tags = std::move(tags), count, identity = std::move(identity),
                  globalTags = std::move(globalTags),
                  location = std::move(site.location)](StatscServiceProtocol& service) {
        // Captures are const in a lambda that is not mutable, so these arguments are copies and
        // the same call can run again for the next service.
        return service.count(nameSpace, metric, tags, count, identity, globalTags, location.file,
                             location.line, location.function);
    });
}

void Log::hist(std::string metric, double value, std::string tagKeyPrefix, StatscTagDictionary tags,
               MetricOptions options, LogCallSite site) const {
    auto client = Statsc::shared(*this);
    auto [identity, globalTags] = resolvedMetricIdentityAndTags(options);
    // Negated so that NaN, for which every comparison is false, is rejected along with negative
    // values; "value < 0" would let it through.
    if (!(value >= 0)) {
        client.log.assertionFailure("Histogram value must be greater than or equal to 0: " +
                                        platform::describeDouble(value),
                                    {.userIdentityOverride = identity}, false, site);
        return;
    }
    // The prefix is applied while the closure is built, so a blank one is reported during the
    // caller's own call, even if the policy then stops the metric.
    Statsc::emit([nameSpace = std::move(client.namespace_), metric = std::move(metric),
                  tags = addingKeyPrefix(tags, tagKeyPrefix), value, identity = std::move(identity),
                  globalTags = std::move(globalTags),
                  location = std::move(site.location)](StatscServiceProtocol& service) {
        return service.hist(nameSpace, metric, tags, value, identity, globalTags, location.file,
                            location.line, location.function);
    });
}

std::function<void(const platform::Duration&, const std::function<StatscTagDictionary()>&)>
Log::beginMeasurement(std::string metric, std::string tagKeyPrefix, MetricOptions options,
                      LogCallSite site) const {
    auto client = Statsc::shared(*this);
    // Identity and global tags are settled when the measurement begins. If the context's user
    // changes before the returned function is called, the metric still carries the earlier one.
    auto [identity, globalTags] = resolvedMetricIdentityAndTags(options);
    return [client = std::move(client), metric = std::move(metric), tagKeyPrefix = std::move(tagKeyPrefix),
            identity = std::move(identity), globalTags = std::move(globalTags), site = std::move(site)](
               const platform::Duration& duration, const std::function<StatscTagDictionary()>& outcomeTags) {
        if (duration < platform::Duration::zero())
            client.log.assertionFailure("Negative latency, this is likely a programmer error",
                                        {.userIdentityOverride = identity}, false, site);
        // The outcome tags are asked for only now, when the result of the measured work is known.
        auto tags = addingKeyPrefix(outcomeTags(), tagKeyPrefix);
        // Whole milliseconds, at least one: a sub-millisecond or negative duration records 1.
        auto value = std::max(1.0, static_cast<double>(milliseconds(duration).value));
        // Apart from the fresh tags, the captures are copied rather than moved, so the returned
        // function can be called more than once.
        Statsc::emit([nameSpace = client.namespace_, metric, tags = std::move(tags), value, identity,
                      globalTags, location = site.location](StatscServiceProtocol& service) {
            return service.hist(nameSpace, metric, tags, value, identity, globalTags, location.file,
                                location.line, location.function);
        });
    };
}

// MARK: - Test hooks

namespace testhooks {

void resetStatscForTesting() {
    auto& registry = registries();
    // A fresh queue replaces both installed services and waiting metrics, so the next test starts
    // as if setUp had not run. The drop counter is cleared last, after the old queue is gone.
    registry.statscServiceRegistry.updateValue(heldMetrics());
    registry.statscCache.withLock([](auto& clients) { clients.clear(); });
    registry.statscPolicy.withLock([](auto& policy) { policy = std::make_unique<DefaultStatscPolicy>(); });
    droppedHeldMetrics.store(0);
}

void setStatscPolicyForTesting(std::unique_ptr<const StatscPolicy> policy) {
    // The old policy is destroyed under the lock that policyIsEnabled takes, so no isEnabled call
    // made there can still be using it.
    registries().statscPolicy.withLock([&](auto& current) { current = std::move(policy); });
}

} // namespace testhooks
} // namespace vtr
