#pragma once

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"
#include "Platform/RemoteLog/SpoolClient.h"
#include "Platform/URLLoading/URLSession.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::crashreporting {

/// The level of a breadcrumb or an event.
enum class Level { debug, info, warning, error, fatal };
std::string_view rawValue(Level level);

/// Data of breadcrumbs, events and spans: keys to JSON values.
using Data = std::map<std::string, coding::Value>;

/// One entry of the trail that events and crashes carry.
struct Breadcrumb {
    Level level = Level::info;
    std::optional<std::string> type;
    std::string category;
    std::string message;
    Data data;
    Date timestamp;

    coding::Value json() const;
};

/// The user an event is attributed to. It has no e-mail field: no address leaves the process.
struct User {
    std::optional<std::string> userId;
    Data data;

    coding::Value json() const;
    friend bool operator==(const User&, const User&) = default;
};

/// What the client attaches to every event: tags and the user.
struct Scope {
    std::map<std::string, std::string> tags;
    std::optional<User> user;

    void setTag(std::string value, std::string key) {
        tags.insert_or_assign(std::move(key), std::move(value));
    }
    void setUser(std::optional<User> newUser) { user = std::move(newUser); }
};

/// One exception of an event.
struct ExceptionValue {
    std::optional<std::string> type;
    std::optional<std::string> value;
};

/// An event: what the client captures and uploads.
struct Event {
    Level level = Level::error;
    std::optional<Date> timestamp;
    std::optional<std::string> message;
    std::optional<std::string> logger;
    Data extra;
    std::vector<ExceptionValue> exceptions;
    std::optional<std::string> releaseName;
    std::optional<std::string> environment;
    /// Filled by the client at capture: the scope's tags and user, the breadcrumbs so far.
    std::map<std::string, std::string> tags;
    std::optional<User> user;
    std::vector<coding::Value> breadcrumbs;

    coding::Value json(const std::string& eventId) const;
};

/// How the previous run of the process ended, as far as the client knows.
enum class LastRunStatus { unknown, didNotCrash, didCrash };

/// Where events go: a DSN "https://<public key>@<host>[:port]/<project>" sends them to
/// "https://<host>[:port]/v1/projects/<project>/events" with the key in "X-Ferne-Client-Key".
/// Any other scheme, and a DSN without a key, host or single-segment project, is refused: the
/// key and the events never travel in the clear.
struct DSN {
    URL eventsURL;
    std::string publicKey;

    static std::optional<DSN> parse(std::string_view text);
};

/// The client's options, set in the block given to `start`. Options for diagnostics this client
/// does not gather on this platform (metric payloads, app hangs, automatic tracing of networking,
/// file I/O and storage) are kept as given and change nothing.
struct Options {
    /// See `DSN`. Without one, or with one that does not parse, events are only spooled.
    std::optional<std::string> dsn;
    bool enableCaptureFailedRequests = true;
    /// Sees each breadcrumb before it is kept; nothing keeps it.
    std::function<std::optional<Breadcrumb>(Breadcrumb)> beforeBreadcrumb;
    /// Called once per start, before `start` returns, with the previous run's status and, after a
    /// crash, its event.
    std::function<void(LastRunStatus, const std::optional<Event>&)> onLastRunStatusDetermined;
    bool enableMetricKit = false;
    bool enableMetricKitRawPayload = false;
    std::string environment = "production";
    bool enableAppHangTracking = true;
    double appHangTimeoutInterval = 2;
    /// Without a rate no transaction is sampled.
    std::optional<double> tracesSampleRate;
    bool enableAutoPerformanceTracing = true;
    bool enableNetworkTracking = true;
    bool enableFileIOTracing = true;
    bool enableDataSwizzling = true;
    bool enableFileManagerSwizzling = false;
    bool enableCoreDataTracing = true;
    /// Also records an uncaught C++ exception (the terminate handler) as the run's crash.
    bool enableUncaughtExceptionReporting = false;
    /// Where the crash marker lives; without one crashes are not captured.
    std::string cacheDirectoryPath;
    /// The release events carry; by default "<bundle id>@<short version>+<version>" of the main
    /// bundle.
    std::optional<std::string> releaseName;
    /// The transport of uploads (the pinned session in production); without one events are only
    /// spooled.
    std::shared_ptr<URLSession> session;
};

class Span;

/// What a transaction is started from: its name and operation, and the trace it joins.
struct TransactionContext {
    std::string name;
    std::string operation;
    /// 32 lowercase hexadecimal digits.
    std::string traceId;
    /// 16 lowercase hexadecimal digits; a new one when absent.
    std::optional<std::string> spanId;
    std::optional<std::string> parentSpanId;
    std::optional<bool> parentSampled;
};

/// A transaction or one of its child spans. Not thread-safe: callers serialise their use.
class Span : public std::enable_shared_from_this<Span> {
public:
    std::shared_ptr<Span> startChild(const std::string& operation);
    void setData(const std::string& value, const std::string& key) { data_.insert_or_assign(key, value); }
    /// Finishes with the status ("ok", "internal_error", ...). A sampled transaction is captured
    /// then, with its finished children; later calls do nothing.
    void finish(const std::string& status);
    void setOrigin(std::string origin) { origin_ = std::move(origin); }

    const std::string& operation() const { return operation_; }
    const std::string& traceId() const { return traceId_; }
    const std::string& spanId() const { return spanId_; }
    const std::map<std::string, std::string>& data() const { return data_; }
    const std::optional<std::string>& status() const { return status_; }
    const std::string& origin() const { return origin_; }
    bool isSampled() const { return sampled_; }

private:
    friend class CrashReportingClient;
    struct Transaction;
    Span(std::shared_ptr<Transaction> transaction, std::string operation, std::string traceId,
         std::string spanId, std::optional<std::string> parentSpanId, bool isTransaction);
    coding::Value json() const;

    std::shared_ptr<Transaction> transaction_;
    std::string operation_;
    std::string traceId_;
    std::string spanId_;
    std::optional<std::string> parentSpanId_;
    bool sampled_;
    bool isTransaction_;
    std::string origin_ = "manual";
    Date start_;
    std::optional<Date> end_;
    std::optional<std::string> status_;
    std::map<std::string, std::string> data_;
};

/// The process's crash-reporting client: breadcrumbs (the last 100), a scope with tags and user,
/// events and exceptions, transactions and spans, and the previous run's crash.
///
/// Started once per process. Every operation may be called from any thread. A breadcrumb is
/// filtered and kept on the caller's thread, as raw fields copied into a fixed slot of the ring (no
/// thread is woken, nothing is formatted); its JSON is made only for an event or a crash. Events are
/// built and spooled on the client's own worker, in call order, with the trail as it was at
/// `capture`. They go to the "crash-reporting" spool (`remotelog::SpoolClient`) and from there to
/// the DSN's intake.
///
/// Crash capture: at start the client installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
/// SIGABRT (and, with `enableUncaughtExceptionReporting`, a terminate handler). On a crash they
/// write a marker into the cache directory with async-signal-safe calls only: the signal (or the
/// exception's type and text), the time, the release, environment, tags and user as the last
/// scope change rendered them, and every breadcrumb added before the crash (but one that another
/// thread is writing at that moment); then the previous handler runs. A thread that crashes while
/// another writes the marker waits until it is whole. The next start writes the crash through to
/// the spool as one fatal event, then removes the marker (under a lock file beside it, so that one
/// start reports it), and reports it through `onLastRunStatusDetermined`: a crash is reported once,
/// and a start that crashes again before its spool writes keeps the earlier crash for the next.
class CrashReportingClient {
public:
    static constexpr const char* spoolName = "crash-reporting";
    static constexpr std::size_t maximumBreadcrumbs = 100;
    static constexpr const char* crashMarkerName = "crash-marker.json";

    static CrashReportingClient& shared();

    /// Starts the client with the options the block sets; false (and nothing changes) when it was
    /// started before.
    bool start(const std::function<void(Options&)>& configure);
    bool isEnabled() const;

    void addBreadcrumb(Breadcrumb breadcrumb);
    /// Runs `change` on the process scope, on the calling thread, under the client's scope lock.
    void configureScope(const std::function<void(Scope&)>& change);
    void setUser(std::optional<User> user);
    /// Captures the event with the scope, changed for this event by `scopeBlock`; returns its id
    /// (32 lowercase hexadecimal digits), or nothing before the start.
    std::optional<std::string> capture(Event event, const std::function<void(Scope&)>& scopeBlock = {});
    /// Captures an error event with the exception's type and text.
    std::optional<std::string> capture(const std::exception_ptr& exception);

    /// A transaction bound to the scope; sampled by the traces sample rate.
    std::shared_ptr<Span> startTransaction(const std::string& name, const std::string& operation);
    std::shared_ptr<Span> startTransaction(const TransactionContext& context);

    LastRunStatus lastRunStatus() const;
    /// The previous run crashed within two seconds of its start.
    bool detectedStartUpCrash() const;

    /// The breadcrumbs kept, oldest first.
    std::vector<coding::Value> breadcrumbs() const;
    /// Waits until every earlier operation has been handled and its events written to the spool.
    void flush() const;
    /// The options of the start.
    Options options() const;
    /// The spool events go to, once started.
    remotelog::SpoolClient* spool() const;
    /// The transaction bound to the scope last, if any.
    std::shared_ptr<Span> boundTransaction() const;

    /// Forgets the start, the scope and the breadcrumbs and removes the crash handlers, so that a
    /// test can start the client again.
    void resetForTesting();

private:
    CrashReportingClient();
    struct State;
    friend class Span;
    void captureTransaction(const coding::Value& transaction);
    std::shared_ptr<State> state_;
};

/// The crash handlers alone: installs them for `markerPath` (see `CrashReportingClient`). Returns
/// false when the path does not fit the handlers' fixed buffer.
bool installCrashHandlers(const std::string& markerPath, bool handleTerminate);
void removeCrashHandlers();
/// What the handlers write besides the crash itself. The context's JSON members ("release",
/// "environment", ...) are rendered beforehand and published by one thread at a time. Breadcrumbs
/// are kept as raw fields in a ring of `CrashReportingClient::maximumBreadcrumbs` fixed slots, which
/// the handlers turn into JSON at the crash; callers serialise `recordCrashBreadcrumb`,
/// `crashBreadcrumbRecords` and `clearCrashBreadcrumbs`. A breadcrumb too long for its slot is kept
/// whole for events and shortened (its texts cut, its data left out) for the handlers.
void publishCrashContext(const std::string& contextMembers);
void recordCrashBreadcrumb(const Breadcrumb& breadcrumb);
/// The kept breadcrumbs' raw fields, oldest first.
std::vector<std::string> crashBreadcrumbRecords();
/// One breadcrumb's JSON from its raw fields, as `Breadcrumb::json` makes it.
coding::Value crashBreadcrumbJSON(std::string_view record);
void clearCrashBreadcrumbs();

} // namespace platform::crashreporting
