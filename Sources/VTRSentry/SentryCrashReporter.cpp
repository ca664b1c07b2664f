#include "VTRSentry/SentryCrashReporter.h"

#include "VTRDiagnosticsRecord/DiagnosticsRecord.h"
#include "VTRSentry/SentryClient.h"

namespace vtr {

void SentryCrashReporter::setUp(HandleLastCrash handleLastCrash) {
    SentryClient::shared().start();
    if (handleLastCrash)
        handleLastCrash(std::nullopt);
}

void SentryCrashReporter::report(const std::exception_ptr& exception) {
    if (!exception)
        return;
    LoggedError error(exception);
    DiagnosticsRecord record{
        .logger = "exception", .level = LogLevel::critical, .message = error.description(), .error = error};
    SentryClient::shared().capture(record.json());
}

} // namespace vtr
