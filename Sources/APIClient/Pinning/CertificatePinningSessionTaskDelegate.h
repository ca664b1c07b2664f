#pragma once

#include "APIClient/Pinning/CertificatePinning.h"

#include "Platform/Foundation/Locked.h"
#include "Platform/URLLoading/URLSessionDelegate.h"

#include <memory>
#include <optional>

namespace vtr {

/// The delegate of one task: answers its server-trust challenges with the pin check, remembers the
/// root of a chain it refused, and passes every other message the caller's delegate takes on to it.
class CertificatePinningSessionTaskDelegate final : public platform::URLSessionTaskDelegate {
public:
    CertificatePinningSessionTaskDelegate(std::shared_ptr<const CertificatePinning> certificatePinning,
                                          std::shared_ptr<platform::URLSessionTaskDelegate> proxiedDelegate);

    /// The root of the last chain whose challenge was cancelled; none until then.
    std::optional<CertificatePinning::CertificateName>
    authenticationChallengeFailedRootCertificateName() const {
        return failedRootCertificateName_.load();
    }

    /// The pin check of `challenge`; when it cancels, the subject summary of the chain's root (or
    /// the unknown name) is recorded first. Every TLS client of the API client asks this.
    CertificatePinning::ChallengeAnswer
    answerChallenge(const platform::URLAuthenticationChallenge& challenge);

    bool respondsTo(platform::TaskDelegateMessage message) const override;
    bool conformsTo(platform::TaskDelegateProtocol protocol) const override;

    std::pair<platform::AuthChallengeDisposition, std::optional<platform::URLCredential>>
    didReceiveChallenge(platform::URLSession&, platform::URLSessionTask&,
                        const platform::URLAuthenticationChallenge& challenge) override;

    void didCreateTask(platform::URLSession&, platform::URLSessionTask&) override;
    void didSendBodyData(platform::URLSession&, platform::URLSessionTask&, std::int64_t, std::int64_t,
                         std::int64_t) override;
    void didFinishCollectingMetrics(platform::URLSession&, platform::URLSessionTask&,
                                    const platform::URLSessionTaskMetrics&) override;
    void didCompleteWithError(platform::URLSession&, platform::URLSessionTask&, std::exception_ptr) override;
    platform::ResponseDisposition didReceiveResponse(platform::URLSession&, platform::URLSessionTask&,
                                                     const platform::URLResponsePtr&) override;
    void didReceiveData(platform::URLSession&, platform::URLSessionTask&, const platform::Data&) override;
    void didFinishDownloading(platform::URLSession&, platform::URLSessionTask&,
                              const platform::URL&) override;
    void didWriteData(platform::URLSession&, platform::URLSessionTask&, std::int64_t, std::int64_t,
                      std::int64_t) override;
    void didResumeAtOffset(platform::URLSession&, platform::URLSessionTask&, std::int64_t,
                           std::int64_t) override;

private:
    const std::shared_ptr<const CertificatePinning> certificatePinning_;
    const std::shared_ptr<platform::URLSessionTaskDelegate> proxiedDelegate_;
    platform::Locked<std::optional<CertificatePinning::CertificateName>> failedRootCertificateName_;
};

} // namespace vtr
