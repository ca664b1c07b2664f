/*
 * Completes log events, writes them as JSON, and keeps each named instance's settings, consent and
 * spool. Settings live in a Shared snapshot that change copies and replaces as a whole;
 * recordTarget hands out the snapshot with the spool, and writeCompleted uses a snapshot to finish
 * an event and write its text. Changes to consent, endpoint or configuration end in applyUpload,
 * which decides whether the spool gets an upload. mutex_ guards the spool pointer, the
 * configuration, the custom endpoint and the snapshot pointer.
 */
#include "Platform/LogCollection/LogCollectionClient.h"

#include "Platform/Coding/JSON.h"

#include <random>
#include <unordered_map>

namespace platform::logcollection {

using coding::Object;
using coding::Value;

std::string_view rawValue(Level level) {
    switch (level) {
    case Level::debug:
        return "debug";
    case Level::info:
        return "info";
    case Level::notice:
        return "notice";
    case Level::warn:
        return "warn";
    case Level::error:
        return "error";
    case Level::critical:
        return "critical";
    }
    return "info";
}

// Merges two sorted sequences, the record's own members and the attributes, into one object
// appended to out. With attributes a, status and z, and no optional members, the keys come out as
// a, date, env, logger, message, status, z, and status holds the level, not the attribute. An
// unset optional member takes no place, so an attribute named error, service or usr is then
// written.
void LogEvent::writeJSON(std::string& out, const std::optional<std::string>& service,
                         const std::string& environment, const std::optional<Value>& user,
                         const std::string* renderedUser) const {
    using Formatting = coding::JSONEncoder::OutputFormatting;
    constexpr auto formatting = Formatting::sortedKeys | Formatting::withoutEscapingSlashes;
    // The record's own members, in key order; each replaces an attribute of its name.
    struct Member {
        std::string_view key;
        std::string_view text; // a string member
        const Value* value = nullptr;
        bool isLogger = false; // {"name": loggerName}
    };
    // Member only views its text, so this string must live until the last member is written.
    const auto dateText = date.iso8601();
    // Eight is the full set, with error, service and usr all present. A new member needs a larger
    // array and must be added at its place in key order, or the merge below breaks.
    Member own[8];
    std::size_t count = 0;
    own[count++] = {"date", dateText};
    own[count++] = {"env", environment};
    if (error)
        own[count++] = {"error", {}, &*error};
    own[count++] = {"logger", {}, nullptr, true};
    own[count++] = {"message", message};
    if (service)
        own[count++] = {"service", *service};
    own[count++] = {"status", rawValue(level)};
    if (user)
        own[count++] = {"usr", {}, &*user};

    out += '{';
    bool first = true;
    const auto key = [&](std::string_view name) {
        if (!first)
            out += ',';
        first = false;
        coding::JSONEncoder::writeString(out, name, formatting);
        out += ':';
    };
    const auto writeOwn = [&](const Member& member) {
        // The record's own keys are plain ASCII words, which JSON writes as they are.
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += member.key;
        out += "\":";
        // The user is recognised by address, not by key. The ready text is pasted in unchanged, so
        // setUserInfo must render it with the same formatting as here.
        if (renderedUser && user && member.value == &*user) {
            out += *renderedUser;
        } else if (member.value) {
            coding::JSONEncoder::write(out, *member.value, formatting);
        } else if (member.isLogger) {
            out += "{\"name\":";
            coding::JSONEncoder::writeString(out, loggerName, formatting);
            out += '}';
        } else {
            coding::JSONEncoder::writeString(out, member.text, formatting);
        }
    };
    // Merged with the attributes, sorted by key too.
    auto attribute = attributes.begin();
    const auto writeAttributesBefore = [&](const std::string_view* bound) {
        for (; attribute != attributes.end() && (!bound || attribute->first < *bound); ++attribute) {
            key(attribute->first);
            coding::JSONEncoder::write(out, attribute->second, formatting);
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        writeAttributesBefore(&own[i].key);
        // The attributes before this key are written by now, so the next one can only be equal or
        // greater; skipping an equal one keeps the key from appearing twice.
        if (attribute != attributes.end() && attribute->first == own[i].key)
            ++attribute;
        writeOwn(own[i]);
    }
    writeAttributesBefore(nullptr);
    out += '}';
}

std::shared_ptr<Instance> Instance::named(const std::string& name) {
    static std::mutex mutex;
    // Never destroyed: loggers held by other statics may outlive it otherwise.
    static auto* instances = new std::unordered_map<std::string, std::shared_ptr<Instance>>;
    std::lock_guard lock(mutex);
    auto& instance = (*instances)[name];
    if (!instance)
        instance = std::shared_ptr<Instance>(new Instance(name));
    return instance;
}

// Edits a copy and then swaps the pointer, so a reader holding the old snapshot sees no change
// halfway through a record. The lock spans copy and swap; otherwise two changes at once could lose
// one. If apply throws, the old snapshot stays.
template <typename Change>
void Instance::change(Change&& apply) {
    std::lock_guard lock(mutex_);
    auto changed = std::make_shared<Shared>(*shared_);
    apply(*changed);
    shared_ = std::move(changed);
}

void Instance::initialize(Configuration configuration, TrackingConsent consent) {
    {
        std::lock_guard lock(mutex_);
        // Made on the first call only: a later initialize replaces the configuration but keeps the
        // spool, so pointers already handed out stay valid. An instance named main without a spool
        // name gets log-collection.main.
        if (!spool_)
            spool_ = std::make_unique<remotelog::SpoolClient>(
                configuration.spoolName.empty() ? "log-collection." + name_ : configuration.spoolName,
                remotelog::SpoolClient::defaultMaximumFileSize, configuration.spool);
        configuration_ = configuration;
    }
    change([&](Shared& shared) {
        shared.environment = configuration.environment;
        shared.service = configuration.service;
        shared.consent = consent;
    });
    // The weak pointer keeps a pending answer from extending the instance's life; until an offset
    // arrives, the snapshot's present one applies.
    if (configuration.serverDateProvider)
        configuration.serverDateProvider->synchronise([weak = weak_from_this()](double offset) {
            if (const auto instance = weak.lock())
                instance->change([&](Shared& shared) { shared.serverTimeOffset = offset; });
        });
    applyUpload();
    if (consent == TrackingConsent::notGranted)
        purgeUnsent();
}

void Instance::setTrackingConsent(TrackingConsent consent) {
    change([&](Shared& shared) { shared.consent = consent; });
    applyUpload();
    if (consent == TrackingConsent::notGranted)
        purgeUnsent();
}

void Instance::purgeUnsent() {
    // Records kept while consent was pending (by this process or another on the spool) must not
    // wait for a later grant: a refusal removes them. Later records are dropped at the logger.
    if (auto* spool = this->spool())
        spool->purge();
}

void Instance::enableLogs(LogsConfiguration configuration) {
    {
        std::lock_guard lock(mutex_);
        customEndpoint_ = configuration.customEndpoint;
    }
    change([&](Shared& shared) {
        shared.logsEnabled = true;
        shared.eventMapper = std::move(configuration.eventMapper);
    });
    applyUpload();
}

void Instance::applyUpload() {
    // Decided and applied under one lock: two consent changes at once must not apply their uploads
    // in the opposite order, which could leave the upload on after consent was withdrawn. The
    // spool's own lock is taken inside this one and never the other way round.
    std::lock_guard lock(mutex_);
    // enableLogs may run before initialize: the endpoint is kept, and initialize calls this again
    // once there is a spool.
    if (!spool_ || !configuration_)
        return;
    std::optional<remotelog::SpoolClient::Upload> upload;
    const auto endpoint = customEndpoint_ ? customEndpoint_ : configuration_->intake;
    // If any condition fails, an empty upload is passed on. While consent is pending, records are
    // therefore spooled without an upload.
    if (endpoint && configuration_->session && shared_->consent == TrackingConsent::granted)
        upload = remotelog::SpoolClient::Upload{
            *endpoint, {{"X-Ferne-Client-Token", configuration_->clientToken}}, configuration_->session};
    spool_->setUpload(std::move(upload));
}

void Instance::addAttribute(const std::string& key, Value value) {
    change([&](Shared& shared) { shared.globalAttributes.insert_or_assign(key, std::move(value)); });
}

void Instance::removeAttribute(const std::string& key) {
    change([&](Shared& shared) { shared.globalAttributes.erase(key); });
}

void Instance::setUserInfo(std::optional<std::string> id, std::optional<std::string> name,
                           Attributes extraInfo) {
    Object user;
    for (auto& [key, value] : extraInfo)
        user.appendUnchecked(key, std::move(value));
    // Uses set rather than appendUnchecked, because extraInfo may already hold an id or a name.
    if (id)
        user.set("id", *id);
    if (name)
        user.set("name", *name);
    std::optional<Value> value = user.empty() ? std::nullopt : std::optional<Value>(Value(std::move(user)));
    std::optional<std::string> rendered;
    if (value) {
        using Formatting = coding::JSONEncoder::OutputFormatting;
        // Rendered once here so that each record need not encode the user again. If encoding
        // throws, the text is dropped and writeJSON encodes the value itself.
        try {
            rendered.emplace();
            coding::JSONEncoder::write(*rendered, *value,
                                       Formatting::sortedKeys | Formatting::withoutEscapingSlashes);
        } catch (...) {
            rendered.reset();
        }
    }
    // Value and text change together, so no snapshot pairs one user with another's text.
    change([&](Shared& shared) {
        shared.user = std::move(value);
        shared.renderedUser = std::move(rendered);
    });
}

std::shared_ptr<Logger> Instance::makeLogger(LoggerConfiguration configuration) {
    return std::shared_ptr<Logger>(new Logger(shared_from_this(), std::move(configuration)));
}

// A null pair means the record has nowhere to go. Pending consent passes, so such records can be
// spooled until a later decision. The spool pointer is not owning and must not outlive the
// instance.
std::pair<std::shared_ptr<const Instance::Shared>, remotelog::SpoolClient*> Instance::recordTarget() const {
    std::lock_guard lock(mutex_);
    if (!spool_ || !shared_->logsEnabled || shared_->consent == TrackingConsent::notGranted)
        return {nullptr, nullptr};
    return {shared_, spool_.get()};
}

// The order matters: the date is corrected and the global attributes merged first, so the mapper
// sees both, while environment, service and user are added after it. Global a=1, b=1 with an
// event's b=2 gives a=1, b=2.
void Instance::writeCompleted(std::string& out, LogEvent event, const Shared& shared,
                              const std::optional<std::string>& service) {
    if (shared.serverTimeOffset != 0)
        event.date = event.date.addingTimeInterval(shared.serverTimeOffset);
    if (!shared.globalAttributes.empty()) {
        auto attributes = shared.globalAttributes;
        for (auto& [key, value] : event.attributes)
            attributes.insert_or_assign(key, std::move(value));
        event.attributes = std::move(attributes);
    }
    if (shared.eventMapper) {
        auto kept = shared.eventMapper(std::move(event));
        if (!kept)
            return; // filtered: nothing to write
        event = std::move(*kept);
    }
    event.writeJSON(out, service ? service : shared.service, shared.environment, shared.user,
                    shared.renderedUser ? &*shared.renderedUser : nullptr);
}

void Instance::flush() {
    if (auto* spool = this->spool())
        spool->flush();
}

void Instance::sendNow() {
    if (auto* spool = this->spool())
        spool->seal();
}

// Null before initialize, in which case flush, sendNow and purgeUnsent do nothing. Callers use the
// pointer after the lock is released, which relies on initialize not replacing an existing spool.
remotelog::SpoolClient* Instance::spool() {
    std::lock_guard lock(mutex_);
    return spool_.get();
}

bool Logger::keeps(Level level) const {
    if (level < configuration_->remoteLogThreshold)
        return false;
    // Draws lie from 0 up to but not including 100, so a rate of 25 keeps about a quarter and 0
    // keeps none; from 100 up nothing is drawn. One generator per thread needs no lock.
    if (configuration_->remoteSampleRate < 100) {
        thread_local std::mt19937_64 generator{std::random_device{}()};
        if (std::uniform_real_distribution<double>(0, 100)(generator) >= configuration_->remoteSampleRate)
            return false;
    }
    return true;
}

} // namespace platform::logcollection
