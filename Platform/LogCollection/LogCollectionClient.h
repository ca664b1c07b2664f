#pragma once

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"
#include "Platform/RemoteLog/SpoolClient.h"
#include "Platform/URLLoading/URLSession.h"

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform::logcollection {

/// Levels in increasing order.
enum class Level { debug, info, notice, warn, error, critical };
std::string_view rawValue(Level level);

/// Attribute values: keys to JSON values.
using Attributes = std::map<std::string, coding::Value>;

/// The record a logger hands to the event filter, before it is spooled.
struct LogEvent {
    Date date;
    Level level = Level::info;
    std::string message;
    std::string loggerName;
    /// {"description", "domain", "code"} of the record's error.
    std::optional<coding::Value> error;
    Attributes attributes;

    /// The record as the intake receives it: "date", "status", "message", "logger"
    /// {"name"}, "service", "env", "error", "usr" {"id", extra information...} and the attributes
    /// (global ones first, the record's replacing them) as members of their own; a member of the
    /// record's own wins over an attribute of the same name.
    /// Appended to `out` as compact JSON with sorted keys, as the spool writes a record.
    /// `renderedUser`, when given, is `user`'s text in that form, written as it stands.
    void writeJSON(std::string& out, const std::optional<std::string>& service,
                   const std::string& environment, const std::optional<coding::Value>& user,
                   const std::string* renderedUser = nullptr) const;
};

/// Whether the user agreed to collection: granted records are spooled and uploaded, pending ones
/// spooled only, not-granted ones dropped. A refusal (not granted, at initialisation or later)
/// also removes what the instance's spool holds unsent, records kept while consent was pending
/// among them, so that a later grant sends none of them.
enum class TrackingConsent { granted, notGranted, pending };

/// Tells the client the server's time, as an offset from the device clock.
class ServerDateProvider {
public:
    virtual ~ServerDateProvider() = default;
    /// Asked once, at `Instance::initialize`: calls `update` with the server's time minus the
    /// device's, in seconds, at once or later, as often as it learns better.
    virtual void synchronise(std::function<void(double offset)> update) = 0;
};

/// The instance configuration.
struct Configuration {
    /// Sent as "X-Ferne-Client-Token" with every upload; a deployment setting.
    std::string clientToken;
    std::string environment;
    std::optional<std::string> service;
    /// The default intake; without one (and without a custom endpoint) records are only spooled.
    std::optional<URL> intake;
    /// The transport of uploads (the pinned session in production).
    std::shared_ptr<URLSession> session;
    /// The spool the instance's records go to; "log-collection.<instance name>" when empty.
    std::string spoolName;
    /// The spool's batching (an upload every `uploadInterval` at most, for example).
    remotelog::SpoolClient::Options spool = remotelog::SpoolClient::Options::fromEnvironment();
    /// Records are dated in the server's time: the device's, moved by the provider's offset.
    /// Without one the device clock is taken as it is.
    std::shared_ptr<ServerDateProvider> serverDateProvider;
};

/// Returns the event to keep (changed or not) or nothing to drop it.
using EventMapper = std::function<std::optional<LogEvent>(LogEvent)>;

/// What `enableLogs` takes.
struct LogsConfiguration {
    EventMapper eventMapper;
    /// Replaces the intake when given.
    std::optional<URL> customEndpoint;
};

/// A logger's own settings.
struct LoggerConfiguration {
    std::string name;
    std::optional<std::string> service;
    /// Percent of records kept, drawn per record.
    double remoteSampleRate = 100;
    /// Records below it are not kept.
    Level remoteLogThreshold = Level::debug;
    bool networkInfoEnabled = false;
    bool bundleWithRUMEnabled = true;
    bool bundleWithTraceEnabled = true;
};

class Instance;

/// One named logger of an instance.
class Logger {
public:
    /// Takes the record's level, time and text and returns. On the spool's writer thread,
    /// `details` (a callable that owns what it reads) adds the record's error and attributes to
    /// its event, which is then completed, filtered and written to the spool: the caller pays for
    /// neither. The text is copied into the spool's own memory.
    template <typename Details>
    requires std::invocable<Details&, LogEvent&>
    void log(Level level, Date date, std::string_view message, Details details);

    const LoggerConfiguration& configuration() const { return *configuration_; }

private:
    friend class Instance;
    /// The level threshold and the sample rate.
    bool keeps(Level level) const;
    Logger(std::shared_ptr<Instance> instance, LoggerConfiguration configuration)
        : instance_(std::move(instance)),
          configuration_(std::make_shared<const LoggerConfiguration>(std::move(configuration))) {}
    std::shared_ptr<Instance> instance_;
    /// Shared with the makers of the logger's records, which may outlive it.
    std::shared_ptr<const LoggerConfiguration> configuration_;
};

/// A named client instance: its configuration, consent, global attributes, user and the spool its
/// loggers write to. Made on first use by name; every operation may be
/// called from any thread. Records of loggers made before `initialize` and `enableLogs` are
/// dropped.
class Instance : public std::enable_shared_from_this<Instance> {
public:
    static std::shared_ptr<Instance> named(const std::string& name);

    const std::string& name() const { return name_; }

    void initialize(Configuration configuration, TrackingConsent consent);
    void setTrackingConsent(TrackingConsent consent);
    void enableLogs(LogsConfiguration configuration);
    /// Every later record of every logger carries the attribute.
    void addAttribute(const std::string& key, coding::Value value);
    void removeAttribute(const std::string& key);
    /// The user every later record names. There is no e-mail: no address leaves the process.
    void setUserInfo(std::optional<std::string> id, std::optional<std::string> name, Attributes extraInfo);

    std::shared_ptr<Logger> makeLogger(LoggerConfiguration configuration);

    /// Writes what the loggers handed over so far to the spool.
    void flush();
    /// `flush`, then hands the open batch to the upload.
    void sendNow();
    /// The instance's spool, once initialised.
    remotelog::SpoolClient* spool();

private:
    friend class Logger;
    explicit Instance(std::string name) : name_(std::move(name)) {}

    /// What a record takes of the instance, replaced whole on every change so that a record holds
    /// it by reference count.
    struct Shared {
        std::string environment;
        std::optional<std::string> service;
        TrackingConsent consent = TrackingConsent::pending;
        bool logsEnabled = false;
        EventMapper eventMapper;
        Attributes globalAttributes;
        std::optional<coding::Value> user;
        /// `user` as compact JSON with sorted keys, made once when it is set (none when it has
        /// no such text: each record then meets the failure as it is written).
        std::optional<std::string> renderedUser;
        double serverTimeOffset = 0; // seconds
    };

    template <typename Details>
    void log(std::shared_ptr<const LoggerConfiguration> logger, Level level, Date date,
             std::string_view message, Details details);
    /// What a record is made with, or no spool while records are dropped.
    std::pair<std::shared_ptr<const Shared>, remotelog::SpoolClient*> recordTarget() const;
    /// Appends the event with the global attributes under its own, through the event mapper, as
    /// the intake's JSON to `out`; nothing when the mapper drops it.
    static void writeCompleted(std::string& out, LogEvent event, const Shared& shared,
                               const std::optional<std::string>& service);
    void applyUpload();
    void purgeUnsent();

    const std::string name_;
    mutable std::mutex mutex_; // guards the members below
    std::shared_ptr<const Shared> shared_ = std::make_shared<const Shared>();
    std::optional<Configuration> configuration_;
    std::optional<URL> customEndpoint_;
    std::unique_ptr<remotelog::SpoolClient> spool_;

    template <typename Change>
    void change(Change&& apply);
};

template <typename Details>
void Instance::log(std::shared_ptr<const LoggerConfiguration> logger, Level level, Date date,
                   std::string_view message, Details details) {
    auto [shared, spool] = recordTarget();
    if (!spool)
        return;
    // The event itself is made on the writer thread; the maker holds only what it is made from.
    spool->append(message, [date, level, shared = std::move(shared), details = std::move(details),
                            logger = std::move(logger)](std::string& out, std::string_view text) mutable {
        LogEvent event{
            .date = date, .level = level, .message = std::string(text), .loggerName = logger->name};
        details(event);
        writeCompleted(out, std::move(event), *shared, logger->service);
    });
}

template <typename Details>
requires std::invocable<Details&, LogEvent&>
void Logger::log(Level level, Date date, std::string_view message, Details details) {
    if (!keeps(level))
        return;
    instance_->log(configuration_, level, date, message, std::move(details));
}

} // namespace platform::logcollection
