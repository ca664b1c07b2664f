#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct x509_st X509;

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

} // namespace platform
