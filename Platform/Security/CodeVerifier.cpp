#include "Platform/Security/CodeVerifier.h"

#include "Platform/Foundation/Locked.h"
#include "Platform/Security/CodeSigner.h"
#include "Platform/Security/CodeSigningError.h"
#include "Platform/Security/OpenSSLHandles.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace platform::security {

using namespace detail;

namespace {

constexpr off_t kMaximumSignatureSize = 1 << 20;
constexpr std::size_t kMaximumCacheEntries = 256;

[[noreturn]] void refuse(CodeSigningError::Status status, std::string description) {
    ERR_clear_error();
    throw CodeSigningError(status, std::move(description));
}

std::string openSSLReason() {
    unsigned long code = ERR_peek_last_error();
    char reason[256] = "unknown reason";
    if (code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    return reason;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    static FileIdentity of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size,
                info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
                info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
    }
    auto tie() const { return std::tie(device, inode, size, modified, changed); }
    friend bool operator<(const FileIdentity& a, const FileIdentity& b) { return a.tie() < b.tie(); }
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) { return a.tie() == b.tie(); }
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

struct stat statOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        refuse(CodeSigningError::noSuchCode, std::string("cannot examine the code: ") + std::strerror(errno));
    }
    return info;
}

std::string readAll(int fd, off_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            refuse(CodeSigningError::signatureFailed, "cannot read the signature");
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::optional<std::string> uniqueOrganisationalUnit(X509* certificate) {
    X509_NAME* name = X509_get_subject_name(certificate);
    int index = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, index) >= 0) {
        return std::nullopt; // none, or ambiguous
    }
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length <= 0) {
        OPENSSL_free(utf8);
        return std::nullopt;
    }
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::string commonName(X509* certificate) {
    char buffer[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, buffer, sizeof buffer);
    return buffer;
}

// Checks that `signature` (DER CMS) is a detached signature by exactly one signer over the bytes
// of `executableFd`, made with a code-signing leaf; with `anchors`, that the leaf chains to them.
SigningInformation checkSignature(int executableFd, const std::string& signature, X509_STORE* anchors) {
    BioPtr signatureBio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
    CmsPtr cms(signatureBio ? d2i_CMS_bio(signatureBio.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        CMS_is_detached(cms.get()) != 1) {
        refuse(CodeSigningError::signatureFailed, "the signature is not a detached CMS signature");
    }
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        refuse(CodeSigningError::signatureFailed, "the signature must have exactly one signer");
    }
    // The content is streamed from the opened file; the chain is checked below, not here.
    if (::lseek(executableFd, 0, SEEK_SET) != 0) {
        refuse(CodeSigningError::noSuchCode, "cannot read the code");
    }
    BioPtr content(BIO_new_fd(executableFd, BIO_NOCLOSE));
    if (!content || CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                               CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        refuse(CodeSigningError::signatureFailed,
               "the signature does not match the code: " + openSSLReason());
    }
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    X509* leaf = signers != nullptr && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    if (leaf == nullptr) {
        sk_X509_free(signers);
        refuse(CodeSigningError::signatureFailed, "the signer's certificate is missing");
    }
    X509_up_ref(leaf);
    X509Ptr signer(leaf);
    sk_X509_free(signers);

    std::uint32_t flags = X509_get_extension_flags(signer.get());
    bool codeSigning =
        (flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(signer.get()) & XKU_CODE_SIGN);
    bool digitalSignature =
        (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(signer.get()) & KU_DIGITAL_SIGNATURE);
    if (!codeSigning || !digitalSignature || X509_check_ca(signer.get()) != 0) {
        refuse(CodeSigningError::untrusted, "the signer's certificate is not for code signing");
    }

    if (anchors != nullptr) {
        CertificateStackPtr intermediates(CMS_get1_certs(cms.get()));
        StoreContextPtr context(X509_STORE_CTX_new());
        if (!context || X509_STORE_CTX_init(context.get(), anchors, signer.get(), intermediates.get()) != 1) {
            refuse(CodeSigningError::untrusted, "cannot evaluate the certificate chain");
        }
        if (X509_verify_cert(context.get()) != 1) {
            refuse(CodeSigningError::untrusted,
                   std::string("the signer is not trusted: ") +
                       X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
        }
    }

    auto team = uniqueOrganisationalUnit(signer.get());
    return SigningInformation{team.value_or(""), commonName(signer.get())};
}

struct OpenedCode {
    FileDescriptor executable;
    std::filesystem::path path;
};

// Locates the signature of an opened executable and checks that the path still names the opened
// file, so that the signature read beside it belongs to the same file.
FileDescriptor openSignature(const OpenedCode& code, const struct stat& executableInfo) {
    if (!S_ISREG(executableInfo.st_mode)) {
        refuse(CodeSigningError::noSuchCode, "the code is not a regular file");
    }
    struct stat atPath {};
    if (::stat(code.path.c_str(), &atPath) != 0 || atPath.st_dev != executableInfo.st_dev ||
        atPath.st_ino != executableInfo.st_ino) {
        refuse(CodeSigningError::staticCodeChanged, "the code was replaced on disk: " + code.path.string());
    }
    FileDescriptor signature(::open(signaturePath(code.path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!signature) {
        refuse(CodeSigningError::unsigned_, "code object is not signed at all: " + code.path.string());
    }
    return signature;
}

OpenedCode openProcess(pid_t pid, std::optional<uid_t> expectedUid) {
    if (pid <= 0) {
        refuse(CodeSigningError::noSuchCode, "no such process");
    }
    std::string directory = "/proc/" + std::to_string(pid);
    FileDescriptor process(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!process) {
        refuse(CodeSigningError::noSuchCode, "no such process: " + std::to_string(pid));
    }
    if (expectedUid && statOf(process.get()).st_uid != *expectedUid) {
        refuse(CodeSigningError::noSuchCode, "process " + std::to_string(pid) + " belongs to another user");
    }
    FileDescriptor executable(::openat(process.get(), "exe", O_RDONLY | O_CLOEXEC));
    char target[PATH_MAX];
    ssize_t length = ::readlinkat(process.get(), "exe", target, sizeof target - 1);
    if (!executable || length <= 0) {
        refuse(CodeSigningError::noSuchCode, "cannot open the code of process " + std::to_string(pid));
    }
    std::string path(target, static_cast<std::size_t>(length));
    if (path.ends_with(" (deleted)")) {
        refuse(CodeSigningError::staticCodeChanged,
               "the code of process " + std::to_string(pid) + " was deleted");
    }
    return {std::move(executable), path};
}

OpenedCode openFile(const std::filesystem::path& path) {
    FileDescriptor executable(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!executable) {
        refuse(CodeSigningError::noSuchCode, "cannot open " + path.string() + ": " + std::strerror(errno));
    }
    return {std::move(executable), path};
}

} // namespace

// MARK: - CodeVerifier

struct CodeVerifier::Implementation {
    StorePtr anchors;

    struct Outcome {
        std::optional<SigningInformation> information;
        CodeSigningError::Status status = CodeSigningError::signatureFailed;
        std::string description;
    };
    using Key = std::pair<FileIdentity, FileIdentity>;
    Locked<std::map<Key, Outcome>> cache;

    SigningInformation verify(const OpenedCode& code) {
        struct stat executableInfo = statOf(code.executable.get());
        FileDescriptor signature = openSignature(code, executableInfo);
        struct stat signatureInfo = statOf(signature.get());
        Key key{FileIdentity::of(executableInfo), FileIdentity::of(signatureInfo)};

        auto cached = cache.withLock([&](auto& entries) -> std::optional<Outcome> {
            auto found = entries.find(key);
            return found == entries.end() ? std::nullopt : std::optional(found->second);
        });
        if (!cached) {
            cached = evaluate(code.executable.get(), signature.get(), signatureInfo.st_size);
            // Only a result about files that stayed unchanged throughout may be remembered.
            if (!(FileIdentity::of(statOf(code.executable.get())) == key.first &&
                  FileIdentity::of(statOf(signature.get())) == key.second)) {
                refuse(CodeSigningError::staticCodeChanged, "the code changed while it was examined");
            }
            cache.withLock([&](auto& entries) {
                if (entries.size() >= kMaximumCacheEntries) {
                    entries.clear();
                }
                entries.emplace(key, *cached);
            });
        }
        if (!cached->information) {
            throw CodeSigningError(cached->status, cached->description);
        }
        return *cached->information;
    }

    Outcome evaluate(int executableFd, int signatureFd, off_t signatureSize) {
        try {
            if (signatureSize <= 0 || signatureSize > kMaximumSignatureSize) {
                refuse(CodeSigningError::signatureFailed, "the signature has an implausible size");
            }
            return {checkSignature(executableFd, readAll(signatureFd, signatureSize), anchors.get()), {}, {}};
        } catch (const CodeSigningError& error) {
            return {std::nullopt, error.status(), error.description()};
        }
    }
};

CodeVerifier::CodeVerifier(std::unique_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {}

CodeVerifier::~CodeVerifier() = default;

std::shared_ptr<CodeVerifier> CodeVerifier::withRootCertificates(std::string_view pem) {
    StorePtr store(X509_STORE_new());
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    int added = 0;
    while (store && bio) {
        X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            break;
        }
        if (X509_STORE_add_cert(store.get(), certificate.get()) == 1) {
            ++added;
        }
    }
    if (added == 0) {
        refuse(CodeSigningError::untrusted, "no root certificate could be read");
    }
    ERR_clear_error(); // the end of the PEM text leaves a "no start line" entry
    auto implementation = std::make_unique<Implementation>();
    implementation->anchors = std::move(store);
    return std::shared_ptr<CodeVerifier>(new CodeVerifier(std::move(implementation)));
}

std::shared_ptr<CodeVerifier> CodeVerifier::withRootCertificateFile(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        refuse(CodeSigningError::untrusted, "cannot read the root certificate " + path.string());
    }
    off_t size = statOf(file.get()).st_size;
    if (size <= 0 || size > kMaximumSignatureSize) {
        refuse(CodeSigningError::untrusted,
               "the root certificate " + path.string() + " has an implausible size");
    }
    return withRootCertificates(readAll(file.get(), size));
}

std::shared_ptr<CodeVerifier> CodeVerifier::withRootOwnedCertificateFile(const std::filesystem::path& path) {
    // Every directory above the file, and the file itself, must be root's and writable by no one
    // else: whoever could write to one of them could swap in a root of their own.
    auto refuseUnlessRootOwned = [&](const struct stat& info, const std::filesystem::path& what) {
        if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            refuse(CodeSigningError::untrusted, "the root certificate " + path.string() +
                                                    " is not protected: " + what.string() +
                                                    " is not root's or others may write to it");
        }
    };
    if (!path.is_absolute()) {
        refuse(CodeSigningError::untrusted, "the root certificate " + path.string() + " is not absolute");
    }
    for (auto directory = path.parent_path();; directory = directory.parent_path()) {
        struct stat info {};
        if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            refuse(CodeSigningError::untrusted, "cannot examine " + directory.string());
        }
        refuseUnlessRootOwned(info, directory);
        if (directory == directory.root_path()) {
            break;
        }
    }
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!file) {
        refuse(CodeSigningError::untrusted, "cannot read the root certificate " + path.string());
    }
    struct stat info = statOf(file.get());
    if (!S_ISREG(info.st_mode)) {
        refuse(CodeSigningError::untrusted, "the root certificate " + path.string() + " is no regular file");
    }
    refuseUnlessRootOwned(info, path);
    if (info.st_size <= 0 || info.st_size > kMaximumSignatureSize) {
        refuse(CodeSigningError::untrusted,
               "the root certificate " + path.string() + " has an implausible size");
    }
    return withRootCertificates(readAll(file.get(), info.st_size));
}

std::filesystem::path CodeVerifier::configuredRootCertificatePath() {
    const std::filesystem::path system = "/etc/ferne/code-signing-root.pem";
#ifdef FERNE_DEVELOPMENT_BUILD
    if (const char* value = std::getenv("FERNE_CODESIGN_ROOT_CERT"); value != nullptr && value[0] != '\0') {
        return value;
    }
    std::error_code ignored;
    if (std::filesystem::exists(system, ignored)) {
        return system;
    }
    return DevelopmentCertificateAuthority(DevelopmentCertificateAuthority::defaultDirectory())
        .rootCertificatePath();
#else
    return system;
#endif
}

std::shared_ptr<CodeVerifier> CodeVerifier::configured() {
    static Locked<std::pair<std::filesystem::path, std::shared_ptr<CodeVerifier>>> shared;
    auto path = configuredRootCertificatePath();
    if (auto existing =
            shared.withLock([&](auto& entry) { return entry.first == path ? entry.second : nullptr; })) {
        return existing;
    }
#ifdef FERNE_DEVELOPMENT_BUILD
    auto verifier = withRootCertificateFile(path);
#else
    auto verifier = withRootOwnedCertificateFile(path);
#endif
    shared.store({path, verifier});
    return verifier;
}

SigningInformation CodeVerifier::verifyExecutable(const std::filesystem::path& executable) const {
    return implementation_->verify(openFile(executable));
}

SigningInformation CodeVerifier::verifyProcess(pid_t pid, std::optional<uid_t> expectedUid) const {
    return implementation_->verify(openProcess(pid, expectedUid));
}

std::optional<SigningInformation> copySelfSigningInformation() {
    try {
        OpenedCode code = openProcess(::getpid(), std::nullopt);
        struct stat executableInfo = statOf(code.executable.get());
        FileDescriptor signature = openSignature(code, executableInfo);
        off_t size = statOf(signature.get()).st_size;
        if (size <= 0 || size > kMaximumSignatureSize) {
            return std::nullopt;
        }
        return checkSignature(code.executable.get(), readAll(signature.get(), size), nullptr);
    } catch (const CodeSigningError&) {
        return std::nullopt;
    }
}

} // namespace platform::security
