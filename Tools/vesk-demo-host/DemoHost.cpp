/*
 * Connects to an XPC service and answers each decoded request with a script, a function that hands
 * out that request's responses one by one. Messages arrive on the serial queue, where handle
 * starts or cancels requests; start spawns one play coroutine per request on the same queue, and
 * play pulls from the script and passes each response to send. Because running_ and stopping_ are
 * touched only on that queue they need no lock, while the mutex guards the end reason that another
 * thread waits for. A stopped task moves from running_ to stopping_, so that shutdown can wait for
 * its coroutine before the host's members go away.
 */
#include "Tools/vesk-demo-host/DemoHost.h"

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/CancellationError.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <exception>
#include <unistd.h>
#include <utility>

namespace vtr::demo {

using namespace VeskXPC;
using platform::xpc::EncodedMessage;
using platform::xpc::ReceivedMessage;
using platform::xpc::RichError;

namespace {

/// Without a delay the host still lets its queue handle other messages (a cancel request) every
/// so many responses.
constexpr std::size_t kResponsesBetweenYields = 64;
/// How long to wait before retrying a send that found the session's outgoing queue full.
constexpr auto kSendRetryDelay = std::chrono::milliseconds(2);

// The request's id and session id are copied into every response, since one connection carries the
// responses of several requests interleaved.
Response makeResponse(const Request& request, Response::State state) {
    return Response{request.id, request.agentSessionID, std::move(state)};
}

/// Plays a fixed list of responses.
std::function<std::optional<Response>()> playList(std::vector<Response> responses) {
    // The script is a std::function and may be copied, so the list sits behind a shared pointer
    // and a copy costs no second vector. The position is held by value, so each copy advances on
    // its own.
    auto list = std::make_shared<std::vector<Response>>(std::move(responses));
    return [list, next = std::size_t{0}]() mutable -> std::optional<Response> {
        // An empty list ends on the first call, and calls after the end keep returning nullopt.
        if (next == list->size())
            return std::nullopt;
        return (*list)[next++];
    };
}

// Two of the three profiles share one account and each uses a different avatar form, so a client
// sees both cases in a single answer.
std::vector<Profile> demoProfiles(const UserID& user) {
    return {
        Profile{ProfileID("personal"), user, AccountID("demo-account"), "Personal",
                ProfileAvatar::initials("DP")},
        Profile{ProfileID("work"), user, AccountID("demo-workspace"), "Work", ProfileAvatar::workspace()},
        Profile{ProfileID("research"), user, AccountID("demo-account"), "Research",
                ProfileAvatar::icon("book", "blue")},
    };
}

// Builds the whole turn up front: five updates followed by one finished response, six in all. The
// finished response must stay last, as it is what closes the request.
std::vector<Response> turnResponses(const Request& request, const VeskAgentStartConfig& config) {
    using Update = Response::UpdateContent;
    using CoT = VeskAgentCoTMessage;
    std::vector<Response> responses;
    // Captures by reference, which is fine only because the lambda is used up before this function
    // returns.
    auto update = [&](Update content) {
        responses.push_back(makeResponse(request, Response::State::update(content)));
    };
    update(Update::ferneWrenkThreadId("demo-thread-1"));
    update(Update::cotUpdate(VeskAgentCotUpdate{"Reading the request", config.prompt}));
    update(Update::cotMessage(CoT{.id = "step-1",
                                  .type = CoT::CoTMessageElementType::reasoning,
                                  .text = "Working out what is asked",
                                  .icon = CoT::CoTMessageElementIcon::default_}));
    update(Update::cotMessage(CoT{.id = "step-2",
                                  .type = CoT::CoTMessageElementType::webSearch,
                                  .text = "Looking it up",
                                  .icon = CoT::CoTMessageElementIcon::search,
                                  .description = "A pretend search; the demo host goes nowhere"}));
    update(Update::preambleAssistantMessage("Here is what I found."));
    // Repeats the thread id sent in the first update, so the two must be changed together. The
    // prompt and file paths come back from the request's config.
    responses.push_back(makeResponse(
        request, Response::State::finished(Response::FinishedContent::finalResponse(VeskAgentFinalResponse{
                     "Done: " + config.prompt, config.filePaths, "demo-thread-1", "demo-turn-1"}))));
    return responses;
}

} // namespace

DemoHost::DemoHost(DemoHostOptions options) : options_(std::move(options)) {
    // Chosen once here, so the id in the connect message and the one in the log agree.
    if (options_.deviceID.empty())
        options_.deviceID = platform::UUID().uuidString();
}

// The connection's handlers and the play coroutines hold this, so the destructor blocks until the
// session has ended and the stopped tasks are done. If connect never produced a connection there
// is nothing to wait for. After an earlier waitUntilDisconnected the reason is still set, so the
// wait returns at once.
DemoHost::~DemoHost() {
    if (connection_) {
        connection_->cancel();
        waitUntilDisconnected();
    }
}

void DemoHost::narrate(const std::string& line) const {
    if (options_.log) {
        fmt::print(options_.log, "[vesk-demo-host] {}\n", line);
        // Flushed per line so that a reader following the log sees each step as it happens.
        std::fflush(options_.log);
    }
}

void DemoHost::connect() {
    // Both handlers capture this, so the host must stay at one address, which the deleted copy
    // operations ensure.
    connection_ = std::make_unique<platform::xpc::Connection>(
        options_.service, queue_, [this](const ReceivedMessage& message) { return handle(message); },
        [this](const RichError& reason) { sessionEnded(reason); });
    connection_->send(Connect{options_.deviceID});
    narrate(fmt::format("connected to {} as device {} (pid {})", options_.service, options_.deviceID,
                        ::getpid()));
}

// Must be called from a thread other than the queue's: sessionEnded and the coroutines need the
// queue to make progress while this blocks.
std::string DemoHost::waitUntilDisconnected() {
    {
        std::unique_lock lock(mutex_);
        // The predicate covers a session that ended before this call, when the notification has
        // already passed.
        ended_.wait(lock, [this] { return endReason_.has_value(); });
    }
    // The stopped requests' coroutines still finish on the queue; wait for them.
    auto stopping = queue_.sync([this] { return std::exchange(stopping_, {}); });
    for (auto& task : stopping) {
        // A task's error is dropped so that one failure does not skip the wait for the tasks after
        // it.
        try {
            task.blockingValue();
        } catch (...) {
        }
    }
    std::lock_guard lock(mutex_);
    // Copied and left in place, because the destructor waits on the same value again.
    return *endReason_;
}

// The kind of message is found by trial: first as a request, then as a cancel request. Only
// decoding errors move on to the next attempt. Every path returns nullopt, since responses leave
// later through send rather than as a direct reply.
std::optional<EncodedMessage> DemoHost::handle(const ReceivedMessage& message) {
    queue_.preconditionIsCurrent();
    try {
        start(message.decode<Request>());
        return std::nullopt;
    } catch (const platform::coding::DecodingError&) {
    }
    try {
        cancel(message.decode<CancelRequest>().requestID);
        return std::nullopt;
    } catch (const platform::coding::DecodingError&) {
    }
    narrate("ignored a message that is neither a request nor a cancel request");
    return std::nullopt;
}

DemoHost::Script DemoHost::scriptFor(const Request& request) const {
    if (auto* echo = request.content.getIf<Request::Content::Echo>()) {
        auto update =
            makeResponse(request, Response::State::update(Response::UpdateContent::echo(echo->message)));
        auto finished = makeResponse(request, Response::State::finished(Response::FinishedContent::none()));
        // Echo makes its responses on demand, so a large count takes no extra memory. With a count
        // of 2 the calls give update, update, finished, nullopt; with 0 or less the first call
        // already gives finished.
        return
            [update, finished, remaining = echo->count, done = false]() mutable -> std::optional<Response> {
                if (remaining > 0) {
                    --remaining;
                    return update;
                }
                // The exchange returns false the first time, which lets finished through once, and
                // true from then on.
                if (std::exchange(done, true))
                    return std::nullopt;
                return finished;
            };
    }
    if (auto* profiles = request.content.getIf<Request::Content::Profiles>()) {
        return playList({makeResponse(request, Response::State::finished(Response::FinishedContent::profiles(
                                                   demoProfiles(profiles->userID))))});
    }
    if (auto* turn = request.content.getIf<Request::Content::StartTurn>())
        return playList(turnResponses(request, turn->config));
    auto failure =
        WrenkFailure{WrenkFailure::Kind::other,
                     fmt::format("The demo agent host does not handle \"{}\" requests", request.name()),
                     std::nullopt, std::nullopt};
    return playList(
        {makeResponse(request, Response::State::error(VeskXPCError::wrenkFailure(std::move(failure))))});
}

void DemoHost::start(const Request& request) {
    const auto id = request.id;
    narrate(fmt::format("request {} ({})", id.rawValue.uuidString(), request.name()));
    if (auto earlier = running_.find(id.rawValue); earlier != running_.end()) {
        // A request id names one request; a repeat replaces it.
        retire(earlier->second.task);
        running_.erase(earlier);
    }
    // Tells apart two runs under the same request id. If run 1 is replaced by run 2, the entry
    // holds token 2, and run 1 leaves it alone when its coroutine winds down.
    const auto token = nextToken_++;
    // Shared between the coroutine, which counts up, and cancel, which reads it for the log.
    auto sent = std::make_shared<std::size_t>(0);
    auto script = scriptFor(request);
    auto task =
        platform::Task<void>::spawn(queue_, [this, id, token, script = std::move(script), sent]() mutable {
            return play(id, token, std::move(script), sent);
        });
    running_.emplace(id.rawValue, Running{token, task, sent});
}

// The parameters are taken by value so that they live in the coroutine's frame; start returns long
// before the last response is sent.
platform::Awaitable<void> DemoHost::play(RequestID id, std::uint64_t token, Script script,
                                         std::shared_ptr<std::size_t> sent) {
    try {
        while (auto response = script()) {
            // The first response goes out without a pause; the delay falls only between responses.
            if (*sent > 0) {
                if (options_.updateDelay.count() > 0) {
                    co_await platform::sleep(options_.updateDelay);
                } else if (*sent % kResponsesBetweenYields == 0) {
                    // Posting to the coroutine's own executor puts the rest of this loop behind
                    // work already queued. With no delay this happens after 64 responses, then
                    // 128, and so on.
                    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                               boost::asio::use_awaitable);
                }
            }
            // Checked after the suspension points above, since a cancel request may have been
            // handled while the coroutine was away.
            if (co_await platform::isCancelled())
                break;
            if (!co_await send(*response))
                break;
            // Counts only responses that were handed to the connection, so the logged number
            // leaves out a failed one.
            ++*sent;
        }
    } catch (const platform::CancellationError&) {
    }
    // A cancelled or replaced run finds no entry or a foreign token, so it neither logs completion
    // nor removes its successor.
    if (auto it = running_.find(id.rawValue); it != running_.end() && it->second.token == token) {
        narrate(fmt::format("request {} done after {} responses", id.rawValue.uuidString(), *sent));
        running_.erase(it);
    }
}

platform::Awaitable<bool> DemoHost::send(const Response& response) {
    for (;;) {
        // The error is carried out of the handler because C++ forbids co_await inside a catch
        // block.
        std::optional<RichError> failure;
        try {
            connection_->send(response);
            co_return true;
        } catch (const RichError& error) {
            failure = error;
        }
        // A full queue is temporary, so the same response is tried again until it fits, which
        // keeps the order and drops nothing. Cancellation during the sleep ends the loop through
        // the exception that play catches.
        if (failure->kind() == RichError::Kind::sendQueueFull) {
            co_await platform::sleep(kSendRetryDelay);
            continue;
        }
        narrate(fmt::format("could not send a response: {}", failure->description()));
        // The check for an error state limits the recursion to one level: a replacement that
        // cannot be encoded either is not replaced again.
        if (failure->kind() == RichError::Kind::encodingFailed &&
            !response.state.is<Response::State::Error>()) {
            // Too large to frame: the request still ends, with an error in place of the rest.
            auto error = VeskXPCError::wrenkFailure(WrenkFailure{WrenkFailure::Kind::other,
                                                                 "The response is too large to send",
                                                                 failure->description(), std::nullopt});
            const Response replacement{response.id, response.agentSessionID,
                                       Response::State::error(std::move(error))};
            co_await send(replacement);
        }
        // False even when the replacement went out, because play must not send anything after an
        // error.
        co_return false;
    }
}

// Runs on the queue, so no response can slip out between reading the count and retiring the task.
// An unknown or already finished id is only logged.
void DemoHost::cancel(const RequestID& id) {
    auto it = running_.find(id.rawValue);
    if (it == running_.end()) {
        narrate(fmt::format("cancel request for {}, which is not running", id.rawValue.uuidString()));
        return;
    }
    const auto sent = *it->second.sent;
    narrate(fmt::format("cancel request for {}: stopped after {} response{}", id.rawValue.uuidString(), sent,
                        sent == 1 ? "" : "s"));
    retire(it->second.task);
    running_.erase(it);
}

void DemoHost::retire(platform::Task<void> task) {
    task.cancel();
    // Finished tasks are swept out on each call, so the list does not grow with every cancel over
    // a long session.
    std::erase_if(stopping_, [](const platform::Task<void>& stopped) { return stopped.isFinished(); });
    stopping_.push_back(std::move(task));
}

void DemoHost::sessionEnded(const RichError& reason) {
    narrate(fmt::format("session ended: {}", reason.description()));
    // Tasks are retired before the reason is set below; the other way round, a waiter could
    // collect the list too early and miss them.
    for (auto& [id, running] : running_)
        retire(running.task);
    running_.clear();
    std::lock_guard lock(mutex_);
    endReason_ = reason.description();
    // Notified under the lock: the waiter may destroy the host as soon as it sees the reason.
    ended_.notify_all();
}

} // namespace vtr::demo
