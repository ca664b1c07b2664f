// Built twice: into APIClientTests as the build is configured, and into PinningSourcesReleaseTests
// from the same source without FERNE_DEVELOPMENT_BUILD, as a shipped build compiles it.

#include "../Support/ScopedEnvironment.h"
#include "APIClient/Pinning/PinningSources.h"

#include "Platform/Foundation/Bundle.h"

#include <gtest/gtest.h>

namespace {

using vtr::PinningSources;

// Both sources are read twice in one test. The first block expects the file beside the main
// bundle's resources and the fixed managed directory in either build. The second pair of overrides
// names other paths, and there the compile-time flag decides: a development build returns the
// paths from the environment, a build without the flag returns the same two values as before.
TEST(PinningSourcesTest, OnlyADevelopmentBuildLetsTheEnvironmentNameThePinFiles) {
    const auto bundled = platform::Bundle::main().resourceURL().path() + "/PinnedPublicKeyHashes.txt";
    const std::filesystem::path managed = "/etc/ferne/managed-preferences";
    {
        testsupport::ScopedEnvironment pins("FERNE_PINNED_KEY_HASHES_FILE", nullptr);
        testsupport::ScopedEnvironment preferences("FERNE_MANAGED_PREFERENCES_DIR", "");
        EXPECT_EQ(PinningSources::builtInPinsFile(), bundled);
        EXPECT_EQ(PinningSources::managedPreferencesDirectory(), managed);
    }
    // The earlier pair ended with its block, so these two overrides alone are in force for
    // whichever branch is compiled.
    testsupport::ScopedEnvironment pins("FERNE_PINNED_KEY_HASHES_FILE", "/tmp/attacker-pins.txt");
    testsupport::ScopedEnvironment preferences("FERNE_MANAGED_PREFERENCES_DIR", "/tmp/attacker-prefs");
#ifdef FERNE_DEVELOPMENT_BUILD
    EXPECT_EQ(PinningSources::builtInPinsFile(), "/tmp/attacker-pins.txt");
    EXPECT_EQ(PinningSources::managedPreferencesDirectory(), "/tmp/attacker-prefs");
#else
    EXPECT_EQ(PinningSources::builtInPinsFile(), bundled);
    EXPECT_EQ(PinningSources::managedPreferencesDirectory(), managed);
#endif
}

} // namespace
