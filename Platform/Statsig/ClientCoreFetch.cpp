// Starting, user updates and their time-out, fetching, the periodic refresh, and the HTTP
// requests that fetching and events share, of the flag client's core (ClientCore.h says which
// lock guards which state). The coroutines here run on the client's queue.

#include "Platform/Foundation/CancellationError.h"
#include "Platform/Statsig/ClientCore.h"

#include <utility>

namespace platform::statsig::detail {

namespace {

// The largest answer body the client takes, after decoding.
constexpr std::uint64_t kMaximumAnswerSize = 4u << 20;
constexpr const char* kClientKeyHeader = "X-Client-Key";

// Both ways of losing to a later update end in this error: `beginUpdate` hands it to the update it
// displaces, and `fetch` returns it when the generation has moved on while it waited.
StatsigClientError cancelledError() {
    return {StatsigClientError::Code::cancelled,
            "The user update was cancelled: a later user update superseded it"};
}

} // namespace

// Takes the generation and user already held, so `switchTo` must have run before;
// `StatsigClient::make` sees to that. Of the callers of `beginUpdate`, this is the one that asks
// for a time-out. The loops run beside the first fetch and do not wait for it.
void ClientCore::start(StatsigCompletion completion) {
    const auto generation = held_.withLock([](const Held& held) { return held.generation; });
    beginUpdate(generation, currentUser(), std::make_shared<Once>(std::move(completion)), true);
    if (options_.enableAutoValueUpdate)
        keep(spawn(queue_, [self = shared_from_this()]() { return self->refreshLoop(); }));
    if (options_.eventLoggingEnabled)
        keep(spawn(queue_, [self = shared_from_this()]() { return self->flushLoop(); }));
}

// The switch comes first, since the generation it returns marks this update's fetch and makes the
// check in `fetch` fail for the ones started earlier. There is no time-out here: the completion
// waits for the answer, a failure or a later update.
void ClientCore::updateUser(StatsigUser user, StatsigCompletion completion) {
    auto once = std::make_shared<Once>(std::move(completion));
    const auto generation = switchTo(user);
    beginUpdate(generation, std::move(user), std::move(once), false);
}

// A refresh is not entered in `pending_`, so a later user update does not cancel its task. It
// still ends as cancelled then, through the generation check in `fetch`.
void ClientCore::refreshCache(StatsigCompletion completion) {
    auto once = std::make_shared<Once>(std::move(completion));
    keep(spawn(queue_, [self = shared_from_this(), once]() -> Awaitable<void> {
        (*once)(co_await self->fetchCurrent());
    }));
}

// Starts the fetch of one generation and makes it the pending update, unless a newer one is
// already there. The timer, the fetch and a superseding update all report through the same `once`.
void ClientCore::beginUpdate(std::uint64_t generation, StatsigUser user, std::shared_ptr<Once> once,
                             bool withTimeout) {
    auto self = shared_from_this();
    std::optional<Task<void>> timer;
    if (withTimeout) {
        // The time-out counts from the start, not from when the queue gets to the timer.
        const auto deadline = clock_.now() + options_.initTimeout;
        // Running out of time only answers the caller. The fetch goes on, and its values are still
        // stored when they arrive.
        timer = spawn(queue_, [self, once, deadline]() -> Awaitable<void> {
            try {
                co_await sleepUntil(deadline, self->clock_);
            } catch (const CancellationError&) {
                // The fetch ended first and cancelled the timer, so there is no time-out to
                // report.
                co_return;
            }
            (*once)(StatsigClientError(StatsigClientError::Code::initializationTimedOut,
                                       "Initialization timed out after " +
                                           std::to_string(self->options_.initTimeout.count()) + " ms"));
        });
        keep(*timer);
    }
    // The timer has to exist before this task, which captures its handle in order to cancel it.
    auto fetchTask =
        spawn(queue_, [self, user = std::move(user), generation, once, timer]() -> Awaitable<void> {
            auto error = co_await self->fetch(user, generation);
            if (timer)
                timer->cancel();
            (*once)(std::move(error));
            // Clears the entry only while it is this update's own: a later update may have taken
            // the place already, and must stay there to be cancellable.
            self->pending_.withLock([&](std::optional<PendingUpdate>& pending) {
                if (pending && pending->generation == generation)
                    pending.reset();
            });
        });
    keep(fetchTask);
    // Updates started on two threads at once may get here in either order: the later switch
    // stays pending and the earlier one is the superseded, whichever arrives last.
    auto superseded = pending_.withLock([&](std::optional<PendingUpdate>& pending) {
        PendingUpdate update{generation, fetchTask, once};
        // With generation 5 pending, an arriving 4 is handed back as its own superseded update and
        // 5 stays. An arriving 6 takes the place, and 5 is handed back.
        if (pending && pending->generation > generation)
            return std::optional(std::move(update));
        return std::exchange(pending, std::move(update));
    });
    // Done after the lock on `pending_` is released. The completion is dispatched, so it runs on
    // the client's queue and not inside the call that superseded it.
    if (superseded) {
        superseded->task.cancel();
        queue_.dispatch([completion = superseded->completion] { (*completion)(cancelledError()); });
    }
}

// Sleeps first, because `start` has already begun a fetch. The interval counts from the end of one
// fetch to the start of the next, so refreshes of this loop never overlap. A failed refresh is
// dropped: the held values stay and the next round tries again.
Awaitable<void> ClientCore::refreshLoop() {
    while (true) {
        try {
            co_await sleep(options_.autoValueUpdateInterval, clock_);
        } catch (const CancellationError&) {
            co_return;
        }
        co_await fetchCurrent();
    }
}

// Fetches the values of `user` and stores them only while `generation` is still the held one.
// Returns nothing on success. On an error the held values and the cache are left as they were.
Awaitable<std::optional<StatsigClientError>> ClientCore::fetch(StatsigUser user, std::uint64_t generation) {
    auto request = requestTo(options_.initializationURL, "/v1/initialize");
    if (!request)
        co_return StatsigClientError(StatsigClientError::Code::notConfigured,
                                     "No valid https initialization URL is configured");
    Object body{{"user", userJSON(user, true)},
                {"metadata", metadataJSON(metadata_)},
                {"environment", environmentJSON()}};
    request->httpBody = bytesOf(writeJSON(body));
    auto answer = co_await send(std::move(*request));
    // A later update may have cancelled the request: whatever the request ended with, the
    // caller learns it was superseded.
    if (held_.withLock([&](const Held& held) { return held.generation != generation; }))
        co_return cancelledError();
    if (auto* error = std::get_if<StatsigClientError>(&answer))
        co_return *error;
    const Value& tree = std::get<Value>(answer);
    auto values = Values::parse(tree);
    if (!values)
        co_return StatsigClientError(StatsigClientError::Code::badResponse,
                                     "The flag server's answer is not a JSON object");
    // The generation is checked again under the lock that stores the values, since another thread
    // may switch users while the answer is being parsed. The cache key is taken in the same step,
    // so it belongs to the user these values were fetched for.
    const auto cacheKey = held_.withLock([&](Held& held) -> std::optional<std::string> {
        if (held.generation != generation)
            return std::nullopt;
        // A new object replaces the old one instead of changing it, so whoever still shares the
        // old values keeps reading a consistent set.
        held.values = std::make_shared<const Values>(std::move(*values));
        held.source = EvaluationReason::network;
        return held.cacheKey;
    });
    if (!cacheKey)
        co_return cancelledError();
    // Written after the lock is released, so reads do not wait for storage.
    writeCache(*cacheKey, tree);
    co_return std::nullopt;
}

// User and generation are read under one lock. Read apart, a switch in between could pair the old
// user with the new generation, and the old user's values would pass the check in `fetch`.
Awaitable<std::optional<StatsigClientError>> ClientCore::fetchCurrent() {
    auto [user, generation] =
        held_.withLock([](const Held& held) { return std::pair(held.user, held.generation); });
    co_return co_await fetch(std::move(user), generation);
}

// Gives nothing when the base is absent, does not parse or is not https. The callers differ on
// that: `fetch` reports `notConfigured`, while `post` counts the batch as delivered, which drops
// it.
std::optional<URLRequest> ClientCore::requestTo(const std::optional<std::string>& base,
                                                const std::string& path) const {
    if (!base)
        return std::nullopt;
    auto url = URL::fromString(*base + path);
    if (!url || url->scheme() != "https")
        return std::nullopt;
    URLRequest request(std::move(*url));
    request.httpMethod = "POST";
    // A flag answer is held, parsed and cached whole: one past this bound fails the request.
    request.maximumBodySize = kMaximumAnswerSize;
    request.setValue("application/json", "Content-Type");
    request.setValue(clientKey_, kClientKeyHeader);
    return request;
}

// Failures thrown by the session come back as `requestFailed`, so `fetch` reaches its generation
// check instead of being unwound past it.
Awaitable<std::variant<Value, StatsigClientError>> ClientCore::send(URLRequest request, AnswerBody body) {
    URLSession::DataResult result;
    try {
        result = co_await session_->data(std::move(request));
    } catch (const Error& error) {
        co_return StatsigClientError(StatsigClientError::Code::requestFailed, error.description());
    } catch (const std::exception& error) {
        co_return StatsigClientError(StatsigClientError::Code::requestFailed, error.what());
    }
    const auto* http = asHTTPResponse(result.second);
    // A 204 passes and a 304 fails. A response that is not HTTP fails too and is reported as
    // status 0.
    if (!http || http->statusCode() < 200 || http->statusCode() > 299)
        co_return StatsigClientError(StatsigClientError::Code::requestFailed,
                                     "The flag server answered with HTTP status " +
                                         std::to_string(http ? http->statusCode() : 0));
    // The default `Value` marks success without content; `post` looks only at which alternative it
    // got.
    if (body == AnswerBody::ignored || result.first.empty())
        co_return Value();
    auto tree = parseJSON(result.first);
    if (!tree)
        co_return StatsigClientError(StatsigClientError::Code::badResponse,
                                     "The flag server's answer is not valid JSON");
    co_return std::move(*tree);
}

Value ClientCore::environmentJSON() const {
    Object environment{{"tier", options_.environment.tier}};
    for (const auto& [key, value] : options_.environment.parameters)
        environment.set(key, value);
    return environment;
}

} // namespace platform::statsig::detail
