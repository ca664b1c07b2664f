#pragma once

#include "CoreToolbelt/SourceLocation.h"
#include "VTRLogging/Attributes.h"
#include "VTRLogging/Autoclosure.h"
#include "VTRLogging/LogContext.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LogRecord.h"
#include "VTRLogging/LoggedError.h"
#include "VTRLogging/LoggerProtocol.h"
#include "VTRLogging/StaticString.h"
#include "VTRLogging/TraceEmitting.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {
class Duration;
}

namespace vtr {

/// Where a record was written: the caller's file, line and function (a column is not kept: no
/// record shows one). Defaulted arguments of this type capture the caller's location. Records
/// leave the process, so the file is kept as "Module/File.cpp" (`fileID`), never the build
/// machine's path, and a captured function as its plain name, not the compiler's whole signature;
/// a function text given by the caller stays as given.
struct LogCallSite {
    SourceLocation location;

    LogCallSite(std::source_location site = std::source_location::current()) : location(capturedAt(site)) {}
    LogCallSite(SourceLocation location)
        : location{fileID(location.file), location.line, std::move(location.function)} {}

private:
    /// The location of a captured site. Its file ID and plain function name are worked out once
    /// per site (the compiler's texts are static, so their addresses name them) and copied after.
    static SourceLocation capturedAt(const std::source_location& site);
};

class Log;
class CurrentInstantProvider;

/// The continuous clock as an instant provider; the default clock of `Log::measure`.
const CurrentInstantProvider& continuousInstants();

/// Returns `value` unchanged; when it is empty, first reports an assertion failure on `log`
/// (attributes not namespaced, identity and user attributes from the log's context).
template <typename T>
std::optional<T> assertNotNil(std::optional<T> value, Autoclosure<std::string> message, const Log& log,
                              std::optional<LoggedError> error = std::nullopt,
                              Autoclosure<std::optional<Attributes>> attributes = {},
                              LogCallSite site = std::source_location::current());

/// A named log. Every module writes through one. A record is checked against the drop rules
/// (log disabled at creation, process policy, context disabled), completed with the message
/// prefix, the user identity and the user and record attributes, and handed to each back-end
/// instance of the log, in order, on the calling thread.
///
/// Logs may be made and written before `Log::setUp`: their records wait, completed as they were
/// when written, and are delivered in order at set-up. At most `maximumHeldRecordsPerLog` records
/// wait per log; beyond that the oldest waiting record is dropped and counted
/// (`droppedHeldRecordCount`), so a process that never sets up logging stays bounded.
///
/// `Log` is a value; copies share the back-end instances, the trace emitters and the log-once
/// set. Every entry point may be called from any thread, and none reports failure or stops the
/// process: whatever a back-end throws is caught at that back-end's call.
class Log {
public:
    using Level = LogLevel;
    using UserIdentity = LogUserIdentity;

    /// The key of a logged-once message: the text as the caller gave it (without the prefix) and
    /// the call site.
    struct Message {
        std::string text;
        SourceLocation sourceLocation;
        friend bool operator==(const Message&, const Message&) = default;
    };

    /// The optional arguments of a record. The prefix and attributes may be given as functions,
    /// evaluated only when the record is kept.
    struct Options {
        std::optional<LoggedError> error;
        std::optional<UserIdentity> userIdentityOverride;
        std::optional<Attributes> additionalUserAttributes;
        /// Namespace for `attributes`' keys (see `namespaced`).
        Autoclosure<std::optional<std::string>> attributeKeyPrefix;
        Autoclosure<std::optional<Attributes>> attributes;
    };

    /// The optional arguments of `logOnce`: no identity or user attributes.
    struct OnceOptions {
        std::optional<LoggedError> error;
        Autoclosure<std::optional<std::string>> attributeKeyPrefix;
        Autoclosure<std::optional<Attributes>> attributes;
    };

    /// Ends a signpost interval.
    class SignpostToken {
    public:
        virtual ~SignpostToken() = default;
        virtual void endInterval() = 0;
    };
    class NoOpSignpostToken final : public SignpostToken {
    public:
        void endInterval() override {}
    };

    /// The optional arguments of the metric entry points (`count`, `hist`, `measure`).
    struct MetricOptions {
        /// Identity for the metric; the log's context identity when absent.
        std::optional<UserIdentity> userIdentityOverride;
        /// Global tags for this metric, merged over the context's `statscLowCardinalityUserInfo`.
        std::optional<StatscTagDictionary> additionalGlobalTags;
        /// Accepted; changes nothing that is sent. (No member initialiser: a default argument of
        /// the enclosing class cannot use one; `{}` makes it false.)
        bool logToConsole;
    };

    /// Records held per log before set-up; the registry holds as many process-wide reports (user
    /// information, feature-flag and experiment-layer evaluations).
    static constexpr std::size_t maximumHeldRecordsPerLog = 1000;
    static constexpr std::size_t maximumHeldReports = 1000;

    /// A log created with `isDisabled` has no back-ends and drops every record.
    explicit Log(StaticString name, std::optional<std::string> messagePrefix = std::nullopt,
                 std::shared_ptr<const LogContextProviding> contextProvider = nullptr,
                 bool isDisabled = false);

    StaticString name() const { return name_; }
    const std::string& messagePrefix() const { return messagePrefix_; }
    const std::shared_ptr<const LogContextProviding>& contextProvider() const { return contextProvider_; }
    bool isDisabledByInitializer() const { return isDisabledByInitializer_; }
    /// Fixed at creation: no trace-emitter types were registered at that moment.
    bool hasNoTracers() const { return hasNoTracers_; }
    /// How many log-once keys the log (and its copies) remembers; at most 100.
    std::size_t loggedOnceMessageCount() const;

    // The five level entry points.
    void info(std::string message, Options options = {},
              LogCallSite site = std::source_location::current()) const;
    void notice(std::string message, Options options = {},
                LogCallSite site = std::source_location::current()) const;
    void warn(std::string message, Options options = {},
              LogCallSite site = std::source_location::current()) const;
    void error(std::string message, Options options = {},
               LogCallSite site = std::source_location::current()) const;
    void critical(std::string message, Options options = {},
                  LogCallSite site = std::source_location::current()) const;

    /// A record at a level chosen at run time. At `debug` nothing happens, not even evaluating the
    /// message.
    void log(Level level, Autoclosure<std::string> message, Options options = {},
             LogCallSite site = std::source_location::current()) const;

    /// Writes a message once per text and call site. The log remembers up to 100 such keys; past
    /// that each new key evicts an arbitrary one, whose message is then written again when it
    /// recurs. The key is remembered even when nothing is written (level `debug`, disabled log).
    void logOnce(Level level, std::string message, OnceOptions options = {},
                 LogCallSite site = std::source_location::current()) const;

    /// Reports an assertion failure to the back-ends; the process goes on.
    /// `crashesWhenDebuggerNotAttached` is accepted and has no effect.
    void assertionFailure(std::string message, Options options = {},
                          bool crashesWhenDebuggerNotAttached = false,
                          LogCallSite site = std::source_location::current()) const;
    /// Reports an assertion failure when `condition` is false; when it is true no argument is
    /// evaluated.
    void assertThat(bool condition, Autoclosure<std::string> message, Options options = {},
                    LogCallSite site = std::source_location::current()) const;
    /// An ordinary record at level `error`, not an assertion report.
    void debugAssertionFailure(std::string message, Options options = {},
                               LogCallSite site = std::source_location::current()) const;

    /// Runs `operation` and returns its result (or lets its exception through). No signpost is
    /// emitted; the name and message are never evaluated.
    template <typename F>
    std::invoke_result_t<F&>
    trackSignpostInterval(Autoclosure<std::string> /*name*/,
                          Autoclosure<std::optional<std::string>> /*message*/, F&& operation,
                          LogCallSite /*site*/ = std::source_location::current()) const {
        return operation();
    }

    /// Registers the back-end types and trace-emitter types, keeping those whose `shouldEnable` is
    /// true and setting each kept type up with `attributes`; then delivers everything held so far.
    /// A later call sets its kept types up again but changes no registry.
    static void setUp(const std::vector<LoggerTypeRef>& loggers,
                      const std::vector<TraceEmitterTypeRef>& tracers, const Attributes& attributes);

    /// The process-wide user, handed to every registered back-end type (at set-up when made before;
    /// the bound on held reports never drops it).
    static void setUserInfo(std::optional<UserIdentity> userIdentity, Attributes attributes);

    /// Reports a feature-gate evaluation to every registered back-end type.
    static void setFeatureFlagEvaluated(FeatureFlagEvaluation evaluation);

    /// Reports an experiment-layer evaluation to every registered back-end type.
    static void setExperimentLayerValueEvaluated(ExperimentLayerValueEvaluation evaluation);

    // Metrics (VTRLogging/Statsc.h). They reach the metric services in the background through
    // this log's `Statsc`; a log's drop rules stop only the misuse reports, never the metric.

    /// Sends a counter. A count below 1 is reported as an assertion failure and sent all the same.
    /// With `addPrefix` the tag keys get `tagKeyPrefix` (see `addingKeyPrefix`).
    void count(std::string metric, std::int64_t count, std::string tagKeyPrefix,
               StatscTagDictionary tags = {}, MetricOptions options = {}, bool addPrefix = true,
               LogCallSite site = std::source_location::current()) const;

    /// Sends a histogram value with `tagKeyPrefix` on every tag key. A negative value (or NaN) is
    /// reported as an assertion failure and not sent.
    void hist(std::string metric, double value, std::string tagKeyPrefix, StatscTagDictionary tags = {},
              MetricOptions options = {}, LogCallSite site = std::source_location::current()) const;

    /// Awaits `operation` (a callable returning an Awaitable), times it on `clock` and sends the
    /// duration in whole milliseconds, at least 1, as a histogram whose tags `tags` computes from
    /// the outcome (a `Result`). Returns the operation's value or rethrows its error, after the
    /// histogram has been handed on. Defined in "VTRLogging/LogMeasure.h".
    template <typename Operation, typename Tags>
    auto measure(std::string metric, std::string tagKeyPrefix, Tags tags, Operation operation,
                 MetricOptions options = {}, const CurrentInstantProvider& clock = continuousInstants(),
                 LogCallSite site = std::source_location::current()) const;

    /// As `measure`, returning the exact duration and the outcome; never throws.
    template <typename Operation, typename Tags>
    auto measureResult(std::string metric, std::string tagKeyPrefix, Tags tags, Operation operation,
                       MetricOptions options = {}, const CurrentInstantProvider& clock = continuousInstants(),
                       LogCallSite site = std::source_location::current()) const;

    /// The log that carries the metrics client's own misuse reports ("statsc").
    static const Log& statsc();

    /// Records and reports dropped, process-wide, because too many waited for set-up.
    static std::uint64_t droppedHeldRecordCount();

private:
    template <typename T>
    friend std::optional<T> assertNotNil(std::optional<T>, Autoclosure<std::string>, const Log&,
                                         std::optional<LoggedError>, Autoclosure<std::optional<Attributes>>,
                                         LogCallSite);

    enum class Delivery { record, assertionFailure };
    struct State;

    /// The record path of the level entry points: drop rules, then the message and the namespaced
    /// attributes are evaluated, then delivery.
    void write(Level level, Autoclosure<std::string> message, Options& options,
               SourceLocation location) const;
    /// Drop rules: disabled at creation, process policy, context disabled.
    bool isDropped() const;
    static bool policyAllowsLogging();
    /// Completes a record (prefix, identity, user attributes, attributes merged into the
    /// context's) and hands it to the back-ends, or queues it until they exist.
    void deliver(Delivery delivery, LogRecord record) const;
    /// The steps of `measure` around the operation: this gets the client and resolves the identity
    /// and global tags; the function returned reports a negative duration and sends the histogram.
    std::function<void(const platform::Duration&, const std::function<StatscTagDictionary()>&)>
    beginMeasurement(std::string metric, std::string tagKeyPrefix, MetricOptions options,
                     LogCallSite site) const;
    /// Identity and global tags of a metric: the call's, else (merged with) the context's.
    std::pair<std::optional<UserIdentity>, std::optional<StatscTagDictionary>>
    resolvedMetricIdentityAndTags(MetricOptions& options) const;

    StaticString name_;
    std::shared_ptr<State> state_;
    std::string messagePrefix_;
    std::shared_ptr<const LogContextProviding> contextProvider_;
    bool isDisabledByInitializer_;
    bool hasNoTracers_;
};

template <typename T>
std::optional<T> assertNotNil(std::optional<T> value, Autoclosure<std::string> message, const Log& log,
                              std::optional<LoggedError> error,
                              Autoclosure<std::optional<Attributes>> attributes, LogCallSite site) {
    if (value)
        return value;
    auto text = message();
    auto evaluated = attributes();
    if (!log.isDropped())
        log.deliver(Log::Delivery::assertionFailure, LogRecord{.level = Log::Level::error,
                                                               .message = std::move(text),
                                                               .error = std::move(error),
                                                               .attributes = std::move(evaluated),
                                                               .sourceLocation = std::move(site.location)});
    return value;
}

} // namespace vtr
