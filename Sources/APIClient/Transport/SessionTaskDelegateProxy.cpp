/*
 * Sits between a URL session and a task's own delegate, forwarding messages and optionally keeping
 * the task's metrics. The session first asks respondsTo, whose answer decides which callbacks it
 * makes. Messages the proxy handles itself are checked again through passes before they are
 * forwarded, because the proxy may accept one that the delegate doesn't take. Challenges and
 * responses are forwarded unchecked and depend on that first answer. The metrics sit in a locked
 * field, so the owner can read them from another thread.
 */
#include "APIClient/Transport/SessionTaskDelegateProxy.h"

namespace vtr {

using platform::TaskDelegateMessage;
using platform::TaskDelegateProtocol;

namespace {

// The messages the proxy implements itself; the others reach the proxied delegate as they are.
bool isIntercepted(TaskDelegateMessage message) {
    // A message listed here is answered with yes even without a proxied delegate, so its method
    // must guard the forwarding with `passes`. respondsTo settles the data and metrics messages
    // before it consults this list.
    switch (message) {
    case TaskDelegateMessage::didCreateTask:
    case TaskDelegateMessage::didReceiveData:
    case TaskDelegateMessage::didCompleteWithError:
    case TaskDelegateMessage::didFinishCollectingMetrics:
    case TaskDelegateMessage::didSendBodyData:
    case TaskDelegateMessage::didFinishDownloading:
    case TaskDelegateMessage::didWriteData:
    case TaskDelegateMessage::didResumeAtOffset:
        return true;
    default:
        return false;
    }
}

} // namespace

bool SessionTaskDelegateProxy::respondsTo(TaskDelegateMessage message) const {
    if (message == TaskDelegateMessage::didFinishCollectingMetrics) {
        // Taken only to be kept or passed on: unasked, the session reads no metrics for the task.
        return collectMetrics_ || passes(message);
    }
    if (message == TaskDelegateMessage::didReceiveData) {
        // Only passed on: unasked, the session keeps each piece of the body to itself and makes no
        // copy of it.
        return passes(message, TaskDelegateProtocol::data);
    }
    // For a message that isn't intercepted the proxy answers exactly as the delegate would, and no
    // without one. A blanket yes would make the session call a method that has nothing to forward
    // to.
    return isIntercepted(message) || (proxiedDelegate_ && proxiedDelegate_->respondsTo(message));
}

bool SessionTaskDelegateProxy::passes(TaskDelegateMessage message,
                                      std::optional<TaskDelegateProtocol> protocol) const {
    // The proxy itself claims every protocol in conformsTo, so the delegate's real conformance has
    // to be tested here. Without a protocol argument only the message counts.
    if (!proxiedDelegate_ || (protocol && !proxiedDelegate_->conformsTo(*protocol))) {
        return false;
    }
    // "Did finish downloading" is required of download delegates: no response check.
    return message == TaskDelegateMessage::didFinishDownloading || proxiedDelegate_->respondsTo(message);
}

std::pair<platform::AuthChallengeDisposition, std::optional<platform::URLCredential>>
SessionTaskDelegateProxy::didReceiveChallenge(platform::URLSession& session, platform::URLSessionTask& task,
                                              const platform::URLAuthenticationChallenge& challenge) {
    // No null check: respondsTo says yes to this message only if a proxied delegate exists and
    // takes it, so a caller must ask before calling.
    return proxiedDelegate_->didReceiveChallenge(session, task, challenge);
}

platform::ResponseDisposition
SessionTaskDelegateProxy::didReceiveResponse(platform::URLSession& session, platform::URLSessionTask& task,
                                             const platform::URLResponsePtr& response) {
    // Relies on respondsTo in the same way as the challenge above.
    return proxiedDelegate_->didReceiveResponse(session, task, response);
}

void SessionTaskDelegateProxy::didCreateTask(platform::URLSession& session, platform::URLSessionTask& task) {
    if (passes(TaskDelegateMessage::didCreateTask)) {
        proxiedDelegate_->didCreateTask(session, task);
    }
}

void SessionTaskDelegateProxy::didSendBodyData(platform::URLSession& session, platform::URLSessionTask& task,
                                               std::int64_t sent, std::int64_t total, std::int64_t expected) {
    if (passes(TaskDelegateMessage::didSendBodyData)) {
        proxiedDelegate_->didSendBodyData(session, task, sent, total, expected);
    }
}

void SessionTaskDelegateProxy::didFinishCollectingMetrics(platform::URLSession& session,
                                                          platform::URLSessionTask& task,
                                                          const platform::URLSessionTaskMetrics& metrics) {
    // The delegate is called before the metrics are stored, so collectedMetrics() read from inside
    // its callback doesn't show these metrics yet. Both steps are independent: with collecting on,
    // metrics are kept even if the delegate doesn't want them.
    if (passes(TaskDelegateMessage::didFinishCollectingMetrics)) {
        proxiedDelegate_->didFinishCollectingMetrics(session, task, metrics);
    }
    if (collectMetrics_) {
        // Replaces whatever an earlier report left.
        collectedMetrics_.store(metrics);
    }
}

void SessionTaskDelegateProxy::didCompleteWithError(platform::URLSession& session,
                                                    platform::URLSessionTask& task,
                                                    std::exception_ptr error) {
    if (passes(TaskDelegateMessage::didCompleteWithError)) {
        // The error is moved only on this path; nothing reads it afterwards.
        proxiedDelegate_->didCompleteWithError(session, task, std::move(error));
    }
}

void SessionTaskDelegateProxy::didReceiveData(platform::URLSession& session, platform::URLSessionTask& task,
                                              const platform::Data& data) {
    // The same test as in respondsTo, so a direct call without a data delegate does nothing.
    if (passes(TaskDelegateMessage::didReceiveData, TaskDelegateProtocol::data)) {
        proxiedDelegate_->didReceiveData(session, task, data);
    }
}

void SessionTaskDelegateProxy::didFinishDownloading(platform::URLSession& session,
                                                    platform::URLSessionTask& task,
                                                    const platform::URL& location) {
    // Here the protocol test carries the decision, since `passes` skips the response check for
    // this message.
    if (passes(TaskDelegateMessage::didFinishDownloading, TaskDelegateProtocol::download)) {
        proxiedDelegate_->didFinishDownloading(session, task, location);
    }
}

void SessionTaskDelegateProxy::didWriteData(platform::URLSession& session, platform::URLSessionTask& task,
                                            std::int64_t written, std::int64_t total, std::int64_t expected) {
    // Progress messages need both the download protocol and a positive response from the delegate.
    if (passes(TaskDelegateMessage::didWriteData, TaskDelegateProtocol::download)) {
        proxiedDelegate_->didWriteData(session, task, written, total, expected);
    }
}

void SessionTaskDelegateProxy::didResumeAtOffset(platform::URLSession& session,
                                                 platform::URLSessionTask& task, std::int64_t offset,
                                                 std::int64_t expected) {
    if (passes(TaskDelegateMessage::didResumeAtOffset, TaskDelegateProtocol::download)) {
        proxiedDelegate_->didResumeAtOffset(session, task, offset, expected);
    }
}

} // namespace vtr
