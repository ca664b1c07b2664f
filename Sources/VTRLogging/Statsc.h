#pragma once

#include "VTRLogging/Log.h"
#include "VTRLogging/LogContext.h"
#include "VTRLogging/StatscTagValue.h"

#include "Platform/Coding/Tagged.h"
#include "Platform/Concurrency/Executor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr {

class StatscServiceProtocol;

/// The metrics client of one named log. Modules reach it through `Log::count`, `Log::hist` and
/// `Log::measure`; it hands each metric to every registered metric service in the background, so
/// the caller never waits and never sees a failure.
///
/// Services are registered once with `setUp`. Metrics emitted before that wait in the service
/// registry and are delivered in order at set-up; at most `maximumHeldMetrics` wait, beyond that
/// the oldest is dropped and counted (`droppedHeldMetricCount`), so a process that never sets
/// metrics up stays bounded. A waiting metric is a queued action, not a suspended task.
///
/// Deliveries run one after another on the client's own serial queue, each calling the services
/// in list order.
class Statsc {
public:
    using TagValue = statsc::TagValue;
    using AnyAPITagValue = statsc::AnyAPITagValue;
    using TagDictionary = StatscTagDictionary;
    /// The name every metric of a client is given to the services under.
    using Namespace = platform::coding::Tagged<Statsc, std::string>;
    using Services = std::vector<std::shared_ptr<StatscServiceProtocol>>;
    /// One metric, as a call on one service.
    using ServiceCall = std::function<platform::Awaitable<void>(StatscServiceProtocol&)>;

    static constexpr std::size_t maximumHeldMetrics = 1000;

    /// `namespace` in the metric services' terms (a keyword here): the log's name.
    Namespace namespace_;
    /// The log that made the client; misuse of its metric calls is reported there.
    Log log;

    /// The client of `log`, made once per log name: later calls return the first client, whose
    /// `log` is the log value that made it.
    static Statsc shared(const Log& log);

    /// Reports a blank log name ("Statsc name can't be empty") and the reserved name "internal"
    /// on `Log::statsc()`; neither stops construction.
    explicit Statsc(Log log);

    /// When the policy allows, delivers `call` to every service in the background (after set-up)
    /// or queues it for set-up. Returns at once.
    static void emit(ServiceCall call);

    /// Returns once `call` has run on every registered service (after set-up, when it waits).
    static platform::Awaitable<void> performOnStatscServices(ServiceCall call);

    /// Sets each service up with the global tags (empty entries removed), in order, then installs
    /// them and delivers the metrics that waited. A later set-up sets its own services up but
    /// keeps the first list. With the policy off nothing is called or installed.
    static platform::Awaitable<void> setUp(Services services, TagDictionary globalTags);

    /// Metrics dropped, process-wide, because too many waited for set-up.
    static std::uint64_t droppedHeldMetricCount();
    /// Metrics waiting for set-up.
    static std::size_t heldMetricCount();
};

/// `tags` with `prefix` and one "." before every key that does not already start with them (an
/// empty dictionary comes back as it is). A blank prefix is reported as "Key prefix must not be
/// empty" and gives the joined prefix "."; values, empty entries included, are unchanged. When a
/// key and its prefixed form are both present, the value under the prefixed key wins.
StatscTagDictionary addingKeyPrefix(const StatscTagDictionary& tags, std::string_view prefix);

/// Whether metrics are sent at all, process-wide. Asked under its lock: it must not call back
/// into the metrics client.
class StatscPolicy {
public:
    virtual ~StatscPolicy() = default;
    virtual bool isEnabled() const = 0;
};

class DefaultStatscPolicy final : public StatscPolicy {
public:
    bool isEnabled() const override { return true; }
};

/// A metric sink. Requirements cannot fail; they run on the metrics client's queue, one metric at
/// a time.
class StatscServiceProtocol {
public:
    virtual ~StatscServiceProtocol() = default;

    /// `globalTags` hold no empty entries.
    virtual platform::Awaitable<void> setUp(Statsc::TagDictionary globalTags) = 0;

    virtual platform::Awaitable<void> count(Statsc::Namespace nameSpace, std::string metric,
                                            Statsc::TagDictionary tags, std::int64_t count,
                                            std::optional<LogUserIdentity> userIdentityOverride,
                                            std::optional<Statsc::TagDictionary> additionalGlobalTags,
                                            std::string file, std::uint64_t line, std::string function) = 0;

    virtual platform::Awaitable<void> hist(Statsc::Namespace nameSpace, std::string metric,
                                           Statsc::TagDictionary tags, double value,
                                           std::optional<LogUserIdentity> userIdentityOverride,
                                           std::optional<Statsc::TagDictionary> additionalGlobalTags,
                                           std::string file, std::uint64_t line, std::string function) = 0;

    /// `count` without identity or global tags.
    platform::Awaitable<void> count(Statsc::Namespace nameSpace, std::string metric,
                                    Statsc::TagDictionary tags, std::int64_t value, std::string file,
                                    std::uint64_t line, std::string function) {
        return count(std::move(nameSpace), std::move(metric), std::move(tags), value, std::nullopt,
                     std::nullopt, std::move(file), line, std::move(function));
    }
    /// `hist` without identity or global tags.
    platform::Awaitable<void> hist(Statsc::Namespace nameSpace, std::string metric,
                                   Statsc::TagDictionary tags, double value, std::string file,
                                   std::uint64_t line, std::string function) {
        return hist(std::move(nameSpace), std::move(metric), std::move(tags), value, std::nullopt,
                    std::nullopt, std::move(file), line, std::move(function));
    }
};

} // namespace vtr
