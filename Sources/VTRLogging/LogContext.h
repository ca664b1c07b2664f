#pragma once

#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/StatscTagValue.h"

#include <map>
#include <optional>
#include <string>

namespace vtr {

/// Metric tags: tag name to an optional tag value (an entry may be empty). The metrics client
/// gives each value its API form.
using StatscTagDictionary = std::map<std::string, std::optional<statsc::TagValue>>;

/// What a log's context adds to, or changes about, each of its records.
struct LogContext {
    /// Identity used when a record gives none.
    std::optional<LogUserIdentity> userIdentityOverride;
    /// User attributes added to every record.
    std::optional<Attributes> additionalUserAttributes;
    /// Attributes added to every record; never namespaced.
    std::optional<Attributes> additionalAttributes;
    /// Global metric tags added to every metric.
    StatscTagDictionary statscLowCardinalityUserInfo;
    /// Records of logs using this context are dropped.
    bool isDisabled = false;
};

/// The source of a log's context, asked afresh for every record (nothing is cached, so a changed
/// answer takes effect on the next record). Must be safe to ask from any thread.
class LogContextProviding {
public:
    virtual ~LogContextProviding() = default;
    virtual std::optional<LogContext> logContext() const = 0;
};

/// A provider that answers with the context it was made with.
class DefaultLogContextProvider final : public LogContextProviding {
public:
    explicit DefaultLogContextProvider(std::optional<LogContext> logContext)
        : logContext_(std::move(logContext)) {}
    std::optional<LogContext> logContext() const override { return logContext_; }

private:
    std::optional<LogContext> logContext_;
};

/// Whether records are written at all, process-wide.
class LoggerPolicy {
public:
    virtual ~LoggerPolicy() = default;
    virtual bool shouldLog() const = 0;
};

class DefaultLoggerPolicy final : public LoggerPolicy {
public:
    bool shouldLog() const override { return true; }
};

} // namespace vtr
