#pragma once

#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/Foundation/Files/FileManager.h"
#include "Platform/Foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vtr {

/// The folder of the maker's applications inside application support, by the main bundle's
/// identifier: "com.veltra.ferne.installer" for identifiers starting with it, "com.veltra.ferne"
/// for the other browser identifiers and for none, "com.veltra.chat" for everything else.
std::string applicationSupportFolderName(const std::optional<std::string>& bundleIdentifier);

/// `FileManager.convoraApplicationSupportURL`: that folder in the user's application-support
/// directory. Neither created nor checked.
platform::URL
convoraApplicationSupportURL(const platform::FileManager& files = platform::FileManager::defaultManager());

/// The prefix of the shared defaults suites: "com.veltra.chat", or in a unit-test host
/// "com.veltra.chat." and the process id, so that each test process has suites of its own.
std::string convoraSuitePrefix(bool isRunningForUnitTests, pid_t processIdentifier);

/// `UserDefaults.convoraSuiteUserDefaults(withName:)`: the suite "<prefix>.<name>" (prefix worked out
/// once per process); nullopt when the suite cannot be opened.
std::optional<platform::UserDefaults> convoraSuiteUserDefaults(std::string_view name);

} // namespace vtr
