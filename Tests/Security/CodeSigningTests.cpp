/*
 * Signs copies of a small system program and checks who accepts them: the verifier, which judges
 * the signature file beside an executable against a root certificate, and the peer check, which
 * does the same for a running process and then applies a requirement on the signer. Helpers build
 * certificates and signatures of shapes the signing tool does not produce. The fixture shares its
 * identities across the suite, while each test gets its own folder, log and verifier. Further
 * tests cover the requirement language, where a root may be loaded from, and the development
 * authority that issues signers.
 */
#include "Tests/Support/CapturingLogSink.h"
#include "Tests/Support/RunningProcess.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/TestCertificates.h"

#include "Platform/OSLog/Logger.h"
#include "Platform/Security/CodeRequirement.h"
#include "Platform/Security/CodeSigner.h"
#include "Platform/Security/CodeSigningError.h"
#include "Platform/Security/CodeVerifier.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::security;
namespace fs = std::filesystem;

namespace {

// Evaluating this text looks at the signer's fields alone: {"TEAM1", "x"} satisfies it with no
// certificate in sight. That the signer chains to the right root must therefore be settled by the
// verifier beforehand.
const std::string kRequirement = "anchor apple generic and certificate leaf[subject.OU] = \"TEAM1\"";

using testsupport::RunningProcess;

/// A signing identity's certificate and key, read from their PEM texts.
testsupport::Identity identityOf(const SigningIdentity& identity) {
    // The BIO reads straight from the bytes of `pem` and does not copy them, so the string has to
    // outlive it. Here the identity's own strings do, and each BIO lasts until the end of its
    // PEM_read call.
    auto read = [](const std::string& pem) {
        return std::unique_ptr<BIO, decltype(&BIO_free)>(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    };
    return {
        testsupport::CertificatePtr(
            PEM_read_bio_X509(read(identity.certificatePem).get(), nullptr, nullptr, nullptr), &X509_free),
        testsupport::KeyPtr(
            PEM_read_bio_PrivateKey(read(identity.privateKeyPem).get(), nullptr, nullptr, nullptr),
            &EVP_PKEY_free)};
}

/// A certificate and key of the test PKI as a signing identity.
SigningIdentity signingIdentityOf(const testsupport::Identity& identity) {
    std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new(BIO_s_mem()), &BIO_free);
    // The null cipher writes the key unencrypted, so it can be read back without a passphrase.
    PEM_write_bio_PrivateKey(key.get(), identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no terminating zero. The text is copied by
    // length before the BIO is freed on return.
    const long length = BIO_get_mem_data(key.get(), &data);
    return {testsupport::pemOf(identity.certificate.get()),
            std::string(data, static_cast<std::size_t>(length))};
}

/// A certificate of `issuer`'s for the code of the teams `units`, with the given extensions (NID,
/// value): the shapes of certificate the signing tool never makes.
SigningIdentity certificateOf(const SigningIdentity& issuer,
                              std::initializer_list<std::pair<int, const char*>> extensions,
                              std::initializer_list<const char*> units) {
    const auto ca = identityOf(issuer);
    testsupport::Identity leaf{testsupport::CertificatePtr(X509_new(), &X509_free),
                               testsupport::makeKey(testsupport::KeyKind::ecP256)};
    X509* certificate = leaf.certificate.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that may carry
    // extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    // Valid from an hour ago to an hour ahead, so dates are not what gets this certificate
    // refused.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, leaf.key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Odd Signer"), -1, -1, 0);
    // Each unit is appended as a separate OU entry, so two units give a subject that names two
    // teams rather than one joined name.
    for (const char* unit : units) {
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(unit),
                                   -1, -1, 0);
    }
    X509_set_issuer_name(certificate, X509_get_subject_name(ca.certificate.get()));
    X509V3_CTX context;
    // `context` starts as uninitialised memory and X509V3_set_ctx does not set its configuration
    // database, so that pointer is cleared here. The extension texts are then read without a
    // database.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, ca.certificate.get(), certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        // X509_add_ext stores a copy, which leaves this one to be freed here.
        X509_EXTENSION_free(extension);
    }
    // The signature covers the names, dates, key and extensions, so it must come after the last
    // change to them.
    X509_sign(certificate, ca.key.get(), EVP_sha256());
    return signingIdentityOf(leaf);
}

/// A CMS signature of `file` by `signer` that carries the signed bytes in itself.
std::string attachedSignatureOf(const SigningIdentity& signer, const fs::path& file) {
    const auto identity = identityOf(signer);
    const std::string bytes = testsupport::readFile(file);
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
    // Without CMS_DETACHED the content is embedded in the signature. CMS_BINARY keeps the bytes as
    // they are; otherwise line ends would be converted as for text.
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(identity.certificate.get(), identity.key.get(), nullptr, in.get(),
                 CMS_BINARY | CMS_NOSMIMECAP),
        &CMS_ContentInfo_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    i2d_CMS_bio(out.get(), cms.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

/// The status of the CodeSigningError `f` throws; nullopt when it throws none.
template <typename F>
std::optional<CodeSigningError::Status> refusalOf(F&& f) {
    // Acceptance gives nullopt, which equals no status, so a test that expects a refusal fails
    // when there is none. An exception of another type passes through and fails the test as well.
    try {
        f();
        return std::nullopt;
    } catch (const CodeSigningError& error) {
        return error.status();
    }
}

// Holds two roots and three signers, made once for the suite because the tests only read them. The
// signers differ from `team1` in one respect each: `team2` has another team under the same root,
// and `foreignTeam1` has the same team under another root. Either half of the rule, root or team,
// can thus be tested alone.
class CodeSigningTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The roots come first, since the signers below are issued from them.
        ours = new SigningIdentity(makeRootCertificateAuthority("Test Root"));
        other = new SigningIdentity(makeRootCertificateAuthority("Other Root"));
        team1 = new SigningIdentity(issueCodeSigningCertificate(*ours, "Test Signer", "TEAM1"));
        team2 = new SigningIdentity(issueCodeSigningCertificate(*ours, "Test Signer 2", "TEAM2"));
        foreignTeam1 = new SigningIdentity(issueCodeSigningCertificate(*other, "Foreign Signer", "TEAM1"));
    }
    static void TearDownTestSuite() {
        for (auto* identity : {ours, other, team1, team2, foreignTeam1}) {
            delete identity;
        }
    }

    fs::path copyOfSleep(const std::string& name) {
        auto path = dir / name;
        // A real program is needed because some tests also run the copy. copy_file fails on an
        // existing target, so each name may be used once in a test.
        fs::copy_file("/usr/bin/sleep", path);
        return path;
    }

    // The sink is new for each test, so message counts start at zero.
    void SetUp() override { platform::oslog::setCurrentSink(log); }
    void TearDown() override { platform::oslog::setCurrentSink(nullptr); }

    static inline SigningIdentity *ours, *other, *team1, *team2, *foreignTeam1;
    std::shared_ptr<testsupport::CapturingLogSink> log = std::make_shared<testsupport::CapturingLogSink>();
    testsupport::TemporaryDirectory dir;
    // Knows the first root only; what the other root has issued must come out as untrusted.
    std::shared_ptr<CodeVerifier> verifier = CodeVerifier::withRootCertificates(ours->certificatePem);
};

TEST_F(CodeSigningTest, TheRequirementAdmitsOnlyCodeOfOurTeamSignedUnderOurRoot) {
    // `status` is what the verifier throws, and nullopt means that it accepts the file. `admitted`
    // is the final answer once the requirement is applied. The two part in "other-team": the
    // signature verifies, but TEAM2 is not TEAM1, so the process is refused without any
    // verification error.
    struct Case {
        std::string name;
        const SigningIdentity* signer;
        bool tamperAfterSigning;
        bool admitted;
        std::optional<CodeSigningError::Status> status;
        std::string refusal; // the logged reason
    };
    const Case cases[] = {
        {"unsigned", nullptr, false, false, CodeSigningError::unsigned_, "code object is not signed at all"},
        {"other-ca", foreignTeam1, false, false, CodeSigningError::untrusted, "the signer is not trusted"},
        {"tampered", team1, true, false, CodeSigningError::signatureFailed, "the signature does not match"},
        {"other-team", team2, false, false, std::nullopt, "requirement not met"},
        {"ours", team1, false, true, std::nullopt, ""},
    };
    PeerCodeCheck check;
    // Returns 0 and fills `check` on success. Passing the verifier ties the check to the test root
    // instead of the configured one.
    ASSERT_EQ(makePeerCodeCheck(kRequirement, check, verifier), 0);
    auto requirement = CodeRequirement::parse(kRequirement);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = copyOfSleep(c.name);
        if (c.signer) {
            signFile(*c.signer, path);
        }
        if (c.tamperAfterSigning) {
            // One more byte changes the file but not the signature beside it, so the two no longer
            // match. The program still starts, because the loader ignores bytes past the end of an
            // ELF image, and the process check can be tried on it too.
            std::ofstream(path, std::ios::app | std::ios::binary) << '\0';
        }

        try {
            auto information = verifier->verifyExecutable(path);
            EXPECT_FALSE(c.status.has_value()) << "verified unexpectedly";
            // Reached only when verification succeeds, so the requirement is never asked about a
            // signer that was not verified.
            EXPECT_EQ(requirement.isSatisfiedBy(information), c.admitted);
        } catch (const CodeSigningError& error) {
            ASSERT_TRUE(c.status.has_value()) << error.description();
            EXPECT_EQ(error.status(), *c.status) << error.description();
        }

        RunningProcess process(path);
        ASSERT_GT(process.pid(), 0);
        // Counted before the check, so that one refusal must add one message and an admission
        // none.
        const auto logged = log->messages().size();
        EXPECT_EQ(check(process.pid(), ::getuid()), c.admitted);
        const auto messages = log->messages();
        if (c.admitted) {
            EXPECT_EQ(messages.size(), logged);
        } else {
            ASSERT_EQ(messages.size(), logged + 1) << "a refusal was not logged";
            // Only the start is compared, which leaves room for further detail after the reason.
            EXPECT_TRUE(messages.back().starts_with("refused peer " + std::to_string(process.pid()) + ": " +
                                                    c.refusal))
                << messages.back();
        }
    }
}

TEST_F(CodeSigningTest, AProcessIsJudgedByTheFileItRunsNotByWhatLaterLiesAtItsPath) {
    auto path = copyOfSleep("replaced");
    signFile(*team1, path);
    PeerCodeCheck check;
    ASSERT_EQ(makePeerCodeCheck(kRequirement, check, verifier), 0);

    RunningProcess process(path);
    ASSERT_GT(process.pid(), 0);
    EXPECT_TRUE(check(process.pid(), ::getuid()));
    // The same pid passed a moment ago, so only the user can cause this refusal.
    EXPECT_FALSE(check(process.pid(), ::getuid() + 1))
        << "a process of another user (or a reused pid) passed";

    // Another signed file moved over the path: the old signature no longer belongs to the process.
    auto replacement = copyOfSleep("replacement");
    // The replacement carries a valid signature of the same team, and both files move together
    // below. The path then holds code that would verify by itself, while the process still runs
    // the old file, which no longer has a name. Looking up the path alone would admit it.
    signFile(*team1, replacement);
    fs::rename(replacement, path);
    fs::rename(signaturePath(replacement), signaturePath(path));
    EXPECT_FALSE(check(process.pid(), ::getuid()));
    // Beyond the highest pid Linux can hand out, so no process can have it.
    EXPECT_FALSE(check(999'999'999, ::getuid()));

    const auto refusals = log->messages();
    // The wrong user, the deleted file and the unknown pid, in this order; the first check was
    // admitted and logged nothing. Index 1 is therefore the deleted file.
    ASSERT_EQ(refusals.size(), 3u) << "each refusal is logged";
    auto pid = std::to_string(process.pid());
    EXPECT_EQ(refusals[1], "refused peer " + pid + ": the code of process " + pid + " was deleted");
}

TEST_F(CodeSigningTest, AResultIsRememberedOnlyForTheSameFiles) {
    auto path = copyOfSleep("resigned");
    signFile(*team2, path);
    // Examines the file once, so a result for TEAM2 may be remembered when the signature is
    // replaced.
    EXPECT_EQ(verifier->verifyExecutable(path).teamIdentifier, "TEAM2");
    signFile(*team1, path); // a new signature file: a new identity, examined afresh
    auto information = verifier->verifyExecutable(path);
    EXPECT_EQ(information.teamIdentifier, "TEAM1");
    EXPECT_EQ(information.signerName, "Test Signer");

    // Rewritten in place, same size, its modification time put back: the change time still tells.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(100);
        const char byte = static_cast<char>(file.get() ^ 0xff);
        // get() moved the position on to 101, so it is set back to overwrite the same byte. The
        // standard also requires a seek between reading and writing on one stream.
        file.seekp(100);
        file.put(byte);
    }
    const timespec times[] = {before.st_atim, before.st_mtim};
    // Restores access and modification time, but the change time cannot be set this way: the
    // kernel moves it forward on the write and again on this very call. A memory keyed on size and
    // modification time alone would return the old result.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(refusalOf([&] { verifier->verifyExecutable(path); }), CodeSigningError::signatureFailed);
}

TEST_F(CodeSigningTest, TheRootKeyItselfIsNoCodeSigner) {
    auto path = copyOfSleep("root-signed");
    // The signer here is the certificate the verifier trusts as its root. Being trusted to issue
    // signers does not make it one.
    signFile(*ours, path);
    try {
        verifier->verifyExecutable(path);
        FAIL() << "a signature by the root's own certificate was accepted";
    } catch (const CodeSigningError& error) {
        EXPECT_EQ(error.status(), CodeSigningError::untrusted);
    }
}

TEST_F(CodeSigningTest, ACertificateOfOurRootForAnotherPurposeSignsNoCode) {
    auto path = copyOfSleep("server-signed");
    // A TLS server's certificate (extended key usage serverAuth, no CA) under our root.
    const auto root = identityOf(*ours);
    // The chain to the root is sound and the signature matches the file, so the certificate's
    // purpose is the one thing left to refuse.
    signFile(signingIdentityOf(testsupport::issue({.commonName = "Test Server"},
                                                  testsupport::makeKey(testsupport::KeyKind::ecP256), &root)),
             path);
    try {
        verifier->verifyExecutable(path);
        FAIL() << "a signature by a TLS server's certificate was accepted";
    } catch (const CodeSigningError& error) {
        EXPECT_EQ(error.status(), CodeSigningError::untrusted);
    }
}

TEST_F(CodeSigningTest, OnlyALeafCertifiedForCodeSigningSignsCode) {
    // Each refused case departs from an acceptable certificate in one point, and "one-team" shows
    // that the unaltered combination passes.
    struct Case {
        std::string name;
        SigningIdentity signer;
        std::optional<SigningInformation> information; // nullopt: refused as untrusted
    };
    // Together these three make an acceptable signer: no authority, allowed to sign, and meant for
    // code. The cases drop or replace one of them.
    const auto leafUsage = std::pair{NID_basic_constraints, "critical,CA:FALSE"};
    const auto signing = std::pair{NID_key_usage, "critical,digitalSignature"};
    const auto code = std::pair{NID_ext_key_usage, "critical,codeSigning"};
    const Case cases[] = {
        {"no-extended-usage", certificateOf(*ours, {leafUsage, signing}, {"TEAM1"}), std::nullopt},
        {"no-signing-usage",
         certificateOf(*ours, {leafUsage, {NID_key_usage, "critical,keyAgreement"}, code}, {"TEAM1"}),
         std::nullopt},
        {"authority",
         certificateOf(*ours,
                       {{NID_basic_constraints, "critical,CA:TRUE"},
                        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                        code},
                       {"TEAM1"}),
         std::nullopt},
        // Two teams name no team: such code meets no team clause.
        {"two-teams", certificateOf(*ours, {leafUsage, signing, code}, {"TEAM1", "TEAM2"}),
         SigningInformation{"", "Odd Signer"}},
        {"one-team", certificateOf(*ours, {leafUsage, signing, code}, {"TEAM1"}),
         SigningInformation{"TEAM1", "Odd Signer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = copyOfSleep(c.name);
        signFile(c.signer, path);
        if (c.information) {
            // Compares team and signer name together. For "two-teams" the file still verifies but
            // its team is empty, so the refusal is left to the requirement.
            EXPECT_EQ(verifier->verifyExecutable(path), *c.information);
        } else {
            EXPECT_EQ(refusalOf([&] { verifier->verifyExecutable(path); }), CodeSigningError::untrusted);
        }
    }
}

TEST_F(CodeSigningTest, ASignatureIsOneDetachedSignatureBesideARegularFile) {
    // An attached signature brings its own copy of the content, so it could be consistent in
    // itself without saying anything about the file beside it. It is refused even though the copy
    // does match here.
    auto attached = copyOfSleep("attached");
    testsupport::writeFile(signaturePath(attached), attachedSignatureOf(*team1, attached));
    // A valid signature padded past the size any signature may have.
    auto padded = copyOfSleep("padded");
    signFile(*team1, padded);
    // Grows the file with zeros to 1,048,577 bytes, one more than 1 MiB. The signature at its
    // start is still whole, so a reader that stopped after it would accept the file.
    fs::resize_file(signaturePath(padded), (1 << 20) + 1);
    // The folder gets a signature file of its own, so the refusal is about the folder not being a
    // regular file. A missing path gives the same status.
    fs::create_directory(dir / "folder");
    testsupport::writeFile(signaturePath(dir / "folder"), "not a signature");

    const std::pair<fs::path, CodeSigningError::Status> cases[] = {
        {attached, CodeSigningError::signatureFailed},
        {padded, CodeSigningError::signatureFailed},
        {dir / "folder", CodeSigningError::noSuchCode},
        {dir / "missing", CodeSigningError::noSuchCode},
    };
    for (const auto& [path, status] : cases) {
        EXPECT_EQ(refusalOf([&] { verifier->verifyExecutable(path); }), status) << path;
    }
}

TEST(CodeRequirement, ParsesTheRequirementLanguageAndRefusesAnythingElse) {
    auto requirement = CodeRequirement::parse(kRequirement);
    EXPECT_TRUE(requirement.isSatisfiedBy({"TEAM1", "x"}));
    // The whole value must be equal; sharing the start "TEAM1" is not enough.
    EXPECT_FALSE(requirement.isSatisfiedBy({"TEAM11", "x"}));
    EXPECT_FALSE(requirement.isSatisfiedBy({"", "x"}));
    // A signer without a team never meets a team clause, not even an empty one.
    EXPECT_FALSE(CodeRequirement::parse(R"(anchor apple generic and certificate leaf[subject.OU] = "")")
                     .isSatisfiedBy({"", "x"}));
    // A quoted value may contain quotes escaped by a backslash: the text stands for A "B".
    EXPECT_TRUE(CodeRequirement::parse(R"(anchor apple generic and certificate leaf[subject.CN] = "A \"B\"")")
                    .isSatisfiedBy({"T", "A \"B\""}));
    EXPECT_TRUE(CodeRequirement::parse("anchor apple generic and certificate leaf[subject.OU] = TEAM-1.x_2")
                    .isSatisfiedBy({"TEAM-1.x_2", "x"}))
        << "a bare word";

    for (const char* text : {
             "certificate leaf[subject.OU] = \"TEAM1\"",                     // no anchor
             "anchor apple generic and certificate leaf[subject.O] = \"X\"", // unknown field
             "anchor apple generic and certificate leaf[subject.OU] = \"X",  // unterminated
             "anchor apple generic or certificate leaf[subject.OU] = X",     // unknown operator
             "anchor apple generic and certificate leaf[subject.OU] != X",   // unknown comparison
             "anchor apple",
             "",
         }) {
        SCOPED_TRACE(text);
        PeerCodeCheck check;
        // The bad text is reported as a status, not as an exception, and `check` stays empty. A
        // caller that overlooks the status thus holds no check that could admit anyone.
        EXPECT_EQ(makePeerCodeCheck(text, check, nullptr), CodeSigningError::requirementInvalid);
        EXPECT_FALSE(check);
    }
}

TEST(CodeVerifier, AnUnsignedProcessHasNoSigningInformationAndAMissingRootIsReported) {
    // The test program carries no signature, and asking about oneself answers that with nullopt
    // instead of throwing.
    EXPECT_EQ(copySelfSigningInformation(), std::nullopt);
    EXPECT_THROW(CodeVerifier::withRootCertificates("not a certificate"), CodeSigningError);
    testsupport::TemporaryDirectory dir;
    EXPECT_THROW(CodeVerifier::withRootCertificateFile(dir / "missing.pem"), CodeSigningError);
}

TEST_F(CodeSigningTest, OutsideDevelopmentOnlyARootThatOnlyRootCanChangeIsTrusted) {
    // A root in a folder others may write to (the temporary directory) could be swapped.
    auto writable = dir / "root.pem";
    std::ofstream(writable) << ours->certificatePem;
    // Owner may write, the others may only read, so the mode of the file itself is acceptable.
    // What remains against it is the folder it lies in.
    fs::permissions(writable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    // The plain loader does not look at ownership; only the root-owned form below adds those
    // conditions.
    EXPECT_NO_THROW(CodeVerifier::withRootCertificateFile(writable));
    EXPECT_THROW(CodeVerifier::withRootOwnedCertificateFile(writable), CodeSigningError);
    EXPECT_THROW(CodeVerifier::withRootOwnedCertificateFile("root.pem"), CodeSigningError);

    // The system's certificate bundle is root's all the way up.
    const fs::path system = "/etc/ssl/certs/ca-certificates.crt";
    // symlink_status does not follow a link. Where the bundle is one, this check is passed over,
    // since a link is refused as a root file.
    if (fs::is_regular_file(fs::symlink_status(system))) {
        EXPECT_NO_THROW(CodeVerifier::withRootOwnedCertificateFile(system));
    }
}

TEST_F(CodeSigningTest, AnInstalledRootMustBeRootsAndWritableByNoOneElse) {
    // Giving files to another user and writing under /run both take root's rights.
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of root and of another user need root";
    // A folder of root's that only root may write to, as an installed root's folder is.
    struct stat run {};
    // lstat looks at /run itself, not at a link's target. If others could write there, the
    // accepted case below would fail for reasons outside this test.
    if (::lstat("/run", &run) != 0 || !S_ISDIR(run.st_mode) || run.st_uid != 0 ||
        (run.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        GTEST_SKIP() << "no folder of root's that only root may write to";
    testsupport::TemporaryDirectory folder("/run");
    const auto readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    auto write = [&](const std::string& name, fs::perms perms, uid_t owner) {
        auto path = folder / name;
        std::ofstream(path) << ours->certificatePem;
        // Set explicitly, because the mode of a newly created file is cut down by the umask and
        // group or world write would be lost.
        fs::permissions(path, perms);
        EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
        return path;
    };
    // The case that must pass: owned by root, mode 0644, in a folder only root may write to. The
    // files below are measured against it.
    EXPECT_NO_THROW(CodeVerifier::withRootOwnedCertificateFile(write("root.pem", readable, 0)));
    // The link leads to the file just accepted, so it can only be refused for being a link.
    fs::create_symlink(folder / "root.pem", folder / "link.pem");
    fs::create_directory(folder / "folder.pem");
    const auto oversized = write("oversized.pem", readable, 0);
    fs::resize_file(oversized, (1 << 20) + 1); // a root padded past any plausible size
    // Each entry spoils one condition: the owner, group write, world write, being a regular file
    // and not a link or folder, or the size.
    for (const auto& path : {write("nobodys.pem", readable, 65534),
                             write("group-writable.pem", readable | fs::perms::group_write, 0),
                             write("others-writable.pem", readable | fs::perms::others_write, 0),
                             folder / "link.pem", folder / "folder.pem", oversized}) {
        EXPECT_EQ(refusalOf([&] { CodeVerifier::withRootOwnedCertificateFile(path); }),
                  CodeSigningError::untrusted)
            << path;
    }
    // Whoever may write to the root's own folder could swap the root.
    fs::permissions(folder.path(), fs::perms::group_write, fs::perm_options::add);
    // The file is the one accepted at the start, and only its folder has changed. This comes last
    // because the folder now spoils whatever lies in it.
    EXPECT_EQ(refusalOf([&] { CodeVerifier::withRootOwnedCertificateFile(folder / "root.pem"); }),
              CodeSigningError::untrusted);
}

#ifdef FERNE_DEVELOPMENT_BUILD
// Walks up the order of precedence: the default data folder, then the folder named for the
// authority, then the root file named outright. Each variable set further down outranks those
// before it, and the objects restore the environment in reverse order when the test ends.
TEST(CodeVerifier, ADevelopmentBuildFindsItsRootInTheEnvironmentElseTheDevelopmentCA) {
    if (fs::exists("/etc/ferne/code-signing-root.pem")) {
        GTEST_SKIP() << "an installed root takes precedence over the development CA";
    }
    testsupport::TemporaryDirectory dir;
    const auto data = dir / "data";
    testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", data.c_str());
    // Neither a relative folder nor an empty root path counts.
    testsupport::ScopedEnvironment caDirectory("FERNE_DEV_CA_DIR", "relative/ca");
    testsupport::ScopedEnvironment root("FERNE_CODESIGN_ROOT_CERT", "");
    // The relative folder is ignored, so the default applies under XDG_DATA_HOME; the empty root
    // path likewise leaves the choice to the authority's folder.
    EXPECT_EQ(DevelopmentCertificateAuthority::defaultDirectory(), data / "ferne-dev-ca");
    EXPECT_EQ(CodeVerifier::configuredRootCertificatePath(), data / "ferne-dev-ca/root.pem");
    testsupport::ScopedEnvironment absolute("FERNE_DEV_CA_DIR", (dir / "ca").c_str());
    EXPECT_EQ(CodeVerifier::configuredRootCertificatePath(), dir / "ca/root.pem");
    testsupport::ScopedEnvironment named("FERNE_CODESIGN_ROOT_CERT", (dir / "root.pem").c_str());
    EXPECT_EQ(CodeVerifier::configuredRootCertificatePath(), dir / "root.pem");
}

TEST_F(CodeSigningTest, ADevelopmentBuildTrustsTheRootTheEnvironmentNamesWhoeverOwnsIt) {
    testsupport::writeFile(dir / "ours.pem", ours->certificatePem);
    testsupport::writeFile(dir / "other.pem", other->certificatePem);
    auto path = copyOfSleep("tool");
    signFile(*team1, path);

    PeerCodeCheck check;
    {
        // A named root that does not exist is an error. The check stays empty and nothing falls
        // back to another root.
        testsupport::ScopedEnvironment root("FERNE_CODESIGN_ROOT_CERT", (dir / "missing.pem").c_str());
        EXPECT_EQ(makePeerCodeCheck(kRequirement, check), CodeSigningError::untrusted);
        EXPECT_FALSE(check);
    }
    testsupport::ScopedEnvironment root("FERNE_CODESIGN_ROOT_CERT", (dir / "ours.pem").c_str());
    const auto configured = CodeVerifier::configured();
    // While the environment stays the same, repeated calls give the same verifier.
    EXPECT_EQ(CodeVerifier::configured(), configured);
    EXPECT_EQ(configured->verifyExecutable(path).teamIdentifier, "TEAM1");
    // No verifier is passed here, so the check has to find the configured root itself.
    ASSERT_EQ(makePeerCodeCheck(kRequirement, check), 0);
    RunningProcess process(path);
    ASSERT_GT(process.pid(), 0);
    EXPECT_TRUE(check(process.pid(), ::getuid())) << "the configured root was not used";

    // The same file was accepted above. configured() must notice the new root and must not answer
    // from the verifier it kept for the old one.
    testsupport::ScopedEnvironment otherRoot("FERNE_CODESIGN_ROOT_CERT", (dir / "other.pem").c_str());
    EXPECT_EQ(refusalOf([&] { CodeVerifier::configured()->verifyExecutable(path); }),
              CodeSigningError::untrusted)
        << "the verifier of an earlier root was kept";
}
#endif

// Follows the authority's folder through its life: creation, reuse of stored keys, the team names
// it takes, signing, and renewal after the root key is lost. The steps share one folder, so their
// order matters.
TEST(DevelopmentCertificateAuthority, KeepsItsKeysOwnerOnlyAndReusesThem) {
    testsupport::TemporaryDirectory dir;
    DevelopmentCertificateAuthority ca(dir / "ca");
    auto signer = ca.signer("TEAM1");
    // The second request returns the stored certificate. A new one on each call would differ at
    // least in its key.
    EXPECT_EQ(ca.signer("TEAM1").certificatePem, signer.certificatePem);
    EXPECT_EQ(fs::status(dir / "ca").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "ca/root.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir / "ca/signers/TEAM1.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Letters, digits, '-', '_' and '.' are accepted, up to 64 characters; 65 are refused below.
    for (const std::string& team : {std::string("A-b_c.9"), std::string(64, 'x')}) {
        EXPECT_NO_THROW(ca.signer(team)) << team;
    }
    // The team becomes part of a file name, as in signers/TEAM1.key. A slash or "../" would place
    // the key elsewhere, so such names are refused before they are used.
    for (const std::string& team : {std::string(), std::string(65, 'x'), std::string(".hidden"),
                                    std::string("../escape"), std::string("a/b")}) {
        EXPECT_THROW(ca.signer(team), platform::Error) << team;
    }

    // The signature lies beside the file, readable by every verifier whatever the signer's umask.
    auto file = dir / "tool";
    fs::copy_file("/usr/bin/sleep", file);
    // Under this umask a new file would get mode 0600 at most, yet the signature must end up as
    // 0644. The umask belongs to the whole process, so it is put back straight after signing.
    const mode_t umask = ::umask(077);
    signFile(signer, file);
    ::umask(umask);
    EXPECT_EQ(fs::status(dir / "tool.sig").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(CodeVerifier::withRootCertificateFile(ca.rootCertificatePath())
                  ->verifyExecutable(file)
                  .teamIdentifier,
              "TEAM1");
    EXPECT_THROW(signFile(signer, dir / "missing"), platform::Error);

    // A root whose key is lost is made anew, and the teams' leaves with it.
    const auto oldRoot = ca.root().certificatePem;
    // Without its key the old root can issue nothing more, so the certificate is replaced too. A
    // leaf kept from the old root would not verify under the new one, which is why TEAM1 has to be
    // issued again.
    fs::remove(dir / "ca/root.key");
    EXPECT_NE(ca.root().certificatePem, oldRoot);
    // Signs the same file once more, which replaces its old signature; the verifier below loads
    // the new root.
    signFile(ca.signer("TEAM1"), file);
    EXPECT_EQ(CodeVerifier::withRootCertificateFile(ca.rootCertificatePath())
                  ->verifyExecutable(file)
                  .teamIdentifier,
              "TEAM1");
}

TEST(CodeSigner, ALeafOfTheSigningToolCannotActAsAnAuthority) {
    const auto leaf = identityOf(
        issueCodeSigningCertificate(makeRootCertificateAuthority("Test Root"), "Test Signer", "TEAM1"));
    // The flag is set for certificates marked as an authority. If a leaf had it, the holder of one
    // team's key could issue signers in the name of other teams under the same root.
    EXPECT_EQ(X509_get_extension_flags(leaf.certificate.get()) & EXFLAG_CA, 0u);
}

} // namespace
