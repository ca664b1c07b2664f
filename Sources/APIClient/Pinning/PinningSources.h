#pragma once

#include <filesystem>

namespace vtr {

/// Where the process's pins come from. A development build (CMake option
/// `FERNE_DEVELOPMENT_BUILD`) lets `$FERNE_PINNED_KEY_HASHES_FILE` and
/// `$FERNE_MANAGED_PREFERENCES_DIR` name other places; any other build never reads either
/// variable, so nothing in a user's environment can replace or move the pins.
struct PinningSources {
    PinningSources() = delete;

    /// "PinnedPublicKeyHashes.txt" in the main bundle's resources.
    static std::filesystem::path builtInPinsFile();
    /// "/etc/ferne/managed-preferences", the folder of the administrator's pin files.
    static std::filesystem::path managedPreferencesDirectory();
};

} // namespace vtr
