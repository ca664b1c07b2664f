#pragma once

// The production path to a local flag server: the API client's pinned session, with the
// process-wide session trusting the flag servers' root and the built-in pins holding that root's
// key. Needs the APIClient library.

#include "APIClient/Pinning/CertificatePinningURLSession.h"
#include "APIClient/Transport/GlobalURLSession.h"
#include "FlagServer.h"
#include "TrustingSessionProvider.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace testsupport {

/// A new pinned session that reaches the flag servers. Registers the "sharedSession" override
/// on the process-wide container and, before the process first
/// reads its built-in pins, points them at a file under `directory` holding the root's pin; the
/// pins are read once per process, so every test of the program must go through here. Reset the
/// container before the server goes away: that closes the session's connections, which the
/// server would otherwise wait out (seconds) when it stops.
inline std::shared_ptr<platform::URLSession> pinnedFlagSession(const std::filesystem::path& directory) {
    flagServerPKI().writeRoot(directory / "flag-root.pem");
    // Outlives every test directory: the pins may be read after the first one is gone.
    struct PinsFile {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("flag-pins-" + std::to_string(::getpid()) + ".txt");
        PinsFile() {
            std::ofstream(path) << pinOf(flagServerPKI().root) << "\n";
            ::setenv("FERNE_PINNED_KEY_HASHES_FILE", path.c_str(), 1);
        }
        ~PinsFile() { std::filesystem::remove(path); }
    };
    static const PinsFile pins;
    auto provider =
        std::make_shared<testsupport::TrustingSessionProvider>((directory / "flag-root.pem").string());
    vtr::Container::sharedSession().registerOverride([provider] { return provider; });
    return vtr::certificatePinningURLSession();
}

} // namespace testsupport
