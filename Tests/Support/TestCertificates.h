#pragma once

// A test PKI made at run time with OpenSSL: keys of every kind the pinning code meets, CA and
// server certificates, and their PEM texts and pins.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

using KeyPtr = std::shared_ptr<EVP_PKEY>;
using CertificatePtr = std::shared_ptr<X509>;

/// The key kinds of the tests: the six the pins support and some they do not.
enum class KeyKind { rsa2048, rsa3072, rsa4096, ecP256, ecP384, ecP521, rsa1024, ecP224, ed25519 };

inline KeyPtr makeKey(KeyKind kind) {
    EVP_PKEY* key = nullptr;
    switch (kind) {
    case KeyKind::rsa2048:
        key = EVP_RSA_gen(2048);
        break;
    case KeyKind::rsa3072:
        key = EVP_RSA_gen(3072);
        break;
    case KeyKind::rsa4096:
        key = EVP_RSA_gen(4096);
        break;
    case KeyKind::rsa1024:
        key = EVP_RSA_gen(1024);
        break;
    case KeyKind::ecP256:
        key = EVP_EC_gen("P-256");
        break;
    case KeyKind::ecP384:
        key = EVP_EC_gen("P-384");
        break;
    case KeyKind::ecP521:
        key = EVP_EC_gen("P-521");
        break;
    case KeyKind::ecP224:
        key = EVP_EC_gen("P-224");
        break;
    case KeyKind::ed25519:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        break;
    }
    if (!key) {
        throw std::runtime_error("key generation failed");
    }
    return KeyPtr(key, &EVP_PKEY_free);
}

/// A certificate and its key.
struct Identity {
    CertificatePtr certificate;
    KeyPtr key;
};

struct CertificateProfile {
    std::string commonName;
    bool isCA = false;
    /// DNS names of the subjectAltName extension (servers only).
    std::vector<std::string> dnsNames;
    /// Validity relative to now.
    long notBeforeSeconds = -3600;
    long notAfterSeconds = 3600L * 24 * 30;
    /// An empty subject (no summary).
    bool emptySubject = false;
};

/// Issues a certificate for `key` signed by `issuer` (self-signed without one).
inline Identity issue(const CertificateProfile& profile, KeyPtr key, const Identity* issuer = nullptr) {
    static std::atomic<long> serial{1000};
    CertificatePtr certificate(X509_new(), &X509_free);
    X509* cert = certificate.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), profile.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), profile.notAfterSeconds);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    if (!profile.emptySubject) {
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(profile.commonName.c_str()), -1, -1,
                                   0);
    }
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->certificate.get()) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer->certificate.get() : cert, cert, nullptr, nullptr, 0);
    auto extend = [&](int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (!extension) {
            throw std::runtime_error("bad certificate extension");
        }
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    };
    extend(NID_subject_key_identifier, "hash");
    if (profile.isCA) {
        extend(NID_basic_constraints, "critical,CA:TRUE");
        extend(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        extend(NID_basic_constraints, "critical,CA:FALSE");
        extend(NID_ext_key_usage, "serverAuth");
        std::string names;
        for (const auto& dns : profile.dnsNames) {
            names += (names.empty() ? "DNS:" : ",DNS:") + dns;
        }
        if (!names.empty()) {
            extend(NID_subject_alt_name, names);
        }
    }
    if (issuer) {
        extend(NID_authority_key_identifier, "keyid:always");
    }
    const EVP_MD* digest =
        EVP_PKEY_get_base_id((issuer ? issuer->key : key).get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    if (X509_sign(cert, (issuer ? issuer->key : key).get(), digest) <= 0) {
        throw std::runtime_error("signing failed");
    }
    return {certificate, key};
}

inline std::string pemOf(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

/// The DER SubjectPublicKeyInfo of a certificate's key, as `openssl x509 -pubkey | openssl pkey
/// -pubin -outform DER` writes it.
inline std::vector<unsigned char> subjectPublicKeyInfoDER(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(certificate), &der);
    std::vector<unsigned char> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

/// Base64 of SHA-256 over `bytes`, as `openssl dgst -sha256 -binary | base64` prints it.
inline std::string sha256Base64(const std::vector<unsigned char>& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char text[64] = {};
    EVP_EncodeBlock(text, digest, 32);
    return reinterpret_cast<const char*>(text);
}

/// The expected pin of a certificate, computed the way the command-line pipeline does.
inline std::string pinOf(const Identity& identity) {
    return sha256Base64(subjectPublicKeyInfoDER(identity.certificate.get()));
}

/// Root -> intermediate -> leaf "localhost", each with its own key kind.
struct TestPKI {
    Identity root;
    Identity intermediate;
    Identity leaf;

    static TestPKI make(KeyKind leafKind = KeyKind::ecP256, CertificateProfile leafSpec = {}) {
        TestPKI pki;
        pki.root = issue({.commonName = "Ferne Test Root CA", .isCA = true}, makeKey(KeyKind::ecP256));
        pki.intermediate = issue({.commonName = "Ferne Test Intermediate CA", .isCA = true},
                                 makeKey(KeyKind::ecP256), &pki.root);
        if (leafSpec.commonName.empty()) {
            leafSpec.commonName = "localhost";
        }
        if (leafSpec.dnsNames.empty()) {
            leafSpec.dnsNames = {"localhost"};
        }
        pki.leaf = issue(leafSpec, makeKey(leafKind), &pki.intermediate);
        return pki;
    }
    /// A leaf for `profile` under this PKI's intermediate.
    Identity issueLeaf(const CertificateProfile& profile) const {
        return issue(profile, makeKey(KeyKind::ecP256), &intermediate);
    }

    /// Writes the root as a PEM file of trust anchors.
    void writeRoot(const std::filesystem::path& path) const {
        std::ofstream(path) << pemOf(root.certificate.get());
    }
};

} // namespace testsupport
