#pragma once

#include "Platform/Foundation/URL.h"
#include "Platform/URLLoading/ServerTrust.h"
#include "Platform/URLLoading/URLRequest.h"
#include "Platform/URLLoading/URLSessionTaskMetrics.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

class URLSession;
class URLSessionTask;

/// The messages a task delegate may take. A delegate tells which it implements through
/// `respondsTo`; the session and the delegate proxies send only those (the optional methods of the
/// delegate protocols).
enum class TaskDelegateMessage {
    didCreateTask,
    didReceiveChallenge,
    didSendBodyData,
    didFinishCollectingMetrics,
    didCompleteWithError,
    didReceiveResponse,
    didReceiveData,
    didFinishDownloading,
    didWriteData,
    didResumeAtOffset,
};

/// The delegate protocols a delegate may declare: task messages for all, data messages for data
/// delegates, download messages for download delegates.
enum class TaskDelegateProtocol { task, data, download };

/// What to do with a response head: go on loading or cancel the task.
enum class ResponseDisposition { allow, cancel };

/// A per-task delegate. Every message has a default that does what the loading system does without
/// a delegate; `respondsTo` answers for the messages a subclass takes, `conformsTo` for the
/// protocols it declares. The session sends a message only when the delegate responds to it, and
/// "did finish downloading", the download protocol's required message, to every download delegate.
/// Messages arrive on the session's loading thread, one at a time per task.
class URLSessionTaskDelegate {
public:
    virtual ~URLSessionTaskDelegate() = default;

    virtual bool respondsTo(TaskDelegateMessage) const { return false; }
    virtual bool conformsTo(TaskDelegateProtocol protocol) const {
        return protocol == TaskDelegateProtocol::task;
    }

    // Task messages.
    virtual void didCreateTask(URLSession&, URLSessionTask&) {}
    /// Answers a server-trust challenge; the default asks for the standard evaluation.
    virtual std::pair<AuthChallengeDisposition, std::optional<URLCredential>>
    didReceiveChallenge(URLSession&, URLSessionTask&, const URLAuthenticationChallenge&) {
        return {AuthChallengeDisposition::performDefaultHandling, std::nullopt};
    }
    virtual void didSendBodyData(URLSession&, URLSessionTask&, std::int64_t /*bytesSent*/,
                                 std::int64_t /*totalBytesSent*/, std::int64_t /*totalBytesExpectedToSend*/) {
    }
    virtual void didFinishCollectingMetrics(URLSession&, URLSessionTask&, const URLSessionTaskMetrics&) {}
    /// The task ended; `error` is null on success.
    virtual void didCompleteWithError(URLSession&, URLSessionTask&, std::exception_ptr /*error*/) {}

    // Data messages.
    virtual ResponseDisposition didReceiveResponse(URLSession&, URLSessionTask&, const URLResponsePtr&) {
        return ResponseDisposition::allow;
    }
    virtual void didReceiveData(URLSession&, URLSessionTask&, const Data&) {}

    // Download messages.
    virtual void didFinishDownloading(URLSession&, URLSessionTask&, const URL& /*location*/) {}
    virtual void didWriteData(URLSession&, URLSessionTask&, std::int64_t /*bytesWritten*/,
                              std::int64_t /*totalBytesWritten*/,
                              std::int64_t /*totalBytesExpectedToWrite*/) {}
    virtual void didResumeAtOffset(URLSession&, URLSessionTask&, std::int64_t /*fileOffset*/,
                                   std::int64_t /*expectedTotalBytes*/) {}
};

} // namespace platform
