#include "Platform/Statsig/StatsigClient.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Statsig/Digest.h"
#include "Platform/Statsig/FileStorageProvider.h"
#include "Platform/Statsig/FlagClientLog.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace platform::statsig {

namespace {

constexpr const char* kSDKType = "ferne-cpp-flag-client";
constexpr const char* kSDKVersion = "1.0.0";
/// The entry of the `automatic` and `legacy` layouts, and how many users it keeps.
constexpr const char* kCombinedCacheKey = "flag_client.cache";
constexpr std::size_t kCombinedCacheUsers = 10;
// The largest answer body the client takes, after decoding.
constexpr std::uint64_t kMaximumAnswerSize = 4u << 20;
constexpr const char* kStableIDKey = "flag_client.stable_id";
constexpr const char* kClientKeyHeader = "X-Client-Key";

using coding::Object;
using coding::Value;

std::int64_t nowMillis() {
    return static_cast<std::int64_t>(Date().timeIntervalSince1970() * 1000);
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::optional<Value> parseJSON(const std::vector<std::uint8_t>& data) {
    try {
        return coding::JSONDecoder().parse(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string writeJSON(const Value& value) {
    // Keys in insertion order: the shared cache entry relies on it to know its oldest user.
    return coding::JSONEncoder::write(value, coding::JSONEncoder::OutputFormatting::none);
}

/// The user as it goes out. Private attributes are for evaluation only: events leave them out.
Value userJSON(const StatsigUser& user, bool withPrivateAttributes) {
    Object o;
    auto put = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            o.set(key, *value);
    };
    put("userID", user.userID);
    put("email", user.email);
    put("ip", user.ip);
    put("country", user.country);
    put("locale", user.locale);
    put("appVersion", user.appVersion);
    put("userAgent", user.userAgent);
    if (!user.custom.empty()) {
        Object custom;
        for (const auto& [key, value] : user.custom)
            std::visit([&](const auto& v) { custom.set(key, Value(v)); }, value);
        o.set("custom", std::move(custom));
    }
    if (withPrivateAttributes && !user.privateAttributes.empty()) {
        Object attributes;
        for (const auto& [key, value] : user.privateAttributes)
            attributes.set(key, value);
        o.set("privateAttributes", std::move(attributes));
    }
    if (!user.customIDs.empty()) {
        Object ids;
        for (const auto& [key, value] : user.customIDs)
            ids.set(key, value);
        o.set("customIDs", std::move(ids));
    }
    if (user.optOutNonSdkMetadata)
        o.set("optOutNonSdkMetadata", true);
    return o;
}

Value metadataJSON(const StatsigMetadata& metadata) {
    return Object{{"sdkType", metadata.sdkType},
                  {"sdkVersion", metadata.sdkVersion},
                  {"stableID", metadata.stableID},
                  {"sessionID", metadata.sessionID}};
}

const std::string* stringIn(const Object& object, std::string_view key) {
    const Value* value = object.find(key);
    return value ? value->getIf<std::string>() : nullptr;
}

} // namespace

namespace detail {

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
    static std::optional<Values> parse(const Value& answer) {
        if (!answer.isObject())
            return std::nullopt;
        Values values;
        auto section = [&](const char* name) -> const Object* {
            const Value* found = answer.asObject().find(name);
            return found && found->isObject() ? &found->asObject() : nullptr;
        };
        auto ruleOf = [](const Object& entry) {
            const auto* rule = stringIn(entry, "rule_id");
            return rule ? *rule : std::string();
        };
        if (const auto* gates = section("feature_gates")) {
            for (const auto& [name, entry] : *gates) {
                const Value* value = entry.isObject() ? entry.asObject().find("value") : nullptr;
                if (value && value->getIf<bool>())
                    values.gates[name] = {*value->getIf<bool>(), ruleOf(entry.asObject())};
            }
        }
        if (const auto* configs = section("dynamic_configs")) {
            for (const auto& [name, entry] : *configs) {
                const Value* value = entry.isObject() ? entry.asObject().find("value") : nullptr;
                if (!value || !value->isObject())
                    continue;
                const auto* group = stringIn(entry.asObject(), "group_name");
                values.configs[name] = {value->asObject(), ruleOf(entry.asObject()),
                                        group ? std::optional(*group) : std::nullopt};
            }
        }
        if (const auto* layers = section("layer_configs")) {
            for (const auto& [name, entry] : *layers) {
                const Value* value = entry.isObject() ? entry.asObject().find("value") : nullptr;
                if (!value || !value->isObject())
                    continue;
                LayerEntry layer{value->asObject(), ruleOf(entry.asObject()), std::nullopt, {}};
                if (const auto* allocated = stringIn(entry.asObject(), "allocated_experiment_name"))
                    layer.allocatedExperimentName = *allocated;
                if (const Value* names = entry.asObject().find("explicit_parameters");
                    names && names->isArray()) {
                    for (const auto& parameter : names->asArray())
                        if (const auto* text = parameter.getIf<std::string>())
                            layer.explicitParameters.insert(*text);
                }
                values.layers[name] = std::move(layer);
            }
        }
        return values;
    }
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

StatsigClientError cancelledError() {
    return {StatsigClientError::Code::cancelled,
            "The user update was cancelled: a later user update superseded it"};
}

class ClientCore : public std::enable_shared_from_this<ClientCore> {
public:
    ClientCore(std::string clientKey, StatsigOptions options)
        : clientKey_(std::move(clientKey)), options_(std::move(options)),
          clock_(options_.clock ? *options_.clock : Clock::continuous()),
          storage_(options_.storageProvider
                       ? options_.storageProvider
                       : std::make_shared<FileStorageProvider>(FileStorageProvider::defaultDirectory())),
          session_(options_.urlSession ? options_.urlSession
                                       : URLSession::make(URLSessionConfiguration::defaultConfiguration())),
          queue_("com.veltra.flag-client") {
        metadata_ = {kSDKType, kSDKVersion, stableID(), UUID().uuidString()};
    }

    // ---- values ----

    std::string cacheKeyFor(const StatsigUser& user) const {
        std::string identity = clientKey_ + "\n" + user.userID.value_or("") + "\n";
        for (const auto& [name, id] : user.customIDs)
            identity += name + "=" + id + "\n";
        std::string proposed = "flag_client.values." + sha256Hex(identity).substr(0, 32);
        return options_.customCacheKey ? options_.customCacheKey(proposed, user) : proposed;
    }

    bool usesCombinedEntry() const { return options_.storageType != StorageType::multiFile; }

    /// The cached answer under `cacheKey`, or nothing.
    std::optional<Values> cachedValues(const std::string& cacheKey) {
        std::optional<Value> record;
        if (usesCombinedEntry()) {
            if (auto data = storage_->read(kCombinedCacheKey); data)
                if (auto all = parseJSON(*data); all && all->isObject())
                    if (const Value* entry = all->asObject().find(cacheKey))
                        record = *entry;
        } else if (auto data = storage_->read(cacheKey)) {
            record = parseJSON(*data);
        }
        if (!record || !record->isObject())
            return std::nullopt;
        const Value* values = record->asObject().find("values");
        return values ? Values::parse(*values) : std::nullopt;
    }

    /// On the queue: stores `answer` as the cache of `cacheKey`. An answer JSON cannot hold (a
    /// number past the double range reads as infinity) is not cached; the storage stays as it is.
    void writeCache(const std::string& cacheKey, const Value& answer) {
        Value record = Object{{"values", answer}, {"fetched_at", nowMillis()}};
        std::string recordText;
        try {
            recordText = writeJSON(record);
        } catch (const coding::EncodingError&) {
            return;
        }
        if (!usesCombinedEntry()) {
            storage_->write(bytesOf(recordText), cacheKey);
            return;
        }
        Object all;
        if (auto data = storage_->read(kCombinedCacheKey); data)
            if (auto parsed = parseJSON(*data); parsed && parsed->isObject())
                all = parsed->asObject();
        all.erase(cacheKey);
        all.set(cacheKey, record);
        // Entries stay in write order, in memory and in the JSON text: the first ones are the
        // least recently fetched.
        while (all.size() > kCombinedCacheUsers)
            all.erase(std::string(all.begin()->first));
        std::string text;
        try {
            text = writeJSON(all);
        } catch (const coding::EncodingError&) {
            // Another user's entry holds what JSON cannot: the entry starts over, as after one
            // that does not read.
            text = writeJSON(Object{{cacheKey, std::move(record)}});
        }
        storage_->write(bytesOf(text), kCombinedCacheKey);
    }

    /// Makes `user` current with its cached values; returns the new generation.
    std::uint64_t switchTo(StatsigUser user) {
        const auto cacheKey = cacheKeyFor(user);
        auto cached = cachedValues(cacheKey);
        return held_.withLock([&](Held& held) {
            held.user = std::move(user);
            held.cacheKey = cacheKey;
            held.values = cached ? std::make_shared<const Values>(std::move(*cached)) : nullptr;
            held.source = cached ? EvaluationReason::cache : EvaluationReason::uninitialized;
            return ++held.generation;
        });
    }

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
    Awaitable<std::optional<StatsigClientError>> fetch(StatsigUser user, std::uint64_t generation) {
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
        const auto cacheKey = held_.withLock([&](Held& held) -> std::optional<std::string> {
            if (held.generation != generation)
                return std::nullopt;
            held.values = std::make_shared<const Values>(std::move(*values));
            held.source = EvaluationReason::network;
            return held.cacheKey;
        });
        if (!cacheKey)
            co_return cancelledError();
        writeCache(*cacheKey, tree);
        co_return std::nullopt;
    }

    /// Fetches for the current user.
    Awaitable<std::optional<StatsigClientError>> fetchCurrent() {
        auto [user, generation] =
            held_.withLock([](const Held& held) { return std::pair(held.user, held.generation); });
        co_return co_await fetch(std::move(user), generation);
    }

    void start(StatsigCompletion completion) {
        const auto generation = held_.withLock([](const Held& held) { return held.generation; });
        beginUpdate(generation, currentUser(), std::make_shared<Once>(std::move(completion)), true);
        if (options_.enableAutoValueUpdate)
            keep(spawn(queue_, [self = shared_from_this()]() { return self->refreshLoop(); }));
        if (options_.eventLoggingEnabled)
            keep(spawn(queue_, [self = shared_from_this()]() { return self->flushLoop(); }));
    }

    void updateUser(StatsigUser user, StatsigCompletion completion) {
        auto once = std::make_shared<Once>(std::move(completion));
        const auto generation = switchTo(user);
        beginUpdate(generation, std::move(user), std::move(once), false);
    }

    void refreshCache(StatsigCompletion completion) {
        auto once = std::make_shared<Once>(std::move(completion));
        keep(spawn(queue_, [self = shared_from_this(), once]() -> Awaitable<void> {
            (*once)(co_await self->fetchCurrent());
        }));
    }

    // ---- events ----

    void enqueue(const std::string& eventName, std::optional<Value> value, Object metadata,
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

    void logExposure(const std::string& eventName, Object metadata) {
        enqueue(eventName, std::nullopt, std::move(metadata), std::nullopt);
    }

    void flush(std::function<void()> done) {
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

    /// Cancels every timer and request; waits for them unless called on the client's queue.
    void shutDown() {
        auto tasks = tasks_.withLock([](Tasks& tasks) {
            tasks.closed = true;
            return std::exchange(tasks.running, {});
        });
        for (auto& task : tasks)
            task.cancel();
        if (queue_.isCurrent())
            return;
        for (auto& task : tasks) {
            try {
                task.blockingValue();
            } catch (...) {
            }
        }
    }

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
    void keep(Task<void> task) {
        const bool closed = tasks_.withLock([&](Tasks& tasks) {
            std::erase_if(tasks.running, [](const Task<void>& t) { return t.isFinished(); });
            if (!tasks.closed)
                tasks.running.push_back(task);
            return tasks.closed;
        });
        if (closed)
            task.cancel();
    }

    void beginUpdate(std::uint64_t generation, StatsigUser user, std::shared_ptr<Once> once,
                     bool withTimeout) {
        auto self = shared_from_this();
        std::optional<Task<void>> timer;
        if (withTimeout) {
            // The time-out counts from the start, not from when the queue gets to the timer.
            const auto deadline = clock_.now() + options_.initTimeout;
            timer = spawn(queue_, [self, once, deadline]() -> Awaitable<void> {
                try {
                    co_await sleepUntil(deadline, self->clock_);
                } catch (const CancellationError&) {
                    co_return;
                }
                (*once)(StatsigClientError(StatsigClientError::Code::initializationTimedOut,
                                           "Initialization timed out after " +
                                               std::to_string(self->options_.initTimeout.count()) + " ms"));
            });
            keep(*timer);
        }
        auto fetchTask =
            spawn(queue_, [self, user = std::move(user), generation, once, timer]() -> Awaitable<void> {
                auto error = co_await self->fetch(user, generation);
                if (timer)
                    timer->cancel();
                (*once)(std::move(error));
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
            if (pending && pending->generation > generation)
                return std::optional(std::move(update));
            return std::exchange(pending, std::move(update));
        });
        if (superseded) {
            superseded->task.cancel();
            queue_.dispatch([completion = superseded->completion] { (*completion)(cancelledError()); });
        }
    }

    Awaitable<void> refreshLoop() {
        while (true) {
            try {
                co_await sleep(options_.autoValueUpdateInterval, clock_);
            } catch (const CancellationError&) {
                co_return;
            }
            co_await fetchCurrent();
        }
    }

    Awaitable<void> flushLoop() {
        while (true) {
            try {
                co_await sleep(options_.eventFlushInterval, clock_);
            } catch (const CancellationError&) {
                co_return;
            }
            flush({});
        }
    }

    /// Sends the queue front to back in batches, so the server receives events in the order they
    /// were logged. A failed post puts its batch back in front and stops until the next flush.
    Awaitable<void> sendQueuedEvents() {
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

    /// Whether the server took the batch. Without an event URL events cannot go anywhere and
    /// count as delivered.
    Awaitable<bool> post(const std::vector<std::string>& batch) {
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

    std::optional<URLRequest> requestTo(const std::optional<std::string>& base,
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

    enum class AnswerBody { read, ignored };

    /// The answer's JSON (null for an empty or ignored body), or why there is none.
    Awaitable<std::variant<Value, StatsigClientError>> send(URLRequest request,
                                                            AnswerBody body = AnswerBody::read) {
        URLSession::DataResult result;
        try {
            result = co_await session_->data(std::move(request));
        } catch (const Error& error) {
            co_return StatsigClientError(StatsigClientError::Code::requestFailed, error.description());
        } catch (const std::exception& error) {
            co_return StatsigClientError(StatsigClientError::Code::requestFailed, error.what());
        }
        const auto* http = asHTTPResponse(result.second);
        if (!http || http->statusCode() < 200 || http->statusCode() > 299)
            co_return StatsigClientError(StatsigClientError::Code::requestFailed,
                                         "The flag server answered with HTTP status " +
                                             std::to_string(http ? http->statusCode() : 0));
        if (body == AnswerBody::ignored || result.first.empty())
            co_return Value();
        auto tree = parseJSON(result.first);
        if (!tree)
            co_return StatsigClientError(StatsigClientError::Code::badResponse,
                                         "The flag server's answer is not valid JSON");
        co_return std::move(*tree);
    }

    Value environmentJSON() const {
        Object environment{{"tier", options_.environment.tier}};
        for (const auto& [key, value] : options_.environment.parameters)
            environment.set(key, value);
        return environment;
    }

    std::string stableID() {
        if (options_.overrideStableID)
            return *options_.overrideStableID;
        if (auto data = storage_->read(kStableIDKey); data && !data->empty())
            return std::string(data->begin(), data->end());
        auto made = UUID().uuidString();
        storage_->write(bytesOf(made), kStableIDKey);
        return made;
    }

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

} // namespace detail

// ---- Layer ----

void Layer::logParameterExposure(const std::string& parameterName, bool isManual) const {
    auto client = client_.lock();
    if (!client)
        return;
    Object metadata{{"config", name_},
                    {"ruleID", ruleID_},
                    {"allocatedExperiment", allocatedExperimentName_.value_or("")},
                    {"parameterName", parameterName},
                    {"isExplicitParameter", explicitParameters_.contains(parameterName) ? "true" : "false"}};
    if (isManual)
        metadata.set("isManualExposure", "true");
    client->logExposure("flag::layer_exposure", std::move(metadata));
}

// ---- StatsigClient ----

std::shared_ptr<StatsigClient> StatsigClient::make(std::string clientKey, StatsigUser user,
                                                   StatsigOptions options, StatsigCompletion completion) {
    auto core = std::make_shared<detail::ClientCore>(std::move(clientKey), std::move(options));
    core->switchTo(std::move(user));
    std::shared_ptr<StatsigClient> client(new StatsigClient(core));
    core->start(std::move(completion));
    return client;
}

StatsigClient::StatsigClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}

StatsigClient::~StatsigClient() {
    core_->shutDown();
}

namespace {

EvaluationReason reasonFor(bool found, const detail::ClientCore::Snapshot& snapshot) {
    if (found)
        return snapshot.source;
    return snapshot.values ? EvaluationReason::unrecognized : EvaluationReason::uninitialized;
}

} // namespace

bool StatsigClient::checkGate(const std::string& gateName) {
    const auto snapshot = core_->snapshot();
    const detail::Values::Gate* gate = nullptr;
    if (snapshot.values) {
        auto found = snapshot.values->gates.find(gateName);
        gate = found != snapshot.values->gates.end() ? &found->second : nullptr;
    }
    const bool value = gate && gate->value;
    core_->logExposure("flag::gate_exposure", Object{{"gate", gateName},
                                                     {"gateValue", value ? "true" : "false"},
                                                     {"ruleID", gate ? gate->ruleID : std::string()}});
    return value;
}

bool StatsigClient::checkGateWithExposureLoggingDisabled(const std::string& gateName) {
    const auto snapshot = core_->snapshot();
    if (!snapshot.values)
        return false;
    auto found = snapshot.values->gates.find(gateName);
    return found != snapshot.values->gates.end() && found->second.value;
}

namespace {

DynamicConfig configFrom(const std::string& name, const detail::ClientCore::Snapshot& snapshot) {
    if (snapshot.values) {
        if (auto found = snapshot.values->configs.find(name); found != snapshot.values->configs.end())
            return DynamicConfig(name, found->second.value, found->second.ruleID, found->second.groupName,
                                 snapshot.source);
    }
    return DynamicConfig(name, {}, "", std::nullopt, reasonFor(false, snapshot));
}

} // namespace

DynamicConfig StatsigClient::getDynamicConfig(const std::string& configName) {
    auto config = configFrom(configName, core_->snapshot());
    core_->logExposure("flag::config_exposure", Object{{"config", configName}, {"ruleID", config.ruleID()}});
    return config;
}

DynamicConfig StatsigClient::getExperiment(const std::string& experimentName) {
    return getDynamicConfig(experimentName);
}

DynamicConfig StatsigClient::getExperimentWithExposureLoggingDisabled(const std::string& experimentName) {
    return configFrom(experimentName, core_->snapshot());
}

namespace {

Layer layerFrom(const std::string& name, const detail::ClientCore::Snapshot& snapshot,
                std::weak_ptr<detail::ClientCore> client, bool logsExposures) {
    if (snapshot.values) {
        if (auto found = snapshot.values->layers.find(name); found != snapshot.values->layers.end()) {
            const auto& entry = found->second;
            return Layer(name, entry.value, entry.ruleID, entry.allocatedExperimentName,
                         entry.explicitParameters, snapshot.source, std::move(client), logsExposures);
        }
    }
    return Layer(name, {}, "", std::nullopt, {}, reasonFor(false, snapshot), std::move(client),
                 logsExposures);
}

} // namespace

Layer StatsigClient::getLayer(const std::string& layerName) {
    return layerFrom(layerName, core_->snapshot(), core_, true);
}

Layer StatsigClient::getLayerWithExposureLoggingDisabled(const std::string& layerName) {
    return layerFrom(layerName, core_->snapshot(), core_, false);
}

void StatsigClient::updateUser(StatsigUser user, StatsigCompletion completion) {
    core_->updateUser(std::move(user), std::move(completion));
}

void StatsigClient::refreshCache(StatsigCompletion completion) {
    core_->refreshCache(std::move(completion));
}

StatsigUser StatsigClient::currentUser() const {
    return core_->currentUser();
}

void StatsigClient::logEvent(const std::string& eventName, coding::Object metadata,
                             std::optional<StatsigUser> user) {
    core_->enqueue(eventName, std::nullopt, std::move(metadata), user);
}

void StatsigClient::logEvent(const std::string& eventName, const std::string& value, coding::Object metadata,
                             std::optional<StatsigUser> user) {
    core_->enqueue(eventName, Value(value), std::move(metadata), user);
}

void StatsigClient::logEvent(const std::string& eventName, double value, coding::Object metadata,
                             std::optional<StatsigUser> user) {
    core_->enqueue(eventName, Value(value), std::move(metadata), user);
}

void StatsigClient::manuallyLogLayerParameterExposure(const Layer& layer, const std::string& parameterName) {
    Layer linked = layer;
    linked.client_ = core_;
    linked.logParameterExposure(parameterName, true);
}

void StatsigClient::flush(std::function<void()> done) {
    core_->flush(std::move(done));
}

StatsigMetadata StatsigClient::metadata() const {
    return core_->metadata();
}

} // namespace platform::statsig
