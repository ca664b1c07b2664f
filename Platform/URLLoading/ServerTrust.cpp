/*
 * Judges a TLS server's certificate chain for a host and turns the answer to the challenge into an
 * OpenSSL callback result. The context is prepared before the handshake; inside the verify
 * callback, the evaluation runs the library's check and copies its outcome into a trust object.
 * The verdict combines that outcome with the disposition, and the last step maps it to 1 or 0. The
 * trust keeps its own certificate references, so it can outlive the callback's context.
 */
#include "Platform/URLLoading/ServerTrust.h"

#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// Goes by form alone: a colon marks IPv6, as in ::1, and nothing but digits and dots marks IPv4,
// as in 127.0.0.1.
bool isIPAddressLiteral(const std::string& host) {
    return host.find(':') != std::string::npos || std::all_of(host.begin(), host.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
           });
}

} // namespace

// The shared pointer's deleter gives up one reference, so one is added here to balance it and the
// caller's own stays intact. The pointer must not be null.
Certificate::Certificate(X509* certificate) : certificate_(certificate, &X509_free) {
    X509_up_ref(certificate);
}

std::optional<std::string> Certificate::subjectSummary() const {
    const X509_NAME* subject = X509_get_subject_name(certificate_.get());
    if (!subject || X509_NAME_entry_count(subject) == 0) {
        return std::nullopt;
    }
    auto text = [](const X509_NAME_ENTRY* entry) -> std::optional<std::string> {
        unsigned char* utf8 = nullptr;
        // The library allocates the UTF-8 buffer, which must go back through OPENSSL_free once
        // copied; a negative length means the conversion failed and left nothing to free.
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (length < 0) {
            return std::nullopt;
        }
        std::string value(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        return value;
    };
    // The first of these attributes that is present decides. If its text cannot be converted the
    // result is none, without trying the next. Starting the search at -1 includes entry 0.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index >= 0) {
            return text(X509_NAME_get_entry(subject, index));
        }
    }
    return text(X509_NAME_get_entry(subject, 0));
}

std::string serverTrustHost(const URL& url) {
    std::string host = url.host();
    // The size test keeps front and back off an empty string. For [::1], five characters long, the
    // three from index 1 remain: ::1.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

bool prepareServerTrustEvaluation(SSL_CTX* context,
                                  const std::optional<std::string>& additionalTrustedCertificatesFile) {
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    if (additionalTrustedCertificatesFile) {
        // Loading adds to the anchors already in the store rather than replacing them. On failure
        // the options set above stay on the context.
        if (X509_STORE_load_file(SSL_CTX_get_cert_store(context),
                                 additionalTrustedCertificatesFile->c_str()) != 1) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<const ServerTrust> evaluateServerTrust(X509_STORE_CTX* context, const std::string& host) {
    // The standard evaluation: a trusted anchor, validity and the host name.
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    // The expected name or address must be in the parameters before X509_verify_cert runs, since
    // that call reads them. Addresses and DNS names are matched against different certificate
    // entries, hence the two setters.
    if (isIPAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size());
    }
    const bool evaluated = X509_verify_cert(context) == 1;

    std::vector<Certificate> chain;
    // Both chain getters lend stacks that the context still owns, so nothing is freed here; the
    // Certificate objects take references of their own.
    if (STACK_OF(X509)* verified = evaluated ? X509_STORE_CTX_get0_chain(context) : nullptr) {
        for (int i = 0; i < sk_X509_num(verified); ++i) {
            chain.emplace_back(sk_X509_value(verified, i));
        }
    } else {
        X509* leaf = X509_STORE_CTX_get0_cert(context);
        if (leaf) {
            chain.emplace_back(leaf);
        }
        if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context)) {
            for (int i = 0; i < sk_X509_num(sent); ++i) {
                // The peer's list can contain the leaf itself, which was already put first;
                // comparing pointers keeps it from appearing twice.
                if (sk_X509_value(sent, i) != leaf) {
                    chain.emplace_back(sk_X509_value(sent, i));
                }
            }
        }
    }
    std::string evaluationError;
    if (!evaluated) {
        evaluationError = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
    }
    return std::make_shared<const ServerTrust>(host, evaluated, std::move(chain), std::move(evaluationError));
}

ServerTrustVerdict serverTrustVerdict(const ServerTrust& trust, const std::string& host,
                                      AuthChallengeDisposition disposition,
                                      const std::optional<URLCredential>& credential) {
    // This is false when the trust was evaluated for a different host, so a success for one host
    // does not carry over to another.
    const bool evaluated = trust.evaluate(host);
    switch (disposition) {
    case AuthChallengeDisposition::useCredential:
        // A credential without a trust, or one offered after a failed evaluation, falls through to
        // refused. The same failed evaluation under default handling gives untrusted instead.
        if (evaluated && credential && credential->trust) {
            return ServerTrustVerdict::accepted;
        }
        break;
    case AuthChallengeDisposition::performDefaultHandling:
        return evaluated ? ServerTrustVerdict::accepted : ServerTrustVerdict::untrusted;
    case AuthChallengeDisposition::cancelAuthenticationChallenge:
    case AuthChallengeDisposition::rejectProtectionSpace:
        break;
    }
    return ServerTrustVerdict::refused;
}

int verifyCallbackResult(X509_STORE_CTX* context, ServerTrustVerdict verdict) {
    switch (verdict) {
    case ServerTrustVerdict::accepted:
        return 1;
    case ServerTrustVerdict::untrusted:
        // The error that X509_verify_cert left in the context stays in place, so the handshake
        // failure can report the actual chain problem.
        return 0;
    case ServerTrustVerdict::refused:
        break;
    }
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

} // namespace platform
