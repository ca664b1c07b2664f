#pragma once

#include "VTRLogging/Log.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace apiclienttests {

/// One recording back-end for the whole test program, set up before any process-wide log of the
/// module is made (those logs keep the back-ends they were made with).
inline const std::shared_ptr<vtr::testhooks::RecordingLogger>& recorder() {
    static const auto shared = [] {
        auto made = vtr::testhooks::RecordingLogger::make();
        vtr::testhooks::resetLoggingForTesting();
        vtr::Log::setUp({made}, {}, {});
        return made;
    }();
    return shared;
}

/// The texts recorded on `log` since the last clear, in order.
inline std::vector<std::string> textsOn(const std::string& log) {
    std::vector<std::string> texts;
    for (const auto& entry : recorder()->entries()) {
        if (entry.logName == log) {
            texts.push_back(entry.text);
        }
    }
    return texts;
}

inline std::size_t countOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

} // namespace apiclienttests
