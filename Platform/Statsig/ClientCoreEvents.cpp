// The event queue of the flag client's core and its sending in order (ClientCore.h says which
// lock guards which state): events are queued as JSON text under `events_`; one sender at a time
// posts them on the client's queue.

#include "Platform/Coding/JSON.h"
#include "Platform/Statsig/ClientCore.h"
#include "Platform/Statsig/FlagClientLog.h"

#include <algorithm>
#include <utility>

namespace platform::statsig::detail {

void ClientCore::enqueue(const std::string& eventName, std::optional<Value> value, Object metadata,
                         const std::optional<StatsigUser>& user) {
    if (!options_.eventLoggingEnabled)
        return;
    Object event{{"eventName", eventName},
                 {"user", userJSON(user ? *user : currentUser(), false)},
                 {"time", nowMillis()}};
    if (value)
        event.set("value", std::move(*value));
    if (!metadata.empty())
        event.set("metadata", std::move(metadata));
    // Written once, here: an event JSON cannot hold (a value or a custom field that is NaN or
    // infinite) is refused alone instead of failing every batch it would be part of.
    std::string text;
    try {
        text = writeJSON(event);
    } catch (const coding::EncodingError& error) {
        flagClientLog().error("Dropped the event \"" + eventName + "\": " + error.debugDescription() +
                              " (at " + coding::describe(error.codingPath()) + ")");
        return;
    }
    const bool full = events_.withLock([&](EventQueue& queue) {
        queue.events.push_back(std::move(text));
        while (queue.events.size() > options_.maxQueuedEvents)
            queue.events.pop_front();
        return queue.events.size() >= options_.eventBatchSize;
    });
    if (full)
        flush({});
}

void ClientCore::logExposure(const std::string& eventName, Object metadata) {
    enqueue(eventName, std::nullopt, std::move(metadata), std::nullopt);
}

void ClientCore::flush(std::function<void()> done) {
    const bool startSending = events_.withLock([&](EventQueue& queue) {
        if (done)
            queue.waiters.push_back(std::move(done));
        if (queue.sending)
            return false;
        queue.sending = true;
        return true;
    });
    if (startSending)
        keep(spawn(queue_, [self = shared_from_this()]() { return self->sendQueuedEvents(); }));
}

Awaitable<void> ClientCore::flushLoop() {
    while (true) {
        try {
            co_await sleep(options_.eventFlushInterval, clock_);
        } catch (const CancellationError&) {
            co_return;
        }
        flush({});
    }
}

Awaitable<void> ClientCore::sendQueuedEvents() {
    while (true) {
        std::vector<std::function<void()>> waiters;
        auto batch = events_.withLock([&](EventQueue& queue) {
            std::vector<std::string> taken;
            while (!queue.events.empty() &&
                   taken.size() < std::max<std::size_t>(options_.eventBatchSize, 1)) {
                taken.push_back(std::move(queue.events.front()));
                queue.events.pop_front();
            }
            if (taken.empty()) {
                queue.sending = false;
                waiters.swap(queue.waiters);
            }
            return taken;
        });
        if (batch.empty()) {
            for (auto& waiter : waiters)
                waiter();
            co_return;
        }
        const bool delivered = co_await post(batch);
        if (!delivered) {
            events_.withLock([&](EventQueue& queue) {
                for (auto it = batch.rbegin(); it != batch.rend(); ++it)
                    queue.events.push_front(std::move(*it));
                while (queue.events.size() > options_.maxQueuedEvents)
                    queue.events.pop_front();
                queue.sending = false;
                waiters.swap(queue.waiters);
            });
            for (auto& waiter : waiters)
                waiter();
            co_return;
        }
    }
}

Awaitable<bool> ClientCore::post(const std::vector<std::string>& batch) {
    auto request = requestTo(options_.eventLoggingURL, "/v1/rgstr");
    if (!request)
        co_return true;
    // {"events":[...],"metadata":{...}} from the events as they were written when queued.
    std::string body = "{\"events\":[";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i > 0)
            body += ',';
        body += batch[i];
    }
    body += "],\"metadata\":" + writeJSON(metadataJSON(metadata_)) + "}";
    request->httpBody = bytesOf(body);
    // Any 2xx answer takes the batch.
    auto answer = co_await send(std::move(*request), AnswerBody::ignored);
    co_return std::holds_alternative<Value>(answer);
}

} // namespace platform::statsig::detail
