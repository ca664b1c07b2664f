#pragma once

#include "Platform/Security/SigningInformation.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace platform::security {

/// Verifies the code identity of executables: a detached CMS signature in "<executable>.sig" that
/// covers the executable's bytes, made by a code-signing leaf certificate that chains to the
/// maker's root certificate. Results are cached by the identity of both files (device, inode,
/// size, modification and change times), so a replaced or rewritten file is examined afresh.
/// Thread-safe.
class CodeVerifier {
public:
    /// Trusts the root certificates of a PEM text / file. Throws CodeSigningError (untrusted)
    /// when none can be read.
    static std::shared_ptr<CodeVerifier> withRootCertificates(std::string_view pem);
    static std::shared_ptr<CodeVerifier> withRootCertificateFile(const std::filesystem::path& path);

    /// Trusts the root certificates of a file only when no one but root can change it: the file
    /// (not a symbolic link) and every directory above it are owned by root and writable by neither
    /// group nor others. Throws CodeSigningError (untrusted) otherwise.
    static std::shared_ptr<CodeVerifier> withRootOwnedCertificateFile(const std::filesystem::path& path);

    /// The deployment's root certificate: /etc/ferne/code-signing-root.pem, which `configured()`
    /// trusts only when it is root's (`withRootOwnedCertificateFile`). Development builds
    /// (FERNE_DEVELOPMENT_BUILD) take $FERNE_CODESIGN_ROOT_CERT when set, else that file when
    /// present, else the local development CA's root, and trust it whoever owns it.
    static std::filesystem::path configuredRootCertificatePath();
    /// A verifier for the configured root (made once per process, re-made when the path changes).
    static std::shared_ptr<CodeVerifier> configured();

    ~CodeVerifier();

    /// Throws CodeSigningError when the executable is unsigned, its signature is invalid or does
    /// not chain to the root, or the file changed while it was examined.
    SigningInformation verifyExecutable(const std::filesystem::path& executable) const;

    /// Verifies the executable a running process was started from, through /proc/<pid>/exe: the
    /// file is opened once and the opened file is what gets checked. With `expectedUid`, a process
    /// owned by another user (e.g. a reused pid) is refused.
    SigningInformation verifyProcess(pid_t pid, std::optional<uid_t> expectedUid = std::nullopt) const;

private:
    struct Implementation;
    explicit CodeVerifier(std::unique_ptr<Implementation> implementation);
    std::unique_ptr<Implementation> implementation_;
};

/// The running process's own signing information (the stand-in of reading the signing
/// information of the process's static code): the signature must cover the executable's bytes and
/// come from a code-signing certificate; the chain is not evaluated. nullopt when the process is
/// unsigned or its signature is invalid.
std::optional<SigningInformation> copySelfSigningInformation();

} // namespace platform::security
