#pragma once

#include "CoreToolbelt/SourceLocation.h"
#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LogRecord.h"
#include "VTRLogging/StaticString.h"

#include <concepts>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

/// A back-end instance: turns the records of one log into output somewhere. One instance per log
/// and back-end type; the requirements of the type itself are `LoggerType`'s. No requirement
/// reports failure to the logging layer, and whatever one throws is caught there: a back-end that
/// does not act on a record affects no other.
class LoggerProtocol {
public:
    virtual ~LoggerProtocol() = default;

    /// The name the instance was made with.
    virtual StaticString name() const = 0;

    /// One record.
    virtual void log(const LogRecord& record) = 0;

    /// An assertion failure; the record's level is `error`.
    virtual void reportAssertionFailure(const LogRecord& record) = 0;
};

/// The static requirements of a back-end type, as one descriptor object per type (registered with
/// `Log::setUp`): making an instance for a log, the enable test, the one-time set-up, the
/// process-wide user, global attributes and the evaluation reports.
class LoggerType {
public:
    virtual ~LoggerType() = default;

    virtual std::shared_ptr<LoggerProtocol> make(StaticString name) const = 0;
    virtual bool shouldEnable() const = 0;
    virtual void setUpLogging(const Attributes& attributes) const = 0;
    virtual void setUser(const std::optional<LogUserIdentity>& userIdentity,
                         const Attributes& attributes) const = 0;
    virtual void updateGlobalAttributes(const Attributes& attributes) const = 0;
    virtual void setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation) const = 0;
    virtual void setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation) const = 0;
};

using LoggerTypeRef = std::shared_ptr<const LoggerType>;

/// Type requirements that do nothing, for a back-end class to inherit publicly: the class declares
/// only the requirements it acts on, and a static member of its own hides the one here.
/// `shouldEnable` has no default; whether a back-end joins `Log::setUp` is for each to say.
struct LoggerTypeDefaults {
    static void setUpLogging(const Attributes&) {}
    static void setUser(const std::optional<LogUserIdentity>&, const Attributes&) {}
    static void updateGlobalAttributes(const Attributes&) {}
    static void setFeatureFlagEvaluated(const FeatureFlagEvaluation&) {}
    static void setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation&) {}
};

/// A back-end class that spells its type's requirements as static members.
template <typename T>
concept LoggerConforming = std::derived_from<T, LoggerProtocol> && std::constructible_from<T, StaticString> &&
    requires(const Attributes& attributes, const std::optional<LogUserIdentity>& identity,
             const FeatureFlagEvaluation& flag, const ExperimentLayerValueEvaluation& layerValue) {
    { T::shouldEnable() } -> std::convertible_to<bool>;
    T::setUpLogging(attributes);
    T::setUser(identity, attributes);
    T::updateGlobalAttributes(attributes);
    T::setFeatureFlagEvaluated(flag);
    T::setExperimentLayerValueEvaluated(layerValue);
};

/// The descriptor of a `LoggerConforming` class: forwards each requirement to the class's static member.
template <LoggerConforming T>
class StaticLoggerType final : public LoggerType {
public:
    std::shared_ptr<LoggerProtocol> make(StaticString name) const override {
        return std::make_shared<T>(name);
    }
    bool shouldEnable() const override { return T::shouldEnable(); }
    void setUpLogging(const Attributes& attributes) const override { T::setUpLogging(attributes); }
    void setUser(const std::optional<LogUserIdentity>& identity,
                 const Attributes& attributes) const override {
        T::setUser(identity, attributes);
    }
    void updateGlobalAttributes(const Attributes& attributes) const override {
        T::updateGlobalAttributes(attributes);
    }
    void setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation) const override {
        T::setFeatureFlagEvaluated(evaluation);
    }
    void setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation) const override {
        T::setExperimentLayerValueEvaluated(evaluation);
    }
};

/// The one descriptor of back-end class `T`: `Log::setUp({loggerType<OSLogger>(), ...}, {}, {})`.
template <LoggerConforming T>
LoggerTypeRef loggerType() {
    static const LoggerTypeRef descriptor = std::make_shared<StaticLoggerType<T>>();
    return descriptor;
}

} // namespace vtr
