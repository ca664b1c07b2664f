#pragma once

#include "APICore/APICoding.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include <memory>
#include <vector>

namespace apicoretests {

/// One recording back-end for the test program, set up before `apiLog()` is first made.
inline const std::shared_ptr<vtr::testhooks::RecordingLogger>& recorder() {
    static const auto shared = [] {
        auto made = vtr::testhooks::RecordingLogger::make();
        vtr::testhooks::resetLoggingForTesting();
        vtr::Log::setUp({made}, {}, {});
        return made;
    }();
    return shared;
}

/// The records on "api" since the last clear.
inline std::vector<vtr::testhooks::RecordedEntry> apiRecords() {
    std::vector<vtr::testhooks::RecordedEntry> found;
    for (auto& entry : recorder()->entries()) {
        if (entry.logName == "api")
            found.push_back(std::move(entry));
    }
    return found;
}

} // namespace apicoretests
