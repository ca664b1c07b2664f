/*
 * Opens transactions on the shared crash-reporting client and wraps them in tokens, through which
 * callers add children and data and finally report a result. `beginTrace` picks between a no-op
 * token, a transaction with an identifier of the client's choosing and one whose identifier is
 * derived from the caller's UUID. Each token guards its span with a lock of its own.
 */
#include "VTRSentry/SentryTraceEmitter.h"

#include "VTRLogging/TraceSpan.h"
#include "VTRSentry/SentryCrashReporter.h"

namespace vtr {

namespace crashreporting = platform::crashreporting;

std::string SentryTraceSpan::status(TraceSpanResult result) {
    switch (result) {
    case TraceSpanResult::completed:
        return "ok";
    case TraceSpanResult::errored:
        return "internal_error";
    case TraceSpanResult::cancelled:
        return "cancelled";
    case TraceSpanResult::abandoned:
        return "aborted";
    }
    // A result that matches no case counts as "ok".
    return "ok";
}

std::shared_ptr<TraceToken> SentryTraceSpan::startChild(const std::string& operation) {
    return std::make_shared<SentryTraceSpan>(
        span_.withLock([&](auto& span) { return span->startChild(operation); }));
}

void SentryTraceSpan::setData(const std::optional<std::string>& value, const std::string& key) {
    if (value)
        span_.withLock([&](auto& span) { span->setData(*value, key); });
}

void SentryTraceSpan::end(TraceSpanResult result) {
    span_.withLock([&](auto& span) { span->finish(status(result)); });
}

bool SentryTraceEmitter::shouldEnable() {
    return sentryTracingConfigurationKey().binding.get().value.sampleRate > 0;
}

std::shared_ptr<TraceToken> SentryTraceEmitter::beginTrace(const std::optional<platform::UUID>& uuid,
                                                           const std::string& name,
                                                           const TraceOperationName& operation) {
    auto& client = crashreporting::CrashReportingClient::shared();
    // Callers get a usable token even now, so they need no check of their own before using it.
    if (!client.isEnabled())
        return std::make_shared<NoOpSpanToken>();
    std::shared_ptr<crashreporting::Span> transaction;
    if (!uuid) {
        transaction = client.startTransaction(name, operation.rawValue);
    } else {
        std::string traceId;
        // The high half of each byte comes first, so 0x3f gives "3f". The UUID's 16 bytes become
        // 32 lower-case hex digits without dashes, and equal UUIDs give equal identifiers.
        for (const auto byte : uuid->bytes())
            for (const int nibble : {byte >> 4, byte & 15})
                traceId.push_back("0123456789abcdef"[nibble]);
        transaction = client.startTransaction(crashreporting::TransactionContext{
            name, operation.rawValue, traceId, std::nullopt, std::nullopt, std::nullopt});
    }
    transaction->setOrigin(std::string(name_.view()));
    return std::make_shared<SentryTraceSpan>(std::move(transaction));
}

} // namespace vtr
