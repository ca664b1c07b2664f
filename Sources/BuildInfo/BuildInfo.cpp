/*
 * Works out which application and extension the running process belongs to, and supplies its
 * version texts. The identifier comes from the main bundle or, failing that, from the executable's
 * name in the process arguments, and `Process` looks it up in a fixed table. The accessors without
 * parameters keep their first answer in function-local statics, so later changes go unseen. The
 * functions that take a bundle, arguments or a version cache nothing.
 */
#include "BuildInfo/BuildInfo.h"

#include "Platform/Foundation/URL.h"

#include <fstream>
#include <iterator>
#include <strings.h>

namespace vtr {

namespace {

constexpr std::string_view updateHelperExecutable = "FerneUpdateHelper";
constexpr std::string_view updateHelperIdentifier = "com.veltra.ferne.update-helper";

// Splits the kernel's argument record, where a NUL byte ends each argument. The bytes "a", NUL,
// "b", NUL give {"a", "b"}: after "b" `start` is 4, the size, so no empty argument is added at the
// end. An unreadable file gives an empty list.
std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        arguments.push_back(bytes.substr(start, end - start));
        // Without a closing NUL, `substr` has already taken the rest. Going on would wrap `end +
        // 1` to 0 and start again from the first argument.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return arguments;
}

std::optional<std::string> applicationIdentifier(BuildInfo::Application application) {
    switch (application) {
    case BuildInfo::Application::convora:
        return "com.veltra.chat";
    case BuildInfo::Application::ferne:
        return "com.veltra.ferne";
    case BuildInfo::Application::unknown:
        break;
    }
    return std::nullopt;
}

// Spelling and case matter: "Widgets" and "chat-helper" are the endings of rows in the table
// below, so an identifier built from them is found there again.
std::string_view extensionSuffix(BuildInfo::Extension extension) {
    switch (extension) {
    case BuildInfo::Extension::widgets:
        return "Widgets";
    case BuildInfo::Extension::menuBarAgentHelper:
        return "chat-helper";
    case BuildInfo::Extension::installer:
        return "installer";
    }
    return {};
}

} // namespace

// Matches the whole identifier, case included. With no identifier, or one the table lacks, the
// application stays `unknown` and the extension empty.
BuildInfo::Process::Process(const std::optional<std::string>& bundleIdentifier)
    : application_(Application::unknown) {
    using A = Application;
    using E = Extension;
    struct Row {
        std::string_view identifier;
        A application;
        std::optional<E> extension;
    };
    static constexpr Row table[] = {
        {"com.veltra.chat", A::convora, std::nullopt},
        {"com.veltra.chat.chat-helper", A::convora, E::menuBarAgentHelper},
        {"com.veltra.chat.drumlet-integrations", A::convora, std::nullopt},
        {"com.veltra.chat.Widgets", A::convora, E::widgets},
        {"com.veltra.ferne", A::ferne, std::nullopt},
        {"com.veltra.ferne.update-helper", A::ferne, std::nullopt},
    };
    if (!bundleIdentifier)
        return;
    for (const auto& row : table) {
        if (row.identifier == *bundleIdentifier) {
            application_ = row.application;
            extension_ = row.extension;
            return;
        }
    }
}

// Rebuilds the identifier from the application and extension, so it can differ from the one given
// to the constructor: "com.veltra.ferne.update-helper" has no extension in the table and comes
// back as "com.veltra.ferne". An unknown application gives nothing.
std::optional<std::string> BuildInfo::Process::bundleIdentifier() const {
    auto identifier = applicationIdentifier(application_);
    if (!identifier || !extension_)
        return identifier;
    return *identifier + "." + std::string(extensionSuffix(*extension_));
}

// The bundle's own identifier wins; the arguments count only when there is no bundle or it has no
// identifier. Of them only the first is used, and only its last path component, so the install
// directory does not matter.
std::optional<std::string> BuildInfo::bundleIdentifier(const platform::Bundle* mainBundle,
                                                       const std::vector<std::string>& arguments) {
    if (mainBundle != nullptr) {
        if (auto identifier = mainBundle->bundleIdentifier())
            return identifier;
    }
    if (arguments.empty())
        return std::nullopt;
    const std::string name = platform::URL::fileURL(arguments.front()).lastPathComponent();
    // The sizes are compared first because `strncasecmp` looks at no more than `name.size()`
    // characters: without that check "Ferne", or an empty name, would match as a prefix. Letter
    // case is ignored.
    if (name.size() == updateHelperExecutable.size() &&
        ::strncasecmp(name.c_str(), updateHelperExecutable.data(), name.size()) == 0)
        return std::string(updateHelperIdentifier);
    return std::nullopt;
}

// An empty text counts as missing, so callers have one form of absence to handle.
std::optional<std::string> BuildInfo::infoPlistText(const platform::Bundle& bundle, const std::string& key) {
    auto text = bundle.stringForInfoDictionaryKey(key);
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// All three parts are written even when zero: 14, 2 and 0 give "14.2.0".
std::string BuildInfo::versionText(const platform::OperatingSystemVersion& version) {
    return std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion) + "." +
           std::to_string(version.patchVersion);
}

// The argument is ignored: each application, `unknown` included, gets the same group.
std::optional<std::string> BuildInfo::keychainAccessGroup(Application) {
    return "7QX59KTR4M.com.veltra.shared";
}

const std::optional<std::string>& BuildInfo::currentBundleIdentifier() {
    static const std::optional<std::string> identifier =
        bundleIdentifier(&platform::Bundle::main(), processArguments());
    return identifier;
}

const BuildInfo::Process& BuildInfo::process() {
    // Uses the cached identifier, so the table is searched once per process.
    static const Process process(currentBundleIdentifier());
    return process;
}

BuildInfo::Application BuildInfo::application() {
    return process().application();
}

const std::optional<std::string>& BuildInfo::version() {
    static const auto value = infoPlistText(platform::Bundle::main(), "CFBundleShortVersionString");
    return value;
}

const std::optional<std::string>& BuildInfo::displayVersion() {
    static const auto value = infoPlistText(platform::Bundle::main(), "VTRDisplayVersion");
    return value;
}

const std::optional<std::string>& BuildInfo::buildNumber() {
    static const auto value = infoPlistText(platform::Bundle::main(), "CFBundleVersion");
    return value;
}

const std::optional<std::string>& BuildInfo::osBuildNumber() {
    static const std::optional<std::string> value;
    return value;
}

const std::string& BuildInfo::operatingSystemVersion() {
    static const std::string value = versionText(platform::ProcessInfo::operatingSystemVersion());
    return value;
}

} // namespace vtr
