#pragma once

// The flag client's core behind `StatsigClient`, and where its parts live:
//   ClientCore.cpp        construction, the values held and the per-user cache, the stable ID,
//                         the tasks kept for the shut-down;
//   ClientCoreFetch.cpp   starting, user updates and their time-out, fetching, the periodic
//                         refresh, and the HTTP requests that fetching and events share;
//   ClientCoreEvents.cpp  the event queue and its sending in order;
//   StatsigClient.cpp     the public face: reads, exposures, layers.
//
// Who guards what: the state that changes sits in four `Locked` values, each its own mutex, never
// held across a call out: `held_` (the user, its cache key, the values held, their source and the
// generation that counts user switches), `pending_` (the update running), `events_` (the queued
// event texts, whether a sender runs, the flush waiters) and `tasks_` (the timers and requests
// kept for the shut-down). Everything else is set at construction and never changes. Timers,
// fetches and the event sender run on `queue_`, the client's serial queue, as do completions.

#include "Platform/Coding/Value.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Statsig/StatsigClient.h"
#include "Platform/Statsig/StorageProvider.h"
#include "Platform/URLLoading/URLSession.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace platform::statsig::detail {

using coding::Object;
using coding::Value;

std::int64_t nowMillis();
std::vector<std::uint8_t> bytesOf(const std::string& text);
std::optional<Value> parseJSON(const std::vector<std::uint8_t>& data);
/// Keys in insertion order: the shared cache entry relies on it to know its oldest user.
std::string writeJSON(const Value& value);
/// The user as it goes out. Private attributes are for evaluation only: events leave them out.
Value userJSON(const StatsigUser& user, bool withPrivateAttributes);
Value metadataJSON(const StatsigMetadata& metadata);

/// The values of one answer, by kind and name.
struct Values {
    struct Gate {
        bool value = false;
        std::string ruleID;
    };
    struct Config {
        Object value;
        std::string ruleID;
        std::optional<std::string> groupName;
    };
    struct LayerEntry {
        Object value;
        std::string ruleID;
        std::optional<std::string> allocatedExperimentName;
        std::set<std::string> explicitParameters;
    };
    std::map<std::string, Gate> gates;
    std::map<std::string, Config> configs;
    std::map<std::string, LayerEntry> layers;

    /// Nothing unless `answer` is an object; entries of another shape are skipped.
    static std::optional<Values> parse(const Value& answer);
};

/// Calls a completion at most once, whichever of the fetch, the time-out or a superseding
/// update comes first.
class Once {
public:
    explicit Once(StatsigCompletion completion) : completion_(std::move(completion)) {}
    void operator()(std::optional<StatsigClientError> error) {
        if (!called_.exchange(true) && completion_)
            completion_(std::move(error));
    }

private:
    std::atomic<bool> called_{false};
    StatsigCompletion completion_;
};

class ClientCore : public std::enable_shared_from_this<ClientCore> {
public:
    ClientCore(std::string clientKey, StatsigOptions options);

    // ---- values ----

    std::string cacheKeyFor(const StatsigUser& user) const;
    bool usesCombinedEntry() const { return options_.storageType != StorageType::multiFile; }
    /// The cached answer under `cacheKey`, or nothing.
    std::optional<Values> cachedValues(const std::string& cacheKey);
    /// On the queue: stores `answer` as the cache of `cacheKey`. An answer JSON cannot hold (a
    /// number past the double range reads as infinity) is not cached; the storage stays as it is.
    void writeCache(const std::string& cacheKey, const Value& answer);
    /// Makes `user` current with its cached values; returns the new generation.
    std::uint64_t switchTo(StatsigUser user);

    struct Snapshot {
        std::shared_ptr<const Values> values;
        EvaluationReason source;
    };
    Snapshot snapshot() const {
        return held_.withLock([](const Held& held) { return Snapshot{held.values, held.source}; });
    }
    StatsigUser currentUser() const {
        return held_.withLock([](const Held& held) { return held.user; });
    }
    const StatsigMetadata& metadata() const { return metadata_; }

    // ---- fetching ----

    /// Fetches the values of `user` and, when `generation` is still current, makes them the
    /// values held and caches them.
    Awaitable<std::optional<StatsigClientError>> fetch(StatsigUser user, std::uint64_t generation);
    /// Fetches for the current user.
    Awaitable<std::optional<StatsigClientError>> fetchCurrent();
    void start(StatsigCompletion completion);
    void updateUser(StatsigUser user, StatsigCompletion completion);
    void refreshCache(StatsigCompletion completion);

    // ---- events ----

    void enqueue(const std::string& eventName, std::optional<Value> value, Object metadata,
                 const std::optional<StatsigUser>& user);
    void logExposure(const std::string& eventName, Object metadata);
    void flush(std::function<void()> done);

    /// Cancels every timer and request; waits for them unless called on the client's queue.
    void shutDown();

private:
    struct Held {
        StatsigUser user;
        std::string cacheKey;
        std::shared_ptr<const Values> values;
        EvaluationReason source = EvaluationReason::uninitialized;
        /// Counts user switches; an answer is applied only to the generation it was asked for.
        std::uint64_t generation = 0;
    };
    struct PendingUpdate {
        std::uint64_t generation = 0;
        Task<void> task;
        std::shared_ptr<Once> completion;
    };
    struct EventQueue {
        /// Each event's JSON text, oldest first.
        std::deque<std::string> events;
        /// A sender runs; it sends until the queue is empty or a post fails.
        bool sending = false;
        std::vector<std::function<void()>> waiters;
    };
    struct Tasks {
        std::vector<Task<void>> running;
        bool closed = false;
    };

    /// Keeps `task` for the shut-down (dropping finished ones); cancels it at once after it.
    void keep(Task<void> task);
    void beginUpdate(std::uint64_t generation, StatsigUser user, std::shared_ptr<Once> once,
                     bool withTimeout);
    Awaitable<void> refreshLoop();
    Awaitable<void> flushLoop();
    /// Sends the queue front to back in batches, so the server receives events in the order they
    /// were logged. A failed post puts its batch back in front and stops until the next flush.
    Awaitable<void> sendQueuedEvents();
    /// Whether the server took the batch. Without an event URL events cannot go anywhere and
    /// count as delivered.
    Awaitable<bool> post(const std::vector<std::string>& batch);
    std::optional<URLRequest> requestTo(const std::optional<std::string>& base,
                                        const std::string& path) const;

    enum class AnswerBody { read, ignored };

    /// The answer's JSON (null for an empty or ignored body), or why there is none.
    Awaitable<std::variant<Value, StatsigClientError>> send(URLRequest request,
                                                            AnswerBody body = AnswerBody::read);
    Value environmentJSON() const;
    std::string stableID();

    const std::string clientKey_;
    const StatsigOptions options_;
    Clock& clock_;
    const std::shared_ptr<StorageProvider> storage_;
    const std::shared_ptr<URLSession> session_;
    StatsigMetadata metadata_;
    SerialQueue queue_;
    Locked<Held> held_;
    Locked<std::optional<PendingUpdate>> pending_;
    Locked<EventQueue> events_;
    Locked<Tasks> tasks_;
};

} // namespace platform::statsig::detail
