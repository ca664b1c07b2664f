/*
 * Exercises certificate pinning without a network: hashing public keys, judging server-trust
 * challenges, loading pins from files and publishing the name of a failed certificate.
 * Certificates are issued on the spot, and key hashes are compared with what the openssl tool
 * computes. For challenges, a chain ordered from leaf to root is wrapped by challengeFor and
 * handed to handleAuthenticationChallenge; the tests then read the disposition and often the log.
 * The log recorder is shared by the whole program, so it is cleared before its contents are
 * checked.
 */
#include "../Support/TemporaryDirectory.h"
#include "../Support/TestTLS.h"
#include "../Support/ToolRun.h"
#include "APIClient/Pinning/CertificatePinning.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/MainQueue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace vtr;
using platform::AuthChallengeDisposition;
using platform::Certificate;
using platform::ServerTrust;
using testsupport::Identity;
using testsupport::KeyKind;
using testsupport::TestPKI;
using vtr::testhooks::programRecorder;

namespace {

// No issuer is passed, so the certificate is signed with its own key. Separate calls use separate
// keys, which lets one test pin a key that is in no chain.
Identity selfSigned(KeyKind kind, std::string name = "Key Test") {
    return testsupport::issue({.commonName = std::move(name), .isCA = true}, testsupport::makeKey(kind));
}

// The pin of a certificate as the command-line tool computes it:
// x509 -pubkey | pkey -pubin -outform DER | dgst -sha256 -binary | base64.
std::string pinByCommandLine(const Identity& identity) {
    // The output of each step is the input of the next: certificate to PEM key, to DER key, to raw
    // digest, to base64.
    const auto key = testsupport::runTool({"openssl", "x509", "-pubkey", "-noout"},
                                          testsupport::pemOf(identity.certificate.get()));
    const auto der = testsupport::runTool({"openssl", "pkey", "-pubin", "-outform", "DER"}, key.out);
    const auto digest = testsupport::runTool({"openssl", "dgst", "-sha256", "-binary"}, der.out);
    // The -A option writes one line with no trailing newline; without it the text could not equal
    // the hash exactly.
    const auto base64 = testsupport::runTool({"openssl", "base64", "-A"}, digest.out);
    EXPECT_EQ(key.status + der.status + digest.status + base64.status, 0) << key.err << der.err;
    return base64.out;
}

TEST(PublicKeyHashTest, EqualsTheCommandLineDigestOfTheKeyForEverySupportedKind) {
    for (auto kind : {KeyKind::rsa2048, KeyKind::rsa3072, KeyKind::rsa4096, KeyKind::ecP256, KeyKind::ecP384,
                      KeyKind::ecP521}) {
        const auto identity = selfSigned(kind);
        const auto hash = publicKeyHash(Certificate(identity.certificate.get()));
        ASSERT_TRUE(hash) << static_cast<int>(kind);
        EXPECT_EQ(*hash, pinByCommandLine(identity)) << static_cast<int>(kind);
        // A SHA-256 digest is 32 bytes whatever the key size, and base64 writes that as 11 groups
        // of 4 characters, 44 in all.
        EXPECT_EQ(hash->size(), 44u);
    }
}

TEST(PublicKeyHashTest, UnsupportedKeysGiveNoneAndNameTheirKindAndSize) {
    programRecorder()->clear();
    struct Case {
        KeyKind kind;
        std::string record;
    };
    // The record gives the size in bits: 1024 for the RSA key, 224 for the curve, and 256 for
    // Ed25519, whose public key is 32 bytes.
    const Case cases[] = {
        {KeyKind::rsa1024,
         "Public key algorithm (RSA) or length (1024) from certificate 'Odd' are not supported"},
        {KeyKind::ecP224,
         "Public key algorithm (EC) or length (224) from certificate 'Odd' are not supported"},
        {KeyKind::ed25519,
         "Public key algorithm (ED25519) or length (256) from certificate 'Odd' are not supported"},
    };
    for (const auto& c : cases) {
        // Cleared for each kind so that the single entry expected below comes from this key alone.
        programRecorder()->clear();
        EXPECT_FALSE(publicKeyHash(Certificate(selfSigned(c.kind, "Odd").certificate.get())));
        const auto entries = programRecorder()->entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, c.record);
        EXPECT_EQ(entries[0].logName, "certificate-pinning");
        EXPECT_EQ(entries[0].sourceLocation.function, "publicKeyHash()");
    }
}

// The flag stands for the outcome of the standard trust evaluation, which is not run here. The
// same host goes into the protection space and the trust, so a test that needs them to differ
// changes one afterwards.
platform::URLAuthenticationChallenge challengeFor(std::vector<Identity> chain, bool evaluated = true) {
    const std::string host = "localhost";
    std::vector<Certificate> certificates;
    for (const auto& identity : chain) {
        certificates.emplace_back(identity.certificate.get());
    }
    return {{host, std::make_shared<const ServerTrust>(host, evaluated, std::move(certificates))}};
}

class ChallengeTest : public ::testing::Test {
protected:
    ChallengeTest() { programRecorder()->clear(); }
    static const TestPKI& pki() {
        // Built once and shared by the tests of this fixture, so pins taken from it match the
        // chains made from it.
        static const TestPKI shared = TestPKI::make();
        return shared;
    }
    // Leaf first and root last. The order matters: the check walks from the end, and the failure
    // record takes the last certificate as the root.
    std::vector<Identity> chain() const { return {pki().leaf, pki().intermediate, pki().root}; }
};

TEST_F(ChallengeTest, APinAnywhereInTheEvaluatedChainIsAccepted) {
    // One matching key is enough wherever it sits. With the leaf pinned, the root and intermediate
    // are compared first and fail to match, yet nothing may be logged, because the chain as a
    // whole passes.
    for (const auto* pinned : {&pki().root, &pki().intermediate, &pki().leaf}) {
        CertificatePinning pinning({testsupport::pinOf(*pinned)});
        const auto [disposition, credential] = pinning.handleAuthenticationChallenge(challengeFor(chain()));
        EXPECT_EQ(disposition, AuthChallengeDisposition::useCredential);
        ASSERT_TRUE(credential);
        EXPECT_TRUE(credential->trust);
    }
    EXPECT_TRUE(programRecorder()->textsOn("certificate-pinning").empty());
}

TEST_F(ChallengeTest, ThePinIsNeverAskedWhenTheStandardEvaluationFails) {
    // The pin matches the leaf, so each rejection below has to come from the trust and not from a
    // missing match.
    CertificatePinning pinning({testsupport::pinOf(pki().leaf)});
    EXPECT_EQ(pinning.handleAuthenticationChallenge(challengeFor(chain(), false)).first,
              AuthChallengeDisposition::cancelAuthenticationChallenge);
    // A trust evaluated for another host than the one asked about.
    auto otherHost = challengeFor(chain());
    // The trust still names localhost while the challenge now asks about other.example.
    otherHost.protectionSpace.host = "other.example";
    EXPECT_EQ(pinning.handleAuthenticationChallenge(otherHost).first,
              AuthChallengeDisposition::cancelAuthenticationChallenge);
    // A challenge without a trust is cancelled as well, and its reason is the last record in the
    // log.
    EXPECT_EQ(pinning.handleAuthenticationChallenge({{"localhost", nullptr}}).first,
              AuthChallengeDisposition::cancelAuthenticationChallenge);
    EXPECT_EQ(programRecorder()->textsOn("certificate-pinning").back(),
              "No server trust in URL authentication challenge");
}

TEST_F(ChallengeTest, TheWalkGoesFromTheRootAndStopsAtTheFirstMatch) {
    // An unhashable leaf below a pinned root is never reached.
    const auto oddLeaf = testsupport::issue({.commonName = "odd leaf"},
                                            testsupport::makeKey(KeyKind::rsa1024), &pki().intermediate);
    CertificatePinning pinning({testsupport::pinOf(pki().root)});
    EXPECT_EQ(
        pinning.handleAuthenticationChallenge(challengeFor({oddLeaf, pki().intermediate, pki().root})).first,
        AuthChallengeDisposition::useCredential);
    EXPECT_TRUE(programRecorder()->textsOn("certificate-pinning").empty());

    // Pinned at the leaf: an unhashable certificate above it is passed over with a record.
    const auto oddRoot = selfSigned(KeyKind::rsa1024, "odd root");
    CertificatePinning leafPinning({testsupport::pinOf(pki().leaf)});
    EXPECT_EQ(leafPinning.handleAuthenticationChallenge(challengeFor({pki().leaf, oddRoot})).first,
              AuthChallengeDisposition::useCredential);
    EXPECT_EQ(programRecorder()->textsOn("certificate-pinning"),
              (std::vector<std::string>{
                  "Public key algorithm (RSA) or length (1024) from certificate 'odd root' are not supported",
                  "Error getting public key from certificate 'odd root'"}));
}

TEST_F(ChallengeTest, AFailedCheckIsRecordedOnceInFullAndOnEveryRequestByHost) {
    // An empty subject gives the certificate no name to print, so the record shows '(nil)' in its
    // place.
    const auto anonymousRoot =
        testsupport::issue({.isCA = true, .emptySubject = true}, testsupport::makeKey(KeyKind::ecP256));
    const auto chain = std::vector<Identity>{pki().leaf, anonymousRoot};
    // The pin belongs to a freshly made key that is not in the chain, so no certificate can match.
    CertificatePinning pinning({testsupport::pinOf(selfSigned(KeyKind::ecP256))});
    // The same object judges the same chain twice. The first failure writes the full record and
    // the short one, the second just the short one, giving three entries in all.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pinning.handleAuthenticationChallenge(challengeFor(chain)).first,
                  AuthChallengeDisposition::cancelAuthenticationChallenge);
    }
    // The list runs from leaf to root, the opposite of the order in which the keys are checked.
    const std::string full = "No certificate in the chain matched one of the expected public keys, aborting "
                             "request.\nRequest host: localhost\nCertificates:\n\t- 'localhost' hash: '" +
                             testsupport::pinOf(pki().leaf) + "'\n\t- '(nil)' hash: '" +
                             testsupport::pinOf(anonymousRoot) + "'";
    const std::string failing = "Failing request to localhost due to certificate pinning error";
    EXPECT_EQ(programRecorder()->textsOn("certificate-pinning"),
              (std::vector<std::string>{full, failing, failing}));
    const auto entries = programRecorder()->entries();
    // The full record names the root's key: the last certificate of the chain.
    EXPECT_EQ(entries[0].attributes,
              (Attributes{{"ios.certificate-pinning.root_cert_hash", testsupport::pinOf(anonymousRoot)}}));
    EXPECT_EQ(entries[0].level, LogLevel::error);

    // With no pins at all every certificate is listed and the request fails.
    programRecorder()->clear();
    // An empty pin set does not switch the check off: even a chain that passed evaluation is
    // refused.
    EXPECT_EQ(CertificatePinning({}).handleAuthenticationChallenge(challengeFor({pki().leaf})).first,
              AuthChallengeDisposition::cancelAuthenticationChallenge);
    EXPECT_EQ(programRecorder()->textsOn("certificate-pinning").back(), failing);
}

TEST(PinningSettingsTest, HashFilesKeepOnlyWellFormedPins) {
    testsupport::TemporaryDirectory directory;
    const auto pin = testsupport::pinOf(selfSigned(KeyKind::ecP256));
    // The comment, the blank line and both malformed entries are dropped, and the spaces around
    // the real pin are trimmed. AAAA is valid base64 but decodes to 3 bytes, not the 32 of a
    // digest. The temporary stream closes at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(directory / "pins.txt") << "# built-in pins\n\n  " << pin << "  \nnot-a-pin\nAAAA\n";
    EXPECT_EQ(CertificatePinning::readPublicKeyHashes(directory / "pins.txt"),
              CertificatePinning::PublicKeyHashes{pin});
    // A missing file gives an empty set and not an error.
    EXPECT_TRUE(CertificatePinning::readPublicKeyHashes(directory / "absent.txt").empty());
}

TEST(PinningSettingsTest, ManagedPinsComeOnlyFromAnAdministratorsFileOfTheRightShape) {
    testsupport::TemporaryDirectory directory;
    // The expected owner is a parameter, so the test can cast the current user as the
    // administrator and needs no root rights.
    const uid_t me = ::getuid();
    // The mode is set explicitly because the process umask would otherwise strip the write bits
    // that two of the files need.
    auto write = [&](const std::string& name, const std::string& json, mode_t mode = 0644) {
        const auto path = directory / (name + ".json");
        std::ofstream(path) << json;
        ::chmod(path.c_str(), mode);
    };
    write("app.ok", R"({"com.veltra.pinned_cert_hash_list": ["a", "b"]})");
    write("app.single", R"({"com.veltra.pinned_cert_hash_list": "a"})");
    // One element that is not a string rejects the whole list; the valid "a" beside it is not
    // kept.
    write("app.mixed", R"({"com.veltra.pinned_cert_hash_list": ["a", 1]})");
    write("app.writable", R"({"com.veltra.pinned_cert_hash_list": ["a"]})", 0666);
    write("app.group-writable", R"({"com.veltra.pinned_cert_hash_list": ["a"]})", 0664);
    // The link points to a file that is accepted under its own name, so its refusal below is due
    // to the link itself.
    std::filesystem::create_symlink(directory / "app.ok.json", directory / "app.link.json");
    // Short values such as "a" pass here: unlike the hash files, managed lists are not filtered
    // for well-formed pins.
    EXPECT_EQ(CertificatePinning::managedPublicKeyHashes(directory.path(), "app.ok", me),
              (CertificatePinning::PublicKeyHashes{"a", "b"}));
    for (const char* name : {"app.single", "app.mixed", "app.writable", "app.group-writable", "app.link",
                             "app.absent", "../app.ok"}) {
        EXPECT_TRUE(CertificatePinning::managedPublicKeyHashes(directory.path(), name, me).empty()) << name;
    }
    // A file that is not the administrator's is ignored.
    EXPECT_TRUE(CertificatePinning::managedPublicKeyHashes(directory.path(), "app.ok", me + 1).empty());
}

TEST(FailedCertificateNameTest, PublishesOnlyChanges) {
    using Name = CertificatePinning::CertificateName;
    std::vector<std::optional<Name>> seen;
    auto subscription = CertificatePinning::failedCertificateName().publisher().sink(
        [&](const std::optional<Name>& name) { seen.push_back(name); });
    // Subscribing may itself deliver the current value, so the comparison below starts after
    // whatever had arrived by now.
    const auto start = seen.size();
    // Four values are published and three are expected: the repeated unknown is dropped, while two
    // known names that differ both get through.
    CertificatePinning::publishFailedCertificateName(Name::unknown());
    CertificatePinning::publishFailedCertificateName(Name::unknown());
    CertificatePinning::publishFailedCertificateName(Name::known("Example Root CA"));
    CertificatePinning::publishFailedCertificateName(Name::known("Other Root CA"));
    EXPECT_EQ(std::vector<std::optional<Name>>(seen.begin() + static_cast<long>(start), seen.end()),
              (std::vector<std::optional<Name>>{Name::unknown(), Name::known("Example Root CA"),
                                                Name::known("Other Root CA")}));
}

} // namespace
