// Construction, the values held and the per-user cache, the stable ID and the tasks kept for the
// shut-down of the flag client's core (ClientCore.h says which lock guards which state).

#include "Platform/Statsig/ClientCore.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Statsig/Digest.h"
#include "Platform/Statsig/FileStorageProvider.h"

#include <utility>

namespace platform::statsig::detail {

namespace {

constexpr const char* kSDKType = "ferne-cpp-flag-client";
constexpr const char* kSDKVersion = "1.0.0";
/// The entry of the `automatic` and `legacy` layouts, and how many users it keeps.
constexpr const char* kCombinedCacheKey = "flag_client.cache";
constexpr std::size_t kCombinedCacheUsers = 10;
constexpr const char* kStableIDKey = "flag_client.stable_id";

// Null both for a missing key and for a value that is not a string. The pointer refers into
// `object` and is good only while that object lives unchanged.
const std::string* stringIn(const Object& object, std::string_view key) {
    const Value* value = object.find(key);
    return value ? value->getIf<std::string>() : nullptr;
}

} // namespace

// The cast drops the fraction of a millisecond: 12.3456 seconds becomes 12345.
std::int64_t nowMillis() {
    return static_cast<std::int64_t>(Date().timeIntervalSince1970() * 1000);
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// A parse failure becomes nullopt, so callers treat damaged stored data the same way as data that
// is absent.
std::optional<Value> parseJSON(const std::vector<std::uint8_t>& data) {
    try {
        return coding::JSONDecoder().parse(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string writeJSON(const Value& value) {
    return coding::JSONEncoder::write(value, coding::JSONEncoder::OutputFormatting::none);
}

// Unset fields and empty maps are left out instead of being written as null or {}, so the output
// holds only what the user object really carries.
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

// A missing section counts as an empty one: the answer {} gives a Values with no entries, while an
// array or a string gives nullopt. Lookups point into `answer`, and what is kept is copied out of
// it.
std::optional<Values> Values::parse(const Value& answer) {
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
            // Only a JSON boolean makes a gate. An entry whose value is the string "true" is
            // skipped, which leaves the gate absent, not present and false.
            if (value && value->getIf<bool>())
                values.gates[name] = {*value->getIf<bool>(), ruleOf(entry.asObject())};
        }
    }
    if (const auto* configs = section("dynamic_configs")) {
        for (const auto& [name, entry] : *configs) {
            const Value* value = entry.isObject() ? entry.asObject().find("value") : nullptr;
            if (!value || !value->isObject())
                continue;
            // A missing group name stays nullopt, apart from an empty one; a missing rule ID, by
            // contrast, becomes an empty string.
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
            // Elements that are not strings are passed over without rejecting the layer, and
            // repeated names collapse in the set.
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

ClientCore::ClientCore(std::string clientKey, StatsigOptions options)
    : clientKey_(std::move(clientKey)), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::continuous()),
      storage_(options_.storageProvider
                   ? options_.storageProvider
                   : std::make_shared<FileStorageProvider>(FileStorageProvider::defaultDirectory())),
      session_(options_.urlSession ? options_.urlSession
                                   : URLSession::make(URLSessionConfiguration::defaultConfiguration())),
      queue_("com.veltra.flag-client") {
    // Set in the body because stableID() needs options_ and storage_ already initialised. It may
    // read and write storage, so constructing a core can do both. The session ID is new for every
    // core.
    metadata_ = {kSDKType, kSDKVersion, stableID(), UUID().uuidString()};
}

// The identity is the client key, the user ID and the custom IDs, one per line: key "k", user "u"
// and custom ID team=7 hash "k\nu\nteam=7\n". Users who differ only in other fields, such as
// email, share a key, as do an absent and an empty user ID. A custom key function gets the
// proposed key and its result replaces it.
std::string ClientCore::cacheKeyFor(const StatsigUser& user) const {
    std::string identity = clientKey_ + "\n" + user.userID.value_or("") + "\n";
    for (const auto& [name, id] : user.customIDs)
        identity += name + "=" + id + "\n";
    std::string proposed = "flag_client.values." + sha256Hex(identity).substr(0, 32);
    return options_.customCacheKey ? options_.customCacheKey(proposed, user) : proposed;
}

// Reads either the shared entry, which maps cache keys to records, or one entry per key. Data that
// is missing, malformed or of the wrong shape ends as nullopt. The record's age is not checked
// here, so old values are still returned.
std::optional<Values> ClientCore::cachedValues(const std::string& cacheKey) {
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

void ClientCore::writeCache(const std::string& cacheKey, const Value& answer) {
    Value record = Object{{"values", answer}, {"fetched_at", nowMillis()}};
    std::string recordText;
    // Encoding comes before any storage access, so a failure leaves the earlier record in place.
    // It also proves that this record can be encoded, which the fallback for the shared entry
    // below relies on.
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
    // A shared entry that cannot be read leaves `all` empty, so the write below replaces it with
    // this user's record alone.
    if (auto data = storage_->read(kCombinedCacheKey); data)
        if (auto parsed = parseJSON(*data); parsed && parsed->isObject())
            all = parsed->asObject();
    // Erasing first puts the record at the end even when the key was already there, so a user
    // fetched again counts as the newest. With ten other users stored, the new one makes eleven
    // and the first entry is dropped.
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

// The cache is read before the lock is taken, so slow storage never blocks readers of `held_`.
std::uint64_t ClientCore::switchTo(StatsigUser user) {
    const auto cacheKey = cacheKeyFor(user);
    auto cached = cachedValues(cacheKey);
    // User, key, values, source and generation change in one locked step, so no reader sees one
    // user's values beside another's source. Without a cached answer the values become null, which
    // keeps the previous user's from being served. Snapshots taken earlier keep their own shared
    // values.
    return held_.withLock([&](Held& held) {
        held.user = std::move(user);
        held.cacheKey = cacheKey;
        held.values = cached ? std::make_shared<const Values>(std::move(*cached)) : nullptr;
        held.source = cached ? EvaluationReason::cache : EvaluationReason::uninitialized;
        return ++held.generation;
    });
}

// The override wins and is not stored, so dropping it later brings back the stored ID. An empty
// stored entry counts as missing, and a new ID is stored so that later cores reading the same
// storage report the same one.
std::string ClientCore::stableID() {
    if (options_.overrideStableID)
        return *options_.overrideStableID;
    if (auto data = storage_->read(kStableIDKey); data && !data->empty())
        return std::string(data->begin(), data->end());
    auto made = UUID().uuidString();
    storage_->write(bytesOf(made), kStableIDKey);
    return made;
}

void ClientCore::keep(Task<void> task) {
    const bool closed = tasks_.withLock([&](Tasks& tasks) {
        // Pruning on each call keeps the list from growing with every finished timer and request.
        std::erase_if(tasks.running, [](const Task<void>& t) { return t.isFinished(); });
        // Checking `closed` and adding the task happen under one lock. Otherwise a task could be
        // added just after shutDown() took the list, and nothing would cancel it.
        if (!tasks.closed)
            tasks.running.push_back(task);
        return tasks.closed;
    });
    if (closed)
        task.cancel();
}

void ClientCore::shutDown() {
    // Closing and taking the list are one step, so each task is either in this list or cancelled
    // by keep(). A second call finds the list empty and has nothing to wait for.
    auto tasks = tasks_.withLock([](Tasks& tasks) {
        tasks.closed = true;
        return std::exchange(tasks.running, {});
    });
    // All tasks are cancelled before the first wait, so they wind down together and not one after
    // another.
    for (auto& task : tasks)
        task.cancel();
    // The tasks run on this serial queue, so waiting for them from the queue itself would
    // deadlock. In that case they may still be finishing when this returns.
    if (queue_.isCurrent())
        return;
    for (auto& task : tasks) {
        // A task that ends by throwing must not stop the wait for the remaining ones, so its error
        // is dropped.
        try {
            task.blockingValue();
        } catch (...) {
        }
    }
}

} // namespace platform::statsig::detail
