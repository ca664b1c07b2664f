#pragma once

#include "Platform/Foundation/URL.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct ssl_ctx_st SSL_CTX;

namespace platform {

/// One X.509 certificate (a reference to OpenSSL's object, shared by copies).
class Certificate {
public:
    /// Takes a reference of its own to `certificate`.
    explicit Certificate(X509* certificate);

    X509* native() const { return certificate_.get(); }
    /// A short human-readable name of the subject: its common name, else its organisational unit
    /// or organisation, else the first subject entry; none for an empty subject.
    std::optional<std::string> subjectSummary() const;

private:
    std::shared_ptr<X509> certificate_;
};

/// The outcome of the standard server-trust evaluation of one TLS handshake: whether the chain
/// leads to a trusted anchor, is within its validity period and names the host, and the chain
/// itself (leaf first, root last). For a failed evaluation the chain is what the peer sent.
class ServerTrust {
public:
    ServerTrust(std::string host, bool evaluationSucceeded, std::vector<Certificate> chain,
                std::string evaluationError = {})
        : host_(std::move(host)), evaluationSucceeded_(evaluationSucceeded), chain_(std::move(chain)),
          evaluationError_(std::move(evaluationError)) {}

    /// The standard evaluation for `host`: false for any other host than the one evaluated.
    bool evaluate(const std::string& host) const { return evaluationSucceeded_ && host == host_; }
    /// Why the evaluation failed (the TLS library's text); empty when it succeeded.
    const std::string& evaluationError() const { return evaluationError_; }
    const std::vector<Certificate>& certificateChain() const { return chain_; }
    const std::string& host() const { return host_; }

private:
    std::string host_;
    bool evaluationSucceeded_;
    std::vector<Certificate> chain_;
    std::string evaluationError_;
};

/// Where a challenge comes from: the host and, for TLS server authentication, its trust.
struct URLProtectionSpace {
    std::string host;
    std::shared_ptr<const ServerTrust> serverTrust;
};

struct URLAuthenticationChallenge {
    URLProtectionSpace protectionSpace;
};

/// A credential that answers a challenge; for server authentication, the trust it accepts.
struct URLCredential {
    std::shared_ptr<const ServerTrust> trust;
};

/// How a challenge is answered.
enum class AuthChallengeDisposition {
    useCredential,
    performDefaultHandling,
    cancelAuthenticationChallenge,
    rejectProtectionSpace,
};

// MARK: - Server trust of a TLS client connection
//
// Every TLS client of the process (the URL session's transfers, WebSocket tasks) judges a server
// the same way: an OpenSSL verify callback runs the standard evaluation (`evaluateServerTrust`),
// asks the task's delegate with the resulting trust, and turns the answer into a verdict
// (`serverTrustVerdict`) and the callback's result (`verifyCallbackResult`).

/// The host a TLS connection to `url` is checked against: the URL's host, without the brackets of
/// an IPv6 literal.
std::string serverTrustHost(const URL& url);

/// How a handshake's server trust was judged.
enum class ServerTrustVerdict {
    /// The evaluation succeeded and the delegate accepted it.
    accepted,
    /// Default handling of a trust the evaluation refused: the handshake fails as untrusted.
    untrusted,
    /// The delegate cancelled or rejected the challenge, or offered a credential the evaluation
    /// does not back.
    refused,
};

/// Prepares a client TLS context for the evaluation: no renegotiation (the verify callback holds
/// the state of one task, which a later handshake would outlive), no session resumption (every
/// handshake shows its certificates), and the anchors of `additionalTrustedCertificatesFile` added
/// to the context's store. False when that file cannot be read.
bool prepareServerTrustEvaluation(SSL_CTX* context,
                                  const std::optional<std::string>& additionalTrustedCertificatesFile);

/// The standard evaluation of the handshake in `context` (inside a certificate-verify callback)
/// for `host`: a trusted anchor, validity and the host name (an IP literal as an address). The
/// trust holds the verified chain when it succeeded, else what the peer sent.
std::shared_ptr<const ServerTrust> evaluateServerTrust(X509_STORE_CTX* context, const std::string& host);

/// The verdict on a delegate's answer over `trust` for `host`: use-credential accepts only an
/// evaluated trust, default handling accepts what the evaluation accepted, cancelling or rejecting
/// refuses.
ServerTrustVerdict serverTrustVerdict(const ServerTrust& trust, const std::string& host,
                                      AuthChallengeDisposition disposition,
                                      const std::optional<URLCredential>& credential);

/// What the certificate-verify callback returns for `verdict`: 1 to go on; 0 to fail the
/// handshake, a refusal marked as the application's so that it is not taken for a bad chain.
int verifyCallbackResult(X509_STORE_CTX* context, ServerTrustVerdict verdict);

} // namespace platform
