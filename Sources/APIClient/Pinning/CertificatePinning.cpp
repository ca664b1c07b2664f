/*
 * Decides whether a TLS server may be talked to by comparing the public keys of its certificate
 * chain with a set of expected hashes. For a challenge, the standard trust evaluation runs first,
 * then `publicKeyHash` rebuilds and hashes each key's SubjectPublicKeyInfo until one is in the
 * set; every other outcome cancels. The expected hashes come from text or JSON files through the
 * static readers, which give an empty set when the file is unusable. The name of a failed
 * certificate is held in one process-wide property for observers.
 */
#include "APIClient/Pinning/CertificatePinning.h"

#include "APIClient/Pinning/PinningSources.h"

#include "Platform/Coding/Value.h"
#include "Platform/Concurrency/MainQueue.h"

#include <boost/json.hpp>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace vtr {

namespace {

using platform::AuthChallengeDisposition;

// The DER SubjectPublicKeyInfo prefixes up to the key bits: rsaEncryption with NULL parameters
// for 2048, 3072 and 4096-bit moduli (exponent 65537), id-ecPublicKey on prime256v1, secp384r1
// and secp521r1.
const std::vector<std::uint8_t> rsa2048Header = {0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06, 0x09,
                                                 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01,
                                                 0x01, 0x05, 0x00, 0x03, 0x82, 0x01, 0x0f, 0x00};
const std::vector<std::uint8_t> rsa3072Header = {0x30, 0x82, 0x01, 0xa2, 0x30, 0x0d, 0x06, 0x09,
                                                 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01,
                                                 0x01, 0x05, 0x00, 0x03, 0x82, 0x01, 0x8f, 0x00};
const std::vector<std::uint8_t> rsa4096Header = {0x30, 0x82, 0x02, 0x22, 0x30, 0x0d, 0x06, 0x09,
                                                 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01,
                                                 0x01, 0x05, 0x00, 0x03, 0x82, 0x02, 0x0f, 0x00};
const std::vector<std::uint8_t> ecP256Header = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
const std::vector<std::uint8_t> ecP384Header = {0x30, 0x76, 0x30, 0x10, 0x06, 0x07, 0x2a, 0x86,
                                                0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x05, 0x2b,
                                                0x81, 0x04, 0x00, 0x22, 0x03, 0x62, 0x00};
const std::vector<std::uint8_t> ecP521Header = {0x30, 0x81, 0x9b, 0x30, 0x10, 0x06, 0x07, 0x2a, 0x86,
                                                0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x05, 0x2b, 0x81,
                                                0x04, 0x00, 0x23, 0x03, 0x81, 0x86, 0x00};

// The default argument is evaluated where the function is called, so the record carries the file
// and line inside `publicKeyHash`, while the function name is fixed.
LogCallSite publicKeyHashSite(std::source_location site = std::source_location::current()) {
    return LogCallSite(SourceLocation{site.file_name(), site.line(), "publicKeyHash()"});
}

// Takes the earliest queued error, then empties the queue so that a later failure on this thread
// does not report a leftover from this one.
std::string openSSLErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown TLS library error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The key's external representation: the DER RSAPublicKey of an RSA key, the uncompressed point of
// an elliptic-curve key, the raw bytes of other kinds.
std::optional<std::vector<std::uint8_t>> externalRepresentation(EVP_PKEY* key, std::string& error) {
    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_RSA || type == EVP_PKEY_EC) {
        unsigned char* der = nullptr;
        // Given a null pointer, `i2d_PublicKey` allocates the buffer itself; it belongs to this
        // function and has to go back through `OPENSSL_free` once copied.
        const int length = i2d_PublicKey(key, &der);
        if (length <= 0) {
            error = openSSLErrorText();
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(der, der + length);
        OPENSSL_free(der);
        return bytes;
    }
    std::size_t length = 0;
    // The first call, without a buffer, only asks for the length; the second fills a vector of
    // that size.
    if (EVP_PKEY_get_raw_public_key(key, nullptr, &length) != 1) {
        error = openSSLErrorText();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(length);
    EVP_PKEY_get_raw_public_key(key, bytes.data(), &length);
    return bytes;
}

// Returns a pointer to one of the constants above, which the caller must not free, or null for an
// unsupported key. RSA sizes must match exactly, because the DER lengths in a header fit one key
// size only.
const std::vector<std::uint8_t>* headerFor(EVP_PKEY* key) {
    const int bits = EVP_PKEY_get_bits(key);
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return bits == 2048   ? &rsa2048Header
               : bits == 3072 ? &rsa3072Header
               : bits == 4096 ? &rsa4096Header
                              : nullptr;
    case EVP_PKEY_EC: {
        char group[64] = {};
        std::size_t length = 0;
        // The curve is chosen by name because size is not enough: secp256k1 also has 256 bits, but
        // it is not prime256v1 and gets null. A name that does not fit the buffer makes the call
        // fail, which also counts as unsupported.
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) !=
            1) {
            return nullptr;
        }
        const std::string name(group, length);
        return name == "prime256v1"  ? &ecP256Header
               : name == "secp384r1" ? &ecP384Header
               : name == "secp521r1" ? &ecP521Header
                                     : nullptr;
    }
    default:
        return nullptr;
    }
}

// The 32 digest bytes always give 44 Base64 characters, the last being "=".
std::string base64SHA256(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> digest(32);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return platform::coding::Data(std::move(digest)).base64EncodedString();
}

// Checks the decoded length, so a Base64 SHA-1 digest of 20 bytes is refused.
bool isPin(const std::string& text) {
    const auto decoded = platform::coding::Data::fromBase64(text);
    return decoded && decoded->bytes.size() == 32;
}

} // namespace

std::optional<std::string> publicKeyHash(const platform::Certificate& certificate) {
    // The key is borrowed from the certificate, so it is not freed here and must not outlive it.
    EVP_PKEY* key = X509_get0_pubkey(certificate.native());
    if (!key) {
        return std::nullopt;
    }
    std::string error;
    const auto representation = externalRepresentation(key, error);
    if (!representation) {
        CertificatePinning::log().debugAssertionFailure(
            "Error copying certificate public key from " + certificate.subjectSummary().value_or("nil"),
            {.error = LoggedError(std::runtime_error(error))}, publicKeyHashSite());
        return std::nullopt;
    }
    const auto* header = headerFor(key);
    if (!header) {
        const char* type = EVP_PKEY_get0_type_name(key);
        CertificatePinning::log().debugAssertionFailure(
            "Public key algorithm (" + std::string(type ? type : "unknown") + ") or length (" +
                std::to_string(EVP_PKEY_get_bits(key)) + ") from certificate '" +
                certificate.subjectSummary().value_or("nil") + "' are not supported",
            {}, publicKeyHashSite());
        return std::nullopt;
    }
    // Works on a copy, leaving the shared header constant intact. The header must come before the
    // key bits, since the hash covers the bytes in that order.
    std::vector<std::uint8_t> subjectPublicKeyInfo(*header);
    subjectPublicKeyInfo.insert(subjectPublicKeyInfo.end(), representation->begin(), representation->end());
    return base64SHA256(subjectPublicKeyInfo);
}

// An empty chain is recorded but still returned, so callers have to test for it before using
// `back()` or similar.
std::vector<platform::Certificate> certificateChain(const platform::ServerTrust& trust) {
    if (trust.certificateChain().empty()) {
        CertificatePinning::log().debugAssertionFailure("Unable to get certificate chain from server trust");
    }
    return trust.certificateChain();
}

// The static local is built on first use, and the language guarantees that concurrent first calls
// build it once.
const Log& CertificatePinning::log() {
    static const Log log("certificate-pinning");
    return log;
}

// Starts from cancel as the answer for each early exit; the only way to use-credential is a
// successful evaluation followed by a key match.
CertificatePinning::ChallengeAnswer CertificatePinning::handleAuthenticationChallenge(
    const platform::URLAuthenticationChallenge& challenge) const {
    const ChallengeAnswer cancel{AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt};
    const auto& trust = challenge.protectionSpace.serverTrust;
    if (!trust) {
        log().debugAssertionFailure("No server trust in URL authentication challenge");
        return cancel;
    }
    const auto& host = challenge.protectionSpace.host;
    // Comes before the pin check so that a matching key cannot make up for a chain that fails the
    // standard evaluation for this host.
    if (!trust->evaluate(host)) {
        log().error("Server trust evaluation failed for " + host + ": " + trust->evaluationError());
        return cancel;
    }
    const auto chain = certificateChain(*trust);
    if (chain.empty()) {
        log().debugAssertionFailure("Unable to get certificate chain from server trust");
        return cancel;
    }
    for (auto certificate = chain.rbegin(); certificate != chain.rend(); ++certificate) {
        const auto hash = publicKeyHash(*certificate);
        if (!hash) {
            log().debugAssertionFailure("Error getting public key from certificate '" +
                                        certificate->subjectSummary().value_or("<nil>") + "'");
            // A key that cannot be hashed does not fail the chain; another certificate may still
            // match.
            continue;
        }
        // The comparison is between Base64 texts, so a pin has to be spelled exactly as
        // `base64SHA256` writes it. An empty set matches nothing and leads to cancel.
        if (expectedPublicKeyHashes_.count(*hash)) {
            return {AuthChallengeDisposition::useCredential, platform::URLCredential{trust}};
        }
    }
    // Gathers the whole chain again for the report, leaf first, keeping certificates without a
    // hash as empty entries so that the list stays complete.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> infos;
    for (const auto& certificate : chain) {
        infos.emplace_back(certificate.subjectSummary(), publicKeyHash(certificate));
    }
    logPinningErrorIfNeeded(host, infos);
    log().error("Failing request to " + host + " due to certificate pinning error");
    return cancel;
}

void CertificatePinning::logPinningErrorIfNeeded(
    const std::string& host,
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>& certificateChain)
    const {
    std::string message = "No certificate in the chain matched one of the expected public keys, aborting "
                          "request.\nRequest host: " +
                          host + "\nCertificates:\n";
    // The line break goes before each entry but the first, so the message does not end in one.
    // Missing names and hashes are shown as "(nil)".
    for (std::size_t i = 0; i < certificateChain.size(); ++i) {
        const auto& [summary, hash] = certificateChain[i];
        message += (i ? "\n" : "") + std::string("\t- '") + summary.value_or("(nil)") + "' hash: '" +
                   hash.value_or("(nil)") + "'";
    }
    // The last entry is the root end of a leaf-first chain. The emptiness test is needed because
    // `back()` on an empty vector is undefined.
    const std::string rootHash =
        certificateChain.empty() ? "(nil)" : certificateChain.back().second.value_or("(nil)");
    log().logOnce(Log::Level::error, std::move(message),
                  {.attributes = Attributes{{"ios.certificate-pinning.root_cert_hash", rootHash}}});
}

// A file that cannot be opened fails the first `getline`, which gives an empty set rather than an
// error. Repeated pins collapse in the set.
CertificatePinning::PublicKeyHashes
CertificatePinning::readPublicKeyHashes(const std::filesystem::path& file) {
    PublicKeyHashes hashes;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto begin = line.find_first_not_of(" \t\r");
        if (begin == std::string::npos || line[begin] == '#') {
            continue;
        }
        // Trims both ends; stripping CR lets files with CR LF line ends work. For two spaces,
        // `abc`, a space and CR, `begin` is 2, the last kept position is 4, and the length is 4 -
        // 2 + 1 = 3.
        const auto text = line.substr(begin, line.find_last_not_of(" \t\r") - begin + 1);
        if (isPin(text)) {
            hashes.insert(text);
        }
    }
    return hashes;
}

// Later changes to the file take effect only in a new process, because the set is kept after the
// first call.
const CertificatePinning::PublicKeyHashes& CertificatePinning::defaultPublicKeyHashes() {
    static const PublicKeyHashes hashes = readPublicKeyHashes(PinningSources::builtInPinsFile());
    return hashes;
}

CertificatePinning::PublicKeyHashes
CertificatePinning::managedPublicKeyHashes(const std::filesystem::path& directory,
                                           const std::string& applicationIdentifier, uid_t requiredOwner) {
    // The identifier becomes a file name, so `com.example.app` reads `com.example.app.json`.
    // Refusing slashes keeps the path directly inside `directory`, and testing for empty first
    // makes `front()` valid.
    if (applicationIdentifier.empty() || applicationIdentifier.find('/') != std::string::npos ||
        applicationIdentifier.front() == '.') {
        return {};
    }
    const auto file = directory / (applicationIdentifier + ".json");
    // `lstat` does not follow a symbolic link, so a link fails the regular-file test even if its
    // target would pass. Mode 0644 is accepted, 0664 is not.
    struct stat status {};
    // Only an administrator may say which keys the application trusts.
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != requiredOwner ||
        (status.st_mode & (S_IWGRP | S_IWOTH))) {
        return {};
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code error;
    // With an error code passed in, malformed JSON is reported through `error` instead of an
    // exception.
    const auto document = boost::json::parse(text.str(), error);
    if (error || !document.is_object()) {
        return {};
    }
    const auto* list = document.as_object().if_contains("com.veltra.pinned_cert_hash_list");
    if (!list || !list->is_array()) {
        return {};
    }
    PublicKeyHashes hashes;
    for (const auto& element : list->as_array()) {
        if (!element.is_string()) {
            // One element of another type discards the entire list, including strings already
            // inserted: `["A", 5]` gives no pins.
            return {};
        }
        hashes.insert(std::string(element.as_string()));
    }
    return hashes;
}

PublishedMutableProperty<std::optional<CertificatePinning::CertificateName>>&
CertificatePinning::failedCertificateName() {
    // Allocated once and never deleted, so references to it stay valid even while other static
    // objects are destroyed at exit.
    static auto* property = new PublishedMutableProperty<std::optional<CertificateName>>(std::nullopt);
    return *property;
}

void CertificatePinning::publishFailedCertificateName(const CertificateName& name) {
    auto& property = failedCertificateName();
    // An empty property differs from any name, so the first failure is stored. The same name again
    // does not notify observers, unless the property was cleared in between.
    if (property.value() != name) {
        property.setValue(name);
    }
}

} // namespace vtr
