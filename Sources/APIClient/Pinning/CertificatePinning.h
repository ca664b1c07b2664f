#pragma once

#include "CombineToolbelt/PublishedProperty.h"
#include "VTRLogging/Log.h"

#include "Platform/URLLoading/ServerTrust.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

/// The public-key pins of the backend's TLS connections. A connection is accepted only when the
/// standard evaluation of its chain succeeds and one certificate of the verified chain carries a
/// public key whose hash (Base64 of SHA-256 of the DER SubjectPublicKeyInfo) is expected. Immutable
/// after creation: any thread may ask it.
class CertificatePinning {
public:
    /// The name shown for the certificate that failed pinning: its subject summary, or unknown.
    struct CertificateName {
        static CertificateName known(std::string summary) { return CertificateName{std::move(summary)}; }
        static CertificateName unknown() { return CertificateName{std::nullopt}; }

        bool isKnown() const { return summary.has_value(); }
        std::optional<std::string> summary;
        friend bool operator==(const CertificateName&, const CertificateName&) = default;
    };

    using PublicKeyHashes = std::set<std::string>;
    using ChallengeAnswer =
        std::pair<platform::AuthChallengeDisposition, std::optional<platform::URLCredential>>;

    explicit CertificatePinning(PublicKeyHashes expectedPublicKeyHashes)
        : expectedPublicKeyHashes_(std::move(expectedPublicKeyHashes)) {}

    const PublicKeyHashes& expectedPublicKeyHashes() const { return expectedPublicKeyHashes_; }

    /// Answers a server-trust challenge: use-credential when the standard evaluation for the host
    /// succeeds and a certificate of the chain, walked from the root towards the leaf, has an
    /// expected key; cancel otherwise.
    ChallengeAnswer
    handleAuthenticationChallenge(const platform::URLAuthenticationChallenge& challenge) const;

    /// The built-in pins, read once per process from the file the deployment installs with the
    /// application (`PinningSources::builtInPinsFile`). Without the file the set is empty and
    /// every pinned request fails.
    static const PublicKeyHashes& defaultPublicKeyHashes();
    /// The pins of a hash file: one Base64 SHA-256 digest a line; blank lines and lines starting
    /// with "#" are skipped, lines of another form are ignored.
    static PublicKeyHashes readPublicKeyHashes(const std::filesystem::path& file);

    /// The pins an administrator adds for an application: the array of strings under
    /// "com.veltra.pinned_cert_hash_list" in `<directory>/<application identifier>.json`, read only
    /// when the file is a regular file owned by root and writable by no one else. A missing file,
    /// one of another owner or mode, or one of another shape gives none.
    static PublicKeyHashes managedPublicKeyHashes(const std::filesystem::path& directory,
                                                  const std::string& applicationIdentifier,
                                                  uid_t requiredOwner = 0);

    /// The name of the last certificate that failed pinning, published to its observers; none at
    /// first. Touched only on the main queue.
    static PublishedMutableProperty<std::optional<CertificateName>>& failedCertificateName();
    /// On the main queue: stores `name` when it differs from the current value.
    static void publishFailedCertificateName(const CertificateName& name);

    /// The "certificate-pinning" log, made once per process.
    static const Log& log();

private:
    void logPinningErrorIfNeeded(
        const std::string& host,
        const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>&
            certificateChain) const;

    const PublicKeyHashes expectedPublicKeyHashes_;
};

/// The pin of a certificate's public key: Base64 of SHA-256 over the standard SubjectPublicKeyInfo
/// header of its kind and the key's bits, for RSA keys of 2048, 3072 and 4096 bits and elliptic
/// curve keys on P-256, P-384 and P-521. None for any other key, with a record.
std::optional<std::string> publicKeyHash(const platform::Certificate& certificate);

/// The chain of a server trust, leaf first; empty (with a record) when the trust has none.
std::vector<platform::Certificate> certificateChain(const platform::ServerTrust& trust);

} // namespace vtr
