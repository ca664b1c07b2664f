#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::security {

/// A certificate with its private key, both PEM. Keys live only in memory or in owner-only files
/// outside the source tree.
struct SigningIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

/// A self-signed root certificate authority (P-256 key, CA:TRUE, keyCertSign).
SigningIdentity makeRootCertificateAuthority(std::string_view commonName, int validDays = 3650);

/// A code-signing leaf issued by `issuer`: subject CN = commonName and OU = teamIdentifier,
/// CA:FALSE, digitalSignature, extended key usage codeSigning.
SigningIdentity issueCodeSigningCertificate(const SigningIdentity& issuer, std::string_view commonName,
                                            std::string_view teamIdentifier, int validDays = 3650);

/// A detached CMS signature (DER, SHA-256, signer certificate included) over `bytes`.
std::vector<std::uint8_t> signDetached(const SigningIdentity& signer, std::span<const std::uint8_t> bytes);

/// Writes the detached signature of `file` to "<file>.sig" (atomically, by rename).
void signFile(const SigningIdentity& signer, const std::filesystem::path& file);

/// The signature path that belongs to an executable: "<executable>.sig".
std::filesystem::path signaturePath(const std::filesystem::path& executable);

/// The build's local development CA: a root and one signing leaf per team, kept in an owner-only
/// directory outside the source tree ($FERNE_DEV_CA_DIR, default $XDG_DATA_HOME/ferne-dev-ca).
/// Created on first use; never committed anywhere.
class DevelopmentCertificateAuthority {
public:
    explicit DevelopmentCertificateAuthority(std::filesystem::path directory = defaultDirectory());

    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& directory() const { return directory_; }
    /// "<directory>/root.pem": the root certificate peers are verified against by default.
    std::filesystem::path rootCertificatePath() const { return directory_ / "root.pem"; }

    /// The root, created when missing.
    SigningIdentity root();
    /// The signing identity of a team, issued by the root when missing.
    SigningIdentity signer(std::string_view teamIdentifier);

private:
    SigningIdentity rootLocked();

    std::filesystem::path directory_;
};

} // namespace platform::security
