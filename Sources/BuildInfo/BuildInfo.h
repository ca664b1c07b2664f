#pragma once

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/OperatingSystemVersion.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr {

/// Facts about the running process: which of the maker's applications it belongs to, whether it is
/// the main app or an extension, the platform, the main bundle's versions and the running system's
/// version. Each fact read from the system is worked out once, on first use, from any thread, and
/// stays the same for the life of the process. Nothing here writes anything.
struct BuildInfo {
    BuildInfo() = delete;

    enum class Application { convora, ferne, unknown };
    /// `BuildInfo.Application.Prototype` (an enumeration cannot nest a type): declared only.
    enum class ApplicationPrototype { newIA };
    enum class Extension { widgets, menuBarAgentHelper, installer };
    /// Declared only; nothing holds a current value.
    enum class Environment { production, beta, alpha, enterprise, debug };
    enum class Platform { iOS, macOS, watchOS, visionOS, windows };

    /// The main app of an application, or one of its extensions.
    class Process {
    public:
        static Process mainApp(Application application) { return Process(application, std::nullopt); }
        static Process extension(Application application, Extension extension) {
            return Process(application, extension);
        }
        /// The process a bundle identifier denotes, by exact comparison; anything not known is
        /// `mainApp(unknown)`.
        explicit Process(const std::optional<std::string>& bundleIdentifier);

        Application application() const { return application_; }
        bool isMainApp() const { return !extension_; }
        /// The extension kind; nullopt for a main app.
        std::optional<Extension> extensionKind() const { return extension_; }
        /// The identifier that belongs to the process; none for the unknown application. Not the
        /// inverse of the constructor: several identifiers make the same main app.
        std::optional<std::string> bundleIdentifier() const;

        friend bool operator==(const Process&, const Process&) = default;

    private:
        Process(Application application, std::optional<Extension> extension)
            : application_(application), extension_(extension) {}
        Application application_;
        std::optional<Extension> extension_;
    };

    // Fixed when the build is made.
    static constexpr Platform platform = Platform::macOS;
    static constexpr bool isRunningForSnapshots = false;
    static constexpr bool isRunningForDoubleLengthStringsSnapshots = false;
    static constexpr bool isRunningForUnitTests = false;

    /// The keychain access group that the maker's applications share: the same for every
    /// application kind.
    static std::optional<std::string> keychainAccessGroup(Application application);

    // Worked out once per process.
    static const Process& process();
    static Application application();
    static const std::optional<std::string>& currentBundleIdentifier();
    /// "CFBundleShortVersionString", "VTRDisplayVersion" and "CFBundleVersion" of the main bundle.
    static const std::optional<std::string>& version();
    static const std::optional<std::string>& displayVersion();
    static const std::optional<std::string>& buildNumber();
    /// The system's build identifier; Linux has none to give ("kern.osversion" does not exist).
    static const std::optional<std::string>& osBuildNumber();
    /// "major.minor.patch" of the running system, the patch always written.
    static const std::string& operatingSystemVersion();

    // The rules behind the facts, for any bundle and argument list.

    /// The main bundle's identifier when it has one; otherwise "com.veltra.ferne.update-helper"
    /// when the first argument's last path component is the update helper's executable name in
    /// any case; otherwise none.
    static std::optional<std::string> bundleIdentifier(const platform::Bundle* mainBundle,
                                                       const std::vector<std::string>& arguments);
    /// A non-empty text under `key` of the bundle's Info.plist; none for anything else.
    static std::optional<std::string> infoPlistText(const platform::Bundle& bundle, const std::string& key);
    static std::string versionText(const platform::OperatingSystemVersion& version);
};

} // namespace vtr
