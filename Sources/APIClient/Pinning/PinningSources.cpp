/*
 * Chooses the file and the folder for the pins: both functions ask `developmentOverride` first and
 * use their fixed location when it returns null.
 */
#include "APIClient/Pinning/PinningSources.h"

#include "Platform/Foundation/Bundle.h"

#include <cstdlib>

namespace vtr {

namespace {

// The variable's value in a development build; nothing otherwise.
const char* developmentOverride([[maybe_unused]] const char* name) {
#ifdef FERNE_DEVELOPMENT_BUILD
    // An empty variable counts as unset. The pointer refers to the environment's own storage, so
    // both callers turn it into a path at once.
    if (const char* value = std::getenv(name); value && *value) {
        return value;
    }
#endif
    return nullptr;
}

} // namespace

std::filesystem::path PinningSources::builtInPinsFile() {
    if (const char* file = developmentOverride("FERNE_PINNED_KEY_HASHES_FILE")) {
        return file;
    }
    return platform::Bundle::main().resourceURL().path() + "/PinnedPublicKeyHashes.txt";
}

std::filesystem::path PinningSources::managedPreferencesDirectory() {
    if (const char* directory = developmentOverride("FERNE_MANAGED_PREFERENCES_DIR")) {
        return directory;
    }
    return "/etc/ferne/managed-preferences";
}

} // namespace vtr
