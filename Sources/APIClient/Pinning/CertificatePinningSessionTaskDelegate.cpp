/*
 * Wraps another task delegate and puts certificate pinning in front of it. Authentication
 * challenges are answered here and do not reach the wrapped delegate; the other messages are
 * passed on with their arguments unchanged. `respondsTo` tells which messages can be passed on,
 * and callers must ask it first, because most forwarding methods use the wrapped delegate without
 * testing it for null. When a challenge is cancelled, the name of the chain's root-end certificate
 * is kept for later display.
 */
#include "APIClient/Pinning/CertificatePinningSessionTaskDelegate.h"

namespace vtr {

using platform::TaskDelegateMessage;
using platform::TaskDelegateProtocol;

// `proxiedDelegate` may be null, which leaves an object that only handles challenges.
// `certificatePinning` must not be null, since each challenge dereferences it.
CertificatePinningSessionTaskDelegate::CertificatePinningSessionTaskDelegate(
    std::shared_ptr<const CertificatePinning> certificatePinning,
    std::shared_ptr<platform::URLSessionTaskDelegate> proxiedDelegate)
    : certificatePinning_(std::move(certificatePinning)), proxiedDelegate_(std::move(proxiedDelegate)) {}

bool CertificatePinningSessionTaskDelegate::respondsTo(TaskDelegateMessage message) const {
    switch (message) {
    // True even without a wrapped delegate; otherwise challenges could bypass the pin check.
    case TaskDelegateMessage::didReceiveChallenge:
        return true;
    case TaskDelegateMessage::didFinishDownloading:
        // A required message of the download protocol: every download delegate takes it.
        return proxiedDelegate_ && proxiedDelegate_->conformsTo(TaskDelegateProtocol::download);
    case TaskDelegateMessage::didWriteData:
    case TaskDelegateMessage::didResumeAtOffset:
        // Both tests are needed: these download messages are optional, so conforming to the
        // protocol does not yet mean that the wrapped delegate takes them.
        return proxiedDelegate_ && proxiedDelegate_->conformsTo(TaskDelegateProtocol::download) &&
               proxiedDelegate_->respondsTo(message);
    default:
        return proxiedDelegate_ && proxiedDelegate_->respondsTo(message);
    }
}

// Claims the download protocol whatever the wrapped delegate supports, so a finished download can
// be reported here with nobody to pass it to; `didFinishDownloading` allows for that.
bool CertificatePinningSessionTaskDelegate::conformsTo(TaskDelegateProtocol protocol) const {
    return protocol == TaskDelegateProtocol::task || protocol == TaskDelegateProtocol::download;
}

std::pair<platform::AuthChallengeDisposition, std::optional<platform::URLCredential>>
CertificatePinningSessionTaskDelegate::didReceiveChallenge(
    platform::URLSession&, platform::URLSessionTask&, const platform::URLAuthenticationChallenge& challenge) {
    return answerChallenge(challenge);
}

// Returns the pinning answer untouched and only adds the bookkeeping for a cancelled challenge,
// whatever caused it: no trust, a failed evaluation, an empty chain or no matching key.
CertificatePinning::ChallengeAnswer CertificatePinningSessionTaskDelegate::answerChallenge(
    const platform::URLAuthenticationChallenge& challenge) {
    auto answer = certificatePinning_->handleAuthenticationChallenge(challenge);
    if (answer.first == platform::AuthChallengeDisposition::cancelAuthenticationChallenge) {
        // Stays unknown unless a trust, a non-empty chain and a subject summary are all there. For
        // a chain from `api` up to `Root CA`, the name becomes `Root CA`, because the chain is
        // leaf first and `back()` is its root end.
        auto name = CertificatePinning::CertificateName::unknown();
        if (const auto& trust = challenge.protectionSpace.serverTrust) {
            const auto chain = certificateChain(*trust);
            if (!chain.empty()) {
                if (auto summary = chain.back().subjectSummary()) {
                    name = CertificatePinning::CertificateName::known(std::move(*summary));
                }
            }
        }
        // Reached on cancellation only, so a later successful challenge leaves the earlier name in
        // place.
        failedRootCertificateName_.store(std::move(name));
    }
    return answer;
}

// Needs a wrapped delegate, as do the other forwarding methods without a test of their own;
// `respondsTo` gives false for their messages when there is none.
void CertificatePinningSessionTaskDelegate::didCreateTask(platform::URLSession& session,
                                                          platform::URLSessionTask& task) {
    proxiedDelegate_->didCreateTask(session, task);
}

void CertificatePinningSessionTaskDelegate::didSendBodyData(platform::URLSession& session,
                                                            platform::URLSessionTask& task, std::int64_t sent,
                                                            std::int64_t total, std::int64_t expected) {
    proxiedDelegate_->didSendBodyData(session, task, sent, total, expected);
}

void CertificatePinningSessionTaskDelegate::didFinishCollectingMetrics(
    platform::URLSession& session, platform::URLSessionTask& task,
    const platform::URLSessionTaskMetrics& metrics) {
    proxiedDelegate_->didFinishCollectingMetrics(session, task, metrics);
}

void CertificatePinningSessionTaskDelegate::didCompleteWithError(platform::URLSession& session,
                                                                 platform::URLSessionTask& task,
                                                                 std::exception_ptr error) {
    proxiedDelegate_->didCompleteWithError(session, task, std::move(error));
}

// The wrapped delegate's decision about the response is returned as it is; pinning has no say at
// this stage.
platform::ResponseDisposition CertificatePinningSessionTaskDelegate::didReceiveResponse(
    platform::URLSession& session, platform::URLSessionTask& task, const platform::URLResponsePtr& response) {
    return proxiedDelegate_->didReceiveResponse(session, task, response);
}

void CertificatePinningSessionTaskDelegate::didReceiveData(platform::URLSession& session,
                                                           platform::URLSessionTask& task,
                                                           const platform::Data& data) {
    proxiedDelegate_->didReceiveData(session, task, data);
}

void CertificatePinningSessionTaskDelegate::didFinishDownloading(platform::URLSession& session,
                                                                 platform::URLSessionTask& task,
                                                                 const platform::URL& location) {
    // Tested here as well as in `respondsTo`, since this message is a required one of a protocol
    // that this class always claims. Without a wrapped download delegate the message is dropped
    // and the file at `location` is left alone.
    if (respondsTo(TaskDelegateMessage::didFinishDownloading)) {
        proxiedDelegate_->didFinishDownloading(session, task, location);
    }
}

void CertificatePinningSessionTaskDelegate::didWriteData(platform::URLSession& session,
                                                         platform::URLSessionTask& task, std::int64_t written,
                                                         std::int64_t total, std::int64_t expected) {
    // Relies on the caller having asked `respondsTo`, which covers both the null case and a
    // wrapped delegate that does not handle downloads.
    proxiedDelegate_->didWriteData(session, task, written, total, expected);
}

void CertificatePinningSessionTaskDelegate::didResumeAtOffset(platform::URLSession& session,
                                                              platform::URLSessionTask& task,
                                                              std::int64_t offset, std::int64_t expected) {
    proxiedDelegate_->didResumeAtOffset(session, task, offset, expected);
}

} // namespace vtr
