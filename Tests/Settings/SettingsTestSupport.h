#pragma once

#include "Tests/Support/TemporaryDirectory.h"

#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Foundation/Defaults/UserDefaults.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace settingstests {

/// The program's recording back-end, set up before the settings log is made, and user defaults
/// under a private $XDG_CONFIG_HOME, set before the standard suite is made.
struct Environment {
    Environment() {
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        recorder = vtr::testhooks::programRecorder();
    }
    testsupport::TemporaryDirectory home;
    std::shared_ptr<vtr::testhooks::RecordingLogger> recorder;
};

inline Environment& environment() {
    static Environment shared;
    return shared;
}

/// The records on the settings log since the last clear: level and text.
inline std::vector<std::string> settingsRecords() {
    std::vector<std::string> texts;
    for (const auto& entry : environment().recorder->entriesOn("settings")) {
        std::string kind = entry.kind == vtr::testhooks::RecordedEntry::Kind::assertionFailure ? "assertion: "
                           : entry.level == vtr::LogLevel::error                               ? "error: "
                                                                                               : "other: ";
        texts.push_back(kind + entry.text + (entry.error ? " (with error)" : ""));
    }
    return texts;
}

/// A fresh suite for one test.
inline platform::UserDefaults freshSuite(const std::string& name) {
    environment();
    auto suite = *platform::UserDefaults::suite(name);
    for (const auto& [key, value] : suite.dictionaryRepresentation())
        suite.removeObjectForKey(key);
    environment().recorder->clear();
    return suite;
}

} // namespace settingstests
