/*
 * Settles one device identifier when the object is constructed, then copies it to the user
 * defaults as a backup. The keychain is asked first. The reason a read fails decides what follows:
 * a missing item leads straight to a new identifier, while any other failure turns to the backup
 * before a new one is made. The backup must be written after this resolution, since resolution may
 * need the value an earlier start left there. Each keychain store comes from one builder, whose
 * service prefix depends on the bundle identifier.
 */
#include "AppGroupSharedData/AppGroupSharedData.h"

#include "BuildInfo/BuildInfo.h"
#include "VTRLogging/Log.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UUID.h"

namespace vtr {

using platform::security::Keychain;
using platform::security::KeychainError;

namespace {

// Counted in bytes and inclusive: 128 pass, 129 do not. A UUID string, at 36 characters, fits well
// within it.
constexpr std::size_t maximumDeviceIDLength = 128;

} // namespace

AppGroupSharedData::Environment AppGroupSharedData::Environment::live() {
    return {platform::security::secretServiceKeychainStorage(), platform::UserDefaults::standard(),
            platform::Bundle::main().bundleIdentifier()};
}

AppGroupSharedData& AppGroupSharedData::shared() {
    // Allocated and never deleted, so references stay valid while other static objects are
    // destroyed at exit.
    static auto* instance = new AppGroupSharedData();
    return *instance;
}

AppGroupSharedData::AppGroupSharedData(const Environment& environment)
    : deviceId_(resolveDeviceID(environment)) {
    auto backup = environment.backupDefaults; // a handle on the same suite
    // Runs on every start, whichever source gave the identifier, so a backup that differs from the
    // keychain's value is replaced by it.
    backup.set(platform::PropertyListValue(deviceId_.rawValue), std::string(deviceIDBackupKey));
}

Keychain AppGroupSharedData::makeKeychain(const std::string& service, bool synchronizable) {
    return makeKeychain(service, synchronizable, platform::Bundle::main().bundleIdentifier(),
                        platform::security::secretServiceKeychainStorage());
}

Keychain AppGroupSharedData::makeKeychain(const std::string& service, bool synchronizable,
                                          const std::optional<std::string>& bundleIdentifier,
                                          std::shared_ptr<platform::security::KeychainStorage> storage) {
    // For example, bundle identifier "com.veltra.ferne.helper" and service "shared_device_config"
    // give "com.veltra.ferne.shared_device_config". Changing either part makes items stored
    // earlier unreachable under the new name.
    return Keychain({.service = keychainServicePrefix(bundleIdentifier) + "." + service,
                     .accessGroup = BuildInfo::keychainAccessGroup(BuildInfo::application()),
                     .accessibility = platform::security::KeychainAccessibility::afterFirstUnlock,
                     .synchronizable = synchronizable,
                     .useDataProtectionKeychain = true},
                    std::move(storage));
}

std::string AppGroupSharedData::keychainServicePrefix(const std::optional<std::string>& bundleIdentifier) {
    constexpr std::string_view ferne = "com.veltra.ferne";
    // A text prefix test, so longer identifiers such as a helper's land on the same service as the
    // main one.
    if (bundleIdentifier && bundleIdentifier->starts_with(ferne))
        return std::string(ferne);
    return "com.veltra.chat";
}

bool AppGroupSharedData::isUsableDeviceID(std::string_view text) {
    if (text.empty() || text.size() > maximumDeviceIDLength)
        return false;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second. A space (0x20) passes, DEL (0x7f) does not.
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

AppGroupSharedData::DeviceID AppGroupSharedData::resolveDeviceID(const Environment& environment) {
    const auto keychain = makeKeychain(std::string(sharedDeviceConfigService), false,
                                       environment.bundleIdentifier, environment.keychainStorage);
    const std::string account(deviceIDAccount);
    // Reads the defaults only when called, so a successful keychain read never touches them. An
    // absent and an unusable backup both come out as none.
    const auto usableBackup = [&]() -> std::optional<std::string> {
        auto backup = environment.backupDefaults.stringForKey(std::string(deviceIDBackupKey));
        return backup && isUsableDeviceID(*backup) ? backup : std::nullopt;
    };
    // Each path that leaves the try block without returning fills this in, so the log call below
    // has a cause to report.
    std::optional<LoggedError> readError;
    try {
        auto stored = keychain.string(account);
        if (isUsableDeviceID(stored))
            return DeviceID(std::move(stored));
        // Recorded instead of thrown: an unusable text takes the same way through the backup as a
        // failed read.
        readError =
            LoggedError(KeychainError(KeychainError::decode, "The stored device id is not 1 to " +
                                                                 std::to_string(maximumDeviceIDLength) +
                                                                 " printable ASCII characters."));
    } catch (const KeychainError& error) {
        // A missing item means no app has made an identifier yet: the backup is consulted only
        // when the new identifier cannot be saved.
        if (error.isItemNotFound())
            return DeviceID(makeNewDeviceID(keychain, usableBackup));
        // The item may still exist, so the backup comes before a new identifier, which other apps
        // would not share.
        readError = LoggedError(error);
    } catch (const std::exception&) {
        readError = LoggedError(std::current_exception());
    }
    auto backup = usableBackup();
    log().error("Error while reading device id from keychain", {.error = std::move(readError)});
    // Returned without a keychain write, which leaves the stored item as it was.
    if (backup)
        return DeviceID(std::move(*backup));
    return DeviceID(makeNewDeviceID(keychain, usableBackup));
}

std::string AppGroupSharedData::makeNewDeviceID(const Keychain& keychain,
                                                const std::function<std::optional<std::string>()>& backup) {
    auto deviceID = platform::UUID().uuidString();
    try {
        saveDeviceID(deviceID, keychain);
    } catch (const std::exception&) {
        // The logged identifier is the one that could not be saved; the one returned may be the
        // backup's instead.
        log().critical("Failed to save device id",
                       {.error = LoggedError(std::current_exception()),
                        .attributes = Attributes{{"device_id", AttributeValue(deviceID)}}});
        // An unsaved identifier would be made anew at every start (a keychain that can be read
        // but not written, as in a session without an unlocked collection): the identifier of
        // an earlier start, kept in the backup, stays instead.
        if (auto kept = backup())
            return std::move(*kept);
    }
    return deviceID;
}

void AppGroupSharedData::saveDeviceID(const std::string& deviceID, const Keychain& keychain) {
    // Logged before the write, so the message appears even when the write then throws to the
    // caller.
    log().info("Saving device id " + deviceID);
    keychain.setString(deviceID, std::string(deviceIDAccount));
}

const Log& AppGroupSharedData::log() {
    // Static because identifier resolution logs while the object's only member is still being
    // initialised.
    static const Log log("shared_device_config");
    return log;
}

const platform::Factory<AppGroupSharedData>& Container::appGroupSharedData() {
    static const platform::Factory<AppGroupSharedData> factory(
        "appGroupSharedData", platform::Scope::singleton, [] {
            // The instance lives for the process; the container holds it without owning it.
            return std::shared_ptr<AppGroupSharedData>(&AppGroupSharedData::shared(),
                                                       [](AppGroupSharedData*) {});
        });
    return factory;
}

} // namespace vtr
