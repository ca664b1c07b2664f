#pragma once

#include "Platform/Coding/Tagged.h"
#include "Platform/Container/Container.h"
#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/Security/Keychain.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtr {

class Log;

/// The identifier of this machine that every app of the maker shares. It lives in a keychain item
/// of the shared access group ("device_id" in the "<prefix>.shared_device_config" service), so
/// the browser, its helpers and the chat app read the same value; a copy under "deviceIDBackup" in
/// the process's standard user defaults serves when the keychain cannot be read.
///
/// Creation never fails: a failed keychain read falls back to the backup or to a new identifier,
/// a failed keychain write is logged at level critical and the backup's identifier is used, or
/// without a usable backup the new identifier all the same. Afterwards the object is immutable and may be
/// read from any thread.
class AppGroupSharedData {
public:
    using DeviceID = platform::coding::Tagged<AppGroupSharedData, std::string>;

    /// What creation reads and writes, each with a production default.
    struct Environment {
        std::shared_ptr<platform::security::KeychainStorage> keychainStorage;
        /// Where the backup goes: the standard suite in production.
        platform::UserDefaults backupDefaults;
        /// The main bundle's identifier; it picks the keychain service prefix.
        std::optional<std::string> bundleIdentifier;

        /// The Secret Service, the standard suite and the main bundle.
        static Environment live();
    };

    static constexpr std::string_view sharedDeviceConfigService = "shared_device_config";
    static constexpr std::string_view deviceIDAccount = "device_id";
    static constexpr std::string_view deviceIDBackupKey = "deviceIDBackup";

    /// The process-wide instance: made on first use (concurrent first callers wait for it, the
    /// creating thread blocks on keychain and defaults input and output), never released.
    static AppGroupSharedData& shared();

    /// Reads (or makes) the identifier through `environment` and writes the backup.
    explicit AppGroupSharedData(const Environment& environment = Environment::live());
    AppGroupSharedData(const AppGroupSharedData&) = delete;
    AppGroupSharedData& operator=(const AppGroupSharedData&) = delete;

    const DeviceID& deviceId() const { return deviceId_; }

    /// A keychain store of the shared access group: service "<prefix>.<service>", accessible after
    /// first unlock, in the data-protection keychain. Makes no keychain call.
    static platform::security::Keychain makeKeychain(const std::string& service, bool synchronizable);
    static platform::security::Keychain
    makeKeychain(const std::string& service, bool synchronizable,
                 const std::optional<std::string>& bundleIdentifier,
                 std::shared_ptr<platform::security::KeychainStorage> storage);

    /// "com.veltra.ferne" when the bundle identifier begins with it, else "com.veltra.chat" (also
    /// without an identifier).
    static std::string keychainServicePrefix(const std::optional<std::string>& bundleIdentifier);

    /// Whether a stored identifier is used: 1 to 128 printable ASCII characters. Any process of
    /// the same user can write the keychain item and the backup, so anything else counts as a
    /// failed read.
    static bool isUsableDeviceID(std::string_view text);

private:
    static DeviceID resolveDeviceID(const Environment& environment);
    /// A new identifier saved in `keychain`; when saving fails, `backup()`'s identifier if it
    /// gives one, else the new one unsaved.
    static std::string makeNewDeviceID(const platform::security::Keychain& keychain,
                                       const std::function<std::optional<std::string>()>& backup);
    static void saveDeviceID(const std::string& deviceID, const platform::security::Keychain& keychain);
    static const Log& log();

    DeviceID deviceId_;
};

namespace Container {
/// "appGroupSharedData", singleton scope: `AppGroupSharedData::shared()`.
const platform::Factory<AppGroupSharedData>& appGroupSharedData();
} // namespace Container

} // namespace vtr
