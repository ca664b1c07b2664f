#pragma once

// One recording back-end for a test program: logging is set up with it once, and each test reads
// the records and evaluation reports it got since it cleared them.

#include "VTRLogging/Log.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include <memory>
#include <string>
#include <vector>

namespace flagtests {

inline const std::shared_ptr<vtr::testhooks::RecordingLogger>& recorder() {
    static const auto shared = [] {
        auto made = vtr::testhooks::RecordingLogger::make();
        vtr::testhooks::resetLoggingForTesting();
        vtr::Log::setUp({made}, {}, {});
        return made;
    }();
    return shared;
}

/// Records of `logName` whose text starts with `prefix`.
inline std::vector<vtr::testhooks::RecordedEntry> records(const std::string& logName,
                                                          const std::string& prefix = "") {
    std::vector<vtr::testhooks::RecordedEntry> found;
    for (const auto& entry : recorder()->entries()) {
        if (entry.logName == logName && entry.text.starts_with(prefix))
            found.push_back(entry);
    }
    return found;
}

/// The details of the evaluation reports of one kind ("setFeatureFlagEvaluated", ...).
inline std::vector<std::string> reports(const std::string& requirement) {
    std::vector<std::string> found;
    for (const auto& call : recorder()->typeCalls()) {
        if (call.requirement == requirement)
            found.push_back(call.detail);
    }
    return found;
}

} // namespace flagtests
