#include "Platform/Security/CodeSigner.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/XDGDirectories.h"
#include "Platform/Security/OpenSSLHandles.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::security {

using namespace detail;

namespace {

[[noreturn]] void fail(const std::string& what) {
    unsigned long code = ERR_get_error();
    char reason[256] = "";
    if (code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    ERR_clear_error();
    throw GenericError("platform.security.signing", 1, what + (code != 0 ? std::string(": ") + reason : ""));
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "cannot generate a key");
    return key;
}

std::string pemOf(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "cannot write a certificate");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(length)};
}

std::string pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "cannot write a key");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(length)};
}

X509Ptr certificateFrom(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    check(certificate != nullptr, "cannot read a certificate");
    return certificate;
}

KeyPtr keyFrom(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    check(key != nullptr, "cannot read a private key");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "cannot make a certificate extension");
    int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "cannot add a certificate extension");
}

void addNameEntry(X509_NAME* name, const char* field, std::string_view value) {
    check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0) == 1,
          "cannot set a certificate name");
}

X509Ptr newCertificate(EVP_PKEY* key, int validDays) {
    X509Ptr certificate(X509_new());
    check(certificate != nullptr, "cannot make a certificate");
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "cannot draw a serial number");
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())),
          "cannot set a serial");
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(validDays) * 24 * 60 * 60);
    check(X509_set_pubkey(certificate.get(), key) == 1, "cannot set a public key");
    return certificate;
}

// The whole file in one read: executables run to hundreds of megabytes in sanitizer builds.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string contents(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    contents.resize(static_cast<std::size_t>(in.gcount()));
    return contents;
}

// Writes by rename so that a reader never sees half a file; `mode` applies to the new file.
void writeAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        throw PosixError(errno, "cannot create " + temporary.string());
    }
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw PosixError(error, "cannot write " + temporary.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw PosixError(error, "cannot replace " + path.string());
    }
}

bool isPlainName(std::string_view text) {
    if (text.empty() || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return text.front() != '.';
}

// Serialises creation across concurrent builds, so a key never pairs with another run's certificate.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::filesystem::path& directory) {
        std::filesystem::create_directories(directory);
        std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
        fd_ = ::open((directory / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            int error = errno;
            if (fd_ >= 0) {
                ::close(fd_);
            }
            throw PosixError(error, "cannot lock " + directory.string());
        }
    }
    ~DirectoryLock() { ::close(fd_); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

SigningIdentity makeRootCertificateAuthority(std::string_view commonName, int validDays) {
    KeyPtr key = newKey();
    X509Ptr certificate = newCertificate(key.get(), validDays);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    addNameEntry(name, "CN", commonName);
    check(X509_set_issuer_name(certificate.get(), name) == 1, "cannot set the issuer");
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "cannot sign the root certificate");
    return {pemOf(certificate.get()), pemOf(key.get())};
}

SigningIdentity issueCodeSigningCertificate(const SigningIdentity& issuer, std::string_view commonName,
                                            std::string_view teamIdentifier, int validDays) {
    X509Ptr issuerCertificate = certificateFrom(issuer.certificatePem);
    KeyPtr issuerKey = keyFrom(issuer.privateKeyPem);
    KeyPtr key = newKey();
    X509Ptr certificate = newCertificate(key.get(), validDays);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    addNameEntry(name, "CN", commonName);
    addNameEntry(name, "OU", teamIdentifier);
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate.get())) == 1,
          "cannot set the issuer");
    addExtension(certificate.get(), issuerCertificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), issuerCertificate.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), issuerCertificate.get(), NID_ext_key_usage, "critical,codeSigning");
    addExtension(certificate.get(), issuerCertificate.get(), NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), issuerCertificate.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) > 0, "cannot sign the certificate");
    return {pemOf(certificate.get()), pemOf(key.get())};
}

std::vector<std::uint8_t> signDetached(const SigningIdentity& signer, std::span<const std::uint8_t> bytes) {
    X509Ptr certificate = certificateFrom(signer.certificatePem);
    KeyPtr key = keyFrom(signer.privateKeyPem);
    BioPtr data(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    check(data != nullptr, "cannot read the data to sign");
    CmsPtr cms(CMS_sign(certificate.get(), key.get(), nullptr, data.get(),
                        CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP));
    check(cms != nullptr, "cannot sign");
    BioPtr out(BIO_new(BIO_s_mem()));
    check(out && i2d_CMS_bio(out.get(), cms.get()) == 1, "cannot encode the signature");
    char* der = nullptr;
    long length = BIO_get_mem_data(out.get(), &der);
    return {reinterpret_cast<std::uint8_t*>(der), reinterpret_cast<std::uint8_t*>(der) + length};
}

std::filesystem::path signaturePath(const std::filesystem::path& executable) {
    std::filesystem::path path = executable;
    path += ".sig";
    return path;
}

void signFile(const SigningIdentity& signer, const std::filesystem::path& file) {
    std::string contents = readText(file);
    if (contents.empty() && !std::filesystem::exists(file)) {
        throw PosixError(ENOENT, "cannot read " + file.string());
    }
    auto signature =
        signDetached(signer, {reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()});
    writeAtomically(signaturePath(file), {reinterpret_cast<const char*>(signature.data()), signature.size()},
                    0644);
}

// MARK: - DevelopmentCertificateAuthority

DevelopmentCertificateAuthority::DevelopmentCertificateAuthority(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::filesystem::path DevelopmentCertificateAuthority::defaultDirectory() {
    if (const char* value = std::getenv("FERNE_DEV_CA_DIR"); value != nullptr && value[0] == '/') {
        return value;
    }
    return xdg::dataHome() / "ferne-dev-ca";
}

SigningIdentity DevelopmentCertificateAuthority::root() {
    DirectoryLock lock(directory_);
    return rootLocked();
}

SigningIdentity DevelopmentCertificateAuthority::rootLocked() {
    auto keyPath = directory_ / "root.key";
    if (std::filesystem::exists(rootCertificatePath()) && std::filesystem::exists(keyPath)) {
        return {readText(rootCertificatePath()), readText(keyPath)};
    }
    // Leaves of an earlier root would no longer chain to the new one.
    std::filesystem::remove_all(directory_ / "signers");
    SigningIdentity root = makeRootCertificateAuthority("Ferne Development Root CA");
    writeAtomically(keyPath, root.privateKeyPem, 0600);
    writeAtomically(rootCertificatePath(), root.certificatePem, 0644);
    return root;
}

SigningIdentity DevelopmentCertificateAuthority::signer(std::string_view teamIdentifier) {
    if (!isPlainName(teamIdentifier)) {
        throw GenericError("platform.security.signing", 2,
                           "team identifier must be 1-64 letters, digits, '.', '-' or '_'");
    }
    DirectoryLock lock(directory_);
    SigningIdentity issuer = rootLocked();
    auto base = directory_ / "signers";
    auto certificatePath = base / (std::string(teamIdentifier) + ".pem");
    auto keyPath = base / (std::string(teamIdentifier) + ".key");
    if (std::filesystem::exists(certificatePath) && std::filesystem::exists(keyPath)) {
        return {readText(certificatePath), readText(keyPath)};
    }
    std::filesystem::create_directories(base);
    std::filesystem::permissions(base, std::filesystem::perms::owner_all);
    // A certificate's common name holds at most 64 characters: a long team name stands alone.
    std::string commonName = "Ferne Development Signing (" + std::string(teamIdentifier) + ")";
    if (commonName.size() > 64) {
        commonName = teamIdentifier;
    }
    SigningIdentity leaf = issueCodeSigningCertificate(issuer, commonName, teamIdentifier);
    writeAtomically(keyPath, leaf.privateKeyPem, 0600);
    writeAtomically(certificatePath, leaf.certificatePem, 0644);
    return leaf;
}

} // namespace platform::security
