/*
 * Exercises putting a code-signing requirement on an XPC listener: the errors reported, the system
 * version on which nothing is installed, and which peer processes the installed check admits. The
 * fixture gives each test a fresh listener and afterwards resets the process-wide state that the
 * tests change: log sink, system version override and the environment variable naming the root
 * certificate. The last test signs and starts real copies of a system program, so it needs that
 * program and the right to start processes.
 */
#include "Tests/Support/RunningProcess.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "VeskXPCInterface/PeerRequirementInstaller.h"

#include "Platform/Foundation/OperatingSystemVersion.h"
#include "Platform/OSLog/Logger.h"
#include "Platform/Security/CodeSigner.h"
#include "Platform/Security/CodeSigningError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

using vtr::VeskXPCPeerRequirementInstallerError;
using namespace platform::security;
namespace fs = std::filesystem;

namespace {

using Error = VeskXPCPeerRequirementInstallerError;

// The returned closure holds its own copy of the value, so it stays valid after this call. An
// empty argument gives a present but empty optional, which is a different input from an absent
// one.
auto team(std::string value) {
    return [value] { return std::optional<std::string>(value); };
}

Error installError(platform::xpc::NativeListener* listener,
                   const std::function<std::optional<std::string>()>& teamIdentifier) {
    // An exception of another type is not caught here; it reaches gtest, which fails the test.
    try {
        vtr::installPeerRequirement(listener, teamIdentifier);
    } catch (const Error& error) {
        return error;
    }
    // ADD_FAILURE records the failure and carries on, so a value must still be returned. That
    // value can equal the one a caller expects, in which case this recorded failure is what fails
    // the test.
    ADD_FAILURE() << "installPeerRequirement did not throw";
    return Error::missingTeamIdentifier();
}

class DiscardingSink : public platform::oslog::LogSink {
public:
    void write(const platform::oslog::LogEntry&) override {}
};

class PeerRequirementInstallerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::oslog::setCurrentSink(std::make_shared<DiscardingSink>()); }
    // Runs after a failed ASSERT too, so a test that stops halfway does not leave its version or
    // certificate path to the next one.
    void TearDown() override {
        platform::oslog::setCurrentSink(nullptr);
        platform::ProcessInfo::setOperatingSystemVersion(std::nullopt);
        ::unsetenv("FERNE_CODESIGN_ROOT_CERT");
    }
    platform::xpc::NativeListener listener;
};

} // namespace

TEST(VeskXPCPeerRequirementInstallerError, DescribesItselfAsCaseAndLabelledValue) {
    const std::pair<Error, std::string> cases[] = {
        {Error::missingPrivateStorage("_listener"), R"(missingPrivateStorage(name: "_listener"))"},
        {Error::failedToSetRequirement(-67050), "failedToSetRequirement(resultCode: -67050)"},
        {Error::failedToSetRequirement(22), "failedToSetRequirement(resultCode: 22)"},
        {Error::missingTeamIdentifier(), "missingTeamIdentifier"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
    EXPECT_EQ(Error::missingTeamIdentifier().code(), 2);
    EXPECT_EQ(Error::missingTeamIdentifier().domain(),
              "VeskXPCInterface.VeskXPCPeerRequirementInstallerError");
}

TEST_F(PeerRequirementInstallerTest, AnUnsignedProcessHasNoTeamAndInstallsNothing) {
    // The next expectation relies on this: with a signed test program the lookup would yield a
    // team and the installer would take another path.
    ASSERT_EQ(vtr::ownSigningTeamIdentifier(), std::nullopt) << "the test program is unsigned";
    EXPECT_EQ(installError(&listener, vtr::ownSigningTeamIdentifier), Error::missingTeamIdentifier());
    // An empty team counts as no team, so no requirement comparing against an empty value gets
    // built.
    EXPECT_EQ(installError(&listener, team("")), Error::missingTeamIdentifier());
    EXPECT_FALSE(listener.peerCheck());
}

TEST_F(PeerRequirementInstallerTest, FailuresOfTheLowLevelListenerAreReported) {
    // The team is valid here, so the null listener is what causes the error.
    EXPECT_EQ(installError(nullptr, team("TEAM1")), Error::missingPrivateStorage("_listener"));

    // No root certificate to check peers against: the requirement cannot be set.
    testsupport::TemporaryDirectory dir;
    ::setenv("FERNE_CODESIGN_ROOT_CERT", (dir / "missing.pem").c_str(), 1);
    // The path lies in the fresh temporary directory and nothing has been written there, so the
    // root certificate cannot be loaded.
    EXPECT_EQ(installError(&listener, team("TEAM1")),
              Error::failedToSetRequirement(CodeSigningError::untrusted));

    // An active listener takes no new requirement.
    ::setenv("FERNE_CODESIGN_ROOT_CERT", (dir / "root.pem").c_str(), 1);
    // With a real root certificate in place, a missing one can no longer explain the next failure,
    // which leaves the frozen listener as its cause.
    testsupport::writeFile(dir / "root.pem", makeRootCertificateAuthority("Root").certificatePem);
    listener.freeze();
    EXPECT_EQ(installError(&listener, team("TEAM1")), Error::failedToSetRequirement(EBUSY));
}

TEST_F(PeerRequirementInstallerTest, OlderPlatformsSkipTheInstallerAndTheShimRefuses) {
    platform::ProcessInfo::setOperatingSystemVersion(platform::OperatingSystemVersion{14, 3, 0});
    // The same unsigned lookup makes the installer throw in the first test. Here it must not, so
    // on 14.3 a missing team is not treated as an error.
    EXPECT_NO_THROW(vtr::installPeerRequirement(&listener, vtr::ownSigningTeamIdentifier));
    EXPECT_FALSE(listener.peerCheck());

    // Starts at a value other than -1, so the check below proves that the shim wrote the result.
    std::int32_t result = 0;
    EXPECT_FALSE(
        vtr::VeskXPCInstallListenerPeerCodeSigningRequirement(&listener, "anchor apple generic", &result));
    EXPECT_EQ(result, -1);
    // 7 is neither the initial 0 nor the -1 written above, so a write of either would show.
    result = 7;
    EXPECT_FALSE(
        vtr::VeskXPCInstallListenerPeerCodeSigningRequirement(nullptr, "anchor apple generic", &result));
    EXPECT_EQ(result, 7) << "the result is left untouched when the listener cannot be reached";
}

TEST_F(PeerRequirementInstallerTest, TheInstalledRequirementAdmitsOnlyPeersOfOurTeam) {
    // Guards against a version override left in place, since an older version would skip the
    // installation and make the rest meaningless.
    ASSERT_EQ(platform::ProcessInfo::operatingSystemVersion(), platform::ProcessInfo::platformLevel);
    testsupport::TemporaryDirectory dir;
    auto root = makeRootCertificateAuthority("Root");
    testsupport::writeFile(dir / "root.pem", root.certificatePem);
    ::setenv("FERNE_CODESIGN_ROOT_CERT", (dir / "root.pem").c_str(), 1);

    vtr::installPeerRequirement(&listener, team("TEAM1"));
    EXPECT_EQ(listener.requirement(), R"(anchor apple generic and certificate leaf[subject.OU] = "TEAM1")");
    auto check = listener.peerCheck();
    ASSERT_TRUE(check);

    // A null team stands for a peer that is never signed.
    const std::pair<const char*, bool> peers[] = {{"TEAM1", true}, {"TEAM2", false}, {nullptr, false}};
    for (const auto& [peerTeam, admitted] : peers) {
        SCOPED_TRACE(peerTeam ? peerTeam : "unsigned");
        auto path = dir / (peerTeam ? peerTeam : "unsigned");
        // Each peer gets its own copy, because signing is applied to the file and must not touch
        // the system's program.
        fs::copy_file("/usr/bin/sleep", path);
        if (peerTeam) {
            signFile(issueCodeSigningCertificate(root, "Signer", peerTeam), path);
        }
        // Started after signing, and alive until the end of this iteration, because the check
        // identifies the peer by process id.
        testsupport::RunningProcess peer(path);
        ASSERT_GT(peer.pid(), 0);
        // User and group are the same for each peer, so the signature alone decides the outcome.
        EXPECT_EQ(check({peer.pid(), ::getuid(), ::getgid()}), admitted);
    }
}
