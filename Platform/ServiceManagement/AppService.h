#pragma once

#include <filesystem>
#include <string>

namespace platform::servicemanagement {

/// A login item: an application that starts when the user logs in.
class AppService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~AppService() = default;
    virtual Status status() const = 0;
    /// Makes the item start at login; throws the platform's error when it cannot.
    virtual void registerService() = 0;
    /// Stops the item starting at login; throws the platform's error when it cannot. An item that
    /// is not registered is no error.
    virtual void unregisterService() = 0;
};

/// A login item as an XDG autostart entry, `$XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop`,
/// which the desktop session reads at login:
///
///     [Desktop Entry]
///     Type=Application
///     Name=<name>
///     Exec="<executable>"
///     X-Ferne-Bundle-Identifier=<bundle identifier>
///
/// Status is enabled while the entry exists, and not found when the executable does not.
class AutostartAppService final : public AppService {
public:
    /// The identifier must be a plain file name (no "/", not "." or ".."); the executable an absolute
    /// path. Anything else throws EINVAL.
    AutostartAppService(std::string bundleIdentifier, std::string name, std::filesystem::path executable);

    static std::filesystem::path autostartDirectory();
    std::filesystem::path entryPath() const;
    /// The entry's text; the executable quoted as the desktop-entry rules require.
    std::string entryText() const;

    Status status() const override;
    void registerService() override;
    void unregisterService() override;

private:
    std::string bundleIdentifier_;
    std::string name_;
    std::filesystem::path executable_;
};

} // namespace platform::servicemanagement
