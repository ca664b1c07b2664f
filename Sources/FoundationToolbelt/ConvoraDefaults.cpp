/*
 * Works out where the process keeps its files and shared defaults: the main bundle's identifier
 * picks the folder, and the unit-test flag decides whether suite names carry the process id.
 */
#include "FoundationToolbelt/ConvoraDefaults.h"

#include "BuildInfo/BuildInfo.h"

#include "Platform/Foundation/Bundle.h"

#include <unistd.h>

namespace vtr {

std::string applicationSupportFolderName(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier)
        return "com.veltra.ferne";
    // Must precede the shorter test, which matches installer identifiers too and would send them
    // to the browser's folder.
    if (bundleIdentifier->starts_with("com.veltra.ferne.installer"))
        return "com.veltra.ferne.installer";
    if (bundleIdentifier->starts_with("com.veltra.ferne"))
        return "com.veltra.ferne";
    return "com.veltra.chat";
}

platform::URL convoraApplicationSupportURL(const platform::FileManager& files) {
    return files.applicationSupportDirectory().appendingPathComponent(
        applicationSupportFolderName(platform::Bundle::main().bundleIdentifier()), true);
}

std::string convoraSuitePrefix(bool isRunningForUnitTests, pid_t processIdentifier) {
    if (isRunningForUnitTests)
        return "com.veltra.chat." + std::to_string(processIdentifier);
    return "com.veltra.chat";
}

std::optional<platform::UserDefaults> convoraSuiteUserDefaults(std::string_view name) {
    // Fixed by the first call; under unit tests in process 4312, the name "flags" gives
    // "com.veltra.chat.4312.flags".
    static const std::string prefix = convoraSuitePrefix(BuildInfo::isRunningForUnitTests, ::getpid());
    return platform::UserDefaults::suite(prefix + "." + std::string(name));
}

} // namespace vtr
