/*
 * Classifies HTTP responses, strips queries, labels durations and streams a response body in
 * chunks. For streaming, a data task gets a delegate that shares a locked handoff with the waiting
 * call: the response head or an early error goes through the handoff, and the body goes into the
 * stream. The delegate is installed and the waiter stored before the task starts, so no callback
 * can come too early. Abandoning the stream cancels the task, and so does cancelling the waiting
 * call.
 */
#include "FoundationToolbelt/URLSessionHelpers.h"

#include "Platform/Concurrency/Suspension.h"
#include "Platform/Foundation/Locked.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cmath>

namespace vtr {

using platform::TaskDelegateMessage;
using platform::TaskDelegateProtocol;

bool isSuccessful(const platform::HTTPURLResponse& response) {
    return response.statusCode() >= 200 && response.statusCode() <= 299;
}

// Empty means success. For example, 204 gives no error, 404 gives fileDoesNotExist, and 500 or an
// unfollowed 302 falls to badServerResponse, as does a response that is not HTTP.
std::optional<platform::URLError> urlError(const platform::URLResponse& response) {
    const auto* http = dynamic_cast<const platform::HTTPURLResponse*>(&response);
    if (!http) {
        return platform::URLError(platform::URLError::badServerResponse);
    }
    if (isSuccessful(*http)) {
        return std::nullopt;
    }
    switch (http->statusCode()) {
    case 404:
        return platform::URLError(platform::URLError::fileDoesNotExist);
    case 503:
        return platform::URLError(platform::URLError::resourceUnavailable);
    case 504:
        return platform::URLError(platform::URLError::timedOut);
    default:
        return platform::URLError(platform::URLError::badServerResponse);
    }
}

// Removes the query and its "?" but keeps the fragment: "/a?b=1#c" becomes "/a#c". Text that does
// not parse as a URI reference gives an empty result.
std::optional<platform::URL> trimmingQueryParams(const platform::URL& url) {
    auto parsed = boost::urls::parse_uri_reference(url.absoluteString());
    if (!parsed) {
        return std::nullopt;
    }
    boost::urls::url components(*parsed);
    components.remove_query();
    return platform::URL::fromString(components.buffer());
}

// Turns seconds into a coarse label. The tests run in ascending order, so each one relies on those
// before it having failed. NaN shares the label of the longest durations.
std::string roundedDescriptionForMetric(double x) {
    if (std::isnan(x)) {
        return ">30m";
    }
    if (x < 0) {
        return "<0s";
    }
    if (x <= 1) {
        return "<1s";
    }
    if (x < 30) {
        // The cast truncates: 1.5 gives "1s" and 29.9 gives "29s".
        return std::to_string(static_cast<int>(x)) + "s";
    }
    struct Bucket {
        double below;
        const char* label;
    };
    static constexpr Bucket buckets[] = {{60, "<1m"},  {120, "~1m"},  {180, "~2m"},   {240, "~3m"},
                                         {300, "~5m"}, {600, "~10m"}, {1200, "~20m"}, {1800, "~30m"}};
    // Bounds must stay ascending, as the first one above x wins, and a bound itself belongs to the
    // next bucket: 45 gives "<1m", 60 gives "~1m", 240 gives "~5m" and 1800 runs past the table.
    for (const auto& bucket : buckets) {
        if (x < bucket.below) {
            return bucket.label;
        }
    }
    return ">30m";
}

namespace {

// Where the waiting `chunks` call gets its outcome: the head, or the error that came first.
struct ChunksHandoff {
    // Set only while nothing is decided, and taken out by whoever decides.
    std::optional<platform::Resumption> waiter;
    platform::URLResponsePtr response;
    std::exception_ptr error;
    bool decided = false;
};

// The task's delegate while it streams: hands the head to the waiting call, the body to the
// stream, and then everything to the caller's delegate.
class ChunksTaskDelegate final : public platform::URLSessionTaskDelegate {
public:
    ChunksTaskDelegate(std::shared_ptr<platform::Locked<ChunksHandoff>> handoff,
                       ChunkStream::Continuation continuation,
                       std::shared_ptr<platform::URLSessionTaskDelegate> proxiedDelegate)
        : handoff_(std::move(handoff)), continuation_(std::move(continuation)),
          proxiedDelegate_(std::move(proxiedDelegate)) {}

    bool respondsTo(TaskDelegateMessage message) const override {
        // Must agree with the overrides below: the challenge and metrics handlers use the caller's
        // delegate without a null check and rely on this answer being false when there is none.
        switch (message) {
        case TaskDelegateMessage::didReceiveResponse:
        case TaskDelegateMessage::didReceiveData:
        case TaskDelegateMessage::didCompleteWithError:
            return true;
        // The caller's delegate keeps the answer to the server-trust challenge (the pin check of
        // every request) and the task's metrics.
        case TaskDelegateMessage::didReceiveChallenge:
        case TaskDelegateMessage::didFinishCollectingMetrics:
            return proxiedDelegate_ && proxiedDelegate_->respondsTo(message);
        default:
            return false;
        }
    }
    bool conformsTo(TaskDelegateProtocol protocol) const override {
        return protocol != TaskDelegateProtocol::download;
    }

    std::pair<platform::AuthChallengeDisposition, std::optional<platform::URLCredential>>
    didReceiveChallenge(platform::URLSession& session, platform::URLSessionTask& task,
                        const platform::URLAuthenticationChallenge& challenge) override {
        return proxiedDelegate_->didReceiveChallenge(session, task, challenge);
    }
    void didFinishCollectingMetrics(platform::URLSession& session, platform::URLSessionTask& task,
                                    const platform::URLSessionTaskMetrics& metrics) override {
        proxiedDelegate_->didFinishCollectingMetrics(session, task, metrics);
    }

    platform::ResponseDisposition didReceiveResponse(platform::URLSession& session,
                                                     platform::URLSessionTask& task,
                                                     const platform::URLResponsePtr& response) override {
        // Wakes the waiting call before the caller's delegate hears of the response.
        decide(response, nullptr);
        if (proxiedTakes(TaskDelegateMessage::didReceiveResponse)) {
            proxiedDelegate_->didReceiveResponse(session, task, response);
        }
        // The task goes on whatever disposition the caller's delegate returned.
        return platform::ResponseDisposition::allow;
    }

    void didReceiveData(platform::URLSession& session, platform::URLSessionTask& task,
                        const platform::Data& data) override {
        continuation_.yield(data);
        if (proxiedTakes(TaskDelegateMessage::didReceiveData)) {
            proxiedDelegate_->didReceiveData(session, task, data);
        }
    }

    void didCompleteWithError(platform::URLSession& session, platform::URLSessionTask& task,
                              std::exception_ptr error) override {
        // Before the head the call fails (a task that ends without a response is a bad server
        // response, so the caller never waits for ever); after it the stream ends.
        if (!decide(nullptr, error ? error
                                   : std::make_exception_ptr(
                                         platform::URLError(platform::URLError::badServerResponse)))) {
            // The head was already delivered, so the reader learns of the end here; a null error
            // is a normal end.
            continuation_.finish(error);
        } else {
            // The waiting call has just received the error and will throw it, so the stream closes
            // without one.
            continuation_.finish();
        }
        // Completion is a task-level message, so conformance to the data protocol is not asked
        // for, unlike in proxiedTakes.
        if (proxiedDelegate_ && proxiedDelegate_->respondsTo(TaskDelegateMessage::didCompleteWithError)) {
            proxiedDelegate_->didCompleteWithError(session, task, error);
        }
    }

private:
    bool proxiedTakes(TaskDelegateMessage message) const {
        return proxiedDelegate_ && proxiedDelegate_->conformsTo(TaskDelegateProtocol::data) &&
               proxiedDelegate_->respondsTo(message);
    }

    // Hands the outcome to the waiting call once; false when it had one already.
    bool decide(platform::URLResponsePtr response, std::exception_ptr error) {
        bool first = false;
        // Recording the outcome and taking the waiter happen under one lock, so the first caller
        // wins and the waiter is resumed at most once. A later call changes nothing.
        auto waiter = handoff_->withLock([&](ChunksHandoff& h) -> std::optional<platform::Resumption> {
            if (h.decided) {
                return std::nullopt;
            }
            first = true;
            h.decided = true;
            h.response = std::move(response);
            h.error = std::move(error);
            return std::exchange(h.waiter, std::nullopt);
        });
        if (waiter) {
            // Outside the lock, because the woken call locks the handoff again to read the
            // outcome.
            waiter->resume();
        }
        return first;
    }

    const std::shared_ptr<platform::Locked<ChunksHandoff>> handoff_;
    const ChunkStream::Continuation continuation_;
    const std::shared_ptr<platform::URLSessionTaskDelegate> proxiedDelegate_;
};

platform::Awaitable<ChunksResult> streamChunks(std::shared_ptr<platform::URLSessionTask> task,
                                               std::shared_ptr<platform::URLSessionTaskDelegate> delegate) {
    auto [stream, continuation] = ChunkStream::makeStream();
    // Weak, because the task's delegate holds the continuation that keeps this handler; a strong
    // pointer could close a cycle and keep the task alive.
    std::weak_ptr<platform::URLSessionTask> weakTask = task;
    continuation.setOnTermination([weakTask](ChunkStream::Termination why) {
        // The reader went away: the rest of the body is not wanted.
        if (why == ChunkStream::Termination::cancelled) {
            if (auto alive = weakTask.lock()) {
                alive->cancel();
            }
        }
    });
    auto handoff = std::make_shared<platform::Locked<ChunksHandoff>>();
    // Has to precede task->resume(), or the first callbacks could miss this delegate.
    task->setDelegate(std::make_shared<ChunksTaskDelegate>(handoff, continuation, std::move(delegate)));
    auto park = [task, handoff](const platform::Resumption& resumption) {
        // Already decided here means the task ended before it was started, as when a cancellation
        // came first. The call then resumes at once and the task is left alone.
        const bool decided = handoff->withLock([&](ChunksHandoff& h) {
            if (!h.decided) {
                h.waiter = resumption;
            }
            return h.decided;
        });
        if (decided) {
            resumption.resume();
        } else {
            // Started only after the waiter is stored, so a fast response finds someone to wake.
            task->resume();
        }
    };
    // Cancelling the caller cancels the task; its completion then wakes the caller.
    std::function<void(const platform::Resumption&)> onCancel = [task](const platform::Resumption&) {
        task->cancel();
    };
    co_await platform::suspend(std::move(park), std::move(onCancel));
    auto [response, error] = handoff->withLock([](ChunksHandoff& h) {
        return std::pair{h.response, h.error};
    });
    // A null error means that the head arrived; the body may still be coming through the stream.
    if (error) {
        std::rethrow_exception(error);
    }
    co_return ChunksResult{std::move(stream), std::move(response)};
}

} // namespace

platform::Awaitable<ChunksResult> chunks(platform::URLSession& session, platform::URLRequest request,
                                         std::shared_ptr<platform::URLSessionTaskDelegate> delegate) {
    // Not a coroutine itself: the task is created during the call, so the session reference is not
    // kept across a suspension.
    return streamChunks(session.dataTask(std::move(request)), std::move(delegate));
}

platform::Awaitable<ChunksResult> chunks(platform::URLSession& session, platform::URL url,
                                         std::shared_ptr<platform::URLSessionTaskDelegate> delegate) {
    return streamChunks(session.dataTask(platform::URLRequest(std::move(url))), std::move(delegate));
}

platform::Awaitable<std::vector<std::uint8_t>> collect(platform::URLSessionAsyncBytes bytes) {
    std::vector<std::uint8_t> all;
    auto iterator = bytes.makeAsyncIterator();
    // Tests whether a byte came, not its value, so a zero byte does not end the loop. An error
    // thrown by next() passes through and the bytes gathered so far are dropped.
    while (auto byte = co_await iterator.next()) {
        all.push_back(*byte);
    }
    co_return all;
}

} // namespace vtr
