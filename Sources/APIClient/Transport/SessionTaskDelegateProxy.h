#pragma once

#include "Platform/Foundation/Locked.h"
#include "Platform/URLLoading/URLSessionDelegate.h"

#include <memory>
#include <optional>

namespace vtr {

/// Stands in front of a task's delegate: passes every message on and, when asked to, keeps the
/// task's metrics for its owner to read after the task has ended.
class SessionTaskDelegateProxy final : public platform::URLSessionTaskDelegate {
public:
    SessionTaskDelegateProxy(std::shared_ptr<platform::URLSessionTaskDelegate> proxiedDelegate,
                             bool collectMetrics)
        : proxiedDelegate_(std::move(proxiedDelegate)), collectMetrics_(collectMetrics) {}

    /// The metrics the task reported last; none unless collecting.
    std::optional<platform::URLSessionTaskMetrics> collectedMetrics() const {
        return collectedMetrics_.load();
    }

    bool respondsTo(platform::TaskDelegateMessage message) const override;
    bool conformsTo(platform::TaskDelegateProtocol) const override { return true; }

    std::pair<platform::AuthChallengeDisposition, std::optional<platform::URLCredential>>
    didReceiveChallenge(platform::URLSession&, platform::URLSessionTask&,
                        const platform::URLAuthenticationChallenge& challenge) override;
    platform::ResponseDisposition didReceiveResponse(platform::URLSession&, platform::URLSessionTask&,
                                                     const platform::URLResponsePtr&) override;

    void didCreateTask(platform::URLSession&, platform::URLSessionTask&) override;
    void didSendBodyData(platform::URLSession&, platform::URLSessionTask&, std::int64_t, std::int64_t,
                         std::int64_t) override;
    void didFinishCollectingMetrics(platform::URLSession&, platform::URLSessionTask&,
                                    const platform::URLSessionTaskMetrics&) override;
    void didCompleteWithError(platform::URLSession&, platform::URLSessionTask&, std::exception_ptr) override;
    void didReceiveData(platform::URLSession&, platform::URLSessionTask&, const platform::Data&) override;
    void didFinishDownloading(platform::URLSession&, platform::URLSessionTask&,
                              const platform::URL&) override;
    void didWriteData(platform::URLSession&, platform::URLSessionTask&, std::int64_t, std::int64_t,
                      std::int64_t) override;
    void didResumeAtOffset(platform::URLSession&, platform::URLSessionTask&, std::int64_t,
                           std::int64_t) override;

private:
    // Whether the proxied delegate takes `message`, declaring `protocol` first where one is named.
    bool passes(platform::TaskDelegateMessage message,
                std::optional<platform::TaskDelegateProtocol> protocol = std::nullopt) const;

    const std::shared_ptr<platform::URLSessionTaskDelegate> proxiedDelegate_;
    const bool collectMetrics_;
    platform::Locked<std::optional<platform::URLSessionTaskMetrics>> collectedMetrics_;
};

} // namespace vtr
