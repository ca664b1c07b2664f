#pragma once

#include "VTRLogging/Attributes.h"
#include "VTRLogging/StaticString.h"
#include "VTRLogging/TraceEmitting.h"

#include "Platform/CrashReporting/CrashReportingClient.h"
#include "Platform/Foundation/Locked.h"

#include <memory>
#include <optional>
#include <string>

namespace vtr {

/// A span of the crash-reporting client handed out as a trace token; its operations hold the
/// span's own lock, so a child and its parent do not wait for each other.
class SentryTraceSpan final : public TraceToken {
public:
    explicit SentryTraceSpan(std::shared_ptr<platform::crashreporting::Span> span) : span_(std::move(span)) {}

    std::shared_ptr<TraceToken> startChild(const std::string& operation) override;
    /// An absent value leaves the span untouched.
    void setData(const std::optional<std::string>& value, const std::string& key) override;
    /// Finishes with "ok", "internal_error", "cancelled" or "aborted".
    void end(TraceSpanResult result) override;

    /// The span status of a result.
    static std::string status(TraceSpanResult result);

private:
    platform::Locked<std::shared_ptr<platform::crashreporting::Span>> span_;
};

/// Traces as transactions of the crash-reporting client: enabled while the tracing setting's
/// sample rate is above 0; traces begun with the same UUID share one trace identifier.
class SentryTraceEmitter final : public TraceEmitting {
public:
    explicit SentryTraceEmitter(StaticString name) : name_(name) {}

    static bool shouldEnable();
    static void setUpTracing(const Attributes&) {}

    StaticString name() const override { return name_; }
    /// A no-op token while the client is not started.
    std::shared_ptr<TraceToken> beginTrace(const std::optional<platform::UUID>& uuid, const std::string& name,
                                           const TraceOperationName& operation) override;

private:
    StaticString name_;
};

} // namespace vtr
