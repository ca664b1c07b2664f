/*
 * Turns errors, breadcrumbs, spans and the previous run's crash marker into JSON events and
 * appends them to a spool, which gets an upload target when the options hold a valid DSN and a
 * session. `start` makes the spool, reports and removes the old marker, installs the crash
 * handlers, and then lets breadcrumbs in. From there a capture merges the scope into its event on
 * the calling thread and leaves the rendering to a serial worker, while a finished transaction
 * goes to the spool directly. One mutex guards options, scope and status; a second one guards the
 * breadcrumb ring and its filter, so that adding a breadcrumb does not wait for the first.
 */
#include "Platform/CrashReporting/CrashReportingClient.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UUID.h"

#include <boost/url/parse.hpp>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::crashreporting {

using coding::Array;
using coding::Object;
using coding::Value;

namespace {

// Compact output matters to `publishContext`, which strips the outer braces by position.
std::string compactJSON(const Value& value) {
    using Formatting = coding::JSONEncoder::OutputFormatting;
    return coding::JSONEncoder::write(value, Formatting::sortedKeys | Formatting::withoutEscapingSlashes);
}

Value dataJSON(const Data& data) {
    Object object;
    for (const auto& [key, value] : data)
        object.appendUnchecked(key, value);
    return Value(std::move(object));
}

/// 32 (or, for span ids, 16) lowercase hexadecimal digits.
std::string hexIdentifier(std::size_t digits) {
    std::string text;
    const UUID random;
    for (const auto byte : random.bytes())
        for (const int nibble : {byte >> 4, byte & 15})
            text.push_back("0123456789abcdef"[nibble]);
    // The UUID's 16 bytes give 32 digits, the high half of each byte first (0xA7 gives `a7`).
    // Asking for 16 keeps the first eight bytes; asking for more than 32 would pad the text with
    // NUL characters.
    text.resize(digits);
    return text;
}

std::optional<std::string> defaultReleaseName() {
    const auto& bundle = Bundle::main();
    const auto identifier = bundle.bundleIdentifier();
    const auto shortVersion = bundle.stringForInfoDictionaryKey("CFBundleShortVersionString");
    if (!identifier || !shortVersion)
        return std::nullopt;
    auto release = *identifier + "@" + *shortVersion;
    if (const auto version = bundle.stringForInfoDictionaryKey("CFBundleVersion"))
        release += "+" + *version;
    return release;
}

// Empty-handed (`nullopt`) only if the file cannot be opened, which includes a symbolic link at
// that path. A file that is not regular or has 4 MiB or more gives an empty text instead, and a
// read error gives what was read so far; `start` takes both for a crash and removes the file.
std::optional<std::string> readMarker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < 4 * 1024 * 1024) {
        char buffer[8192];
        for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(fd);
    return text;
}

/// Holds the cache directory's marker lock while it lives: one start at a time reads, reports and
/// removes the marker, so that a marker is reported by one start only. Released by the kernel when
/// the process dies holding it.
class MarkerLock {
public:
    // Blocks until no other holder has the lock, and waits again when a signal interrupts it. If
    // the lock file cannot be opened, `fd_` is negative and the start goes on without a lock.
    explicit MarkerLock(const std::filesystem::path& directory)
        : fd_(::open((directory / "crash-marker.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor gives up the `flock`; the lock file itself stays for the next start.
    ~MarkerLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice and give up the lock early.
    MarkerLock(const MarkerLock&) = delete;
    MarkerLock& operator=(const MarkerLock&) = delete;

private:
    int fd_;
};

// An absent key and a value that is not a string both come back as `nullopt`.
std::optional<std::string> textField(const Object& object, std::string_view key) {
    const auto* value = object.find(key);
    const auto* text = value ? value->getIf<std::string>() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

/// The previous run's crash event from its marker.
std::optional<Event> crashEvent(const std::string& markerText, bool& startup) {
    Value marker;
    try {
        // A marker cut short, because the process died while writing it, does not parse. The event
        // is then lost, but `start` still reports `didCrash`.
        marker = coding::JSONDecoder().parse(markerText);
    } catch (...) {
        return std::nullopt;
    }
    if (!marker.isObject())
        return std::nullopt;
    const auto& object = marker.asObject();
    Event event;
    event.level = Level::fatal;
    if (const auto* exception = object.find("exception"); exception && exception->isObject())
        event.exceptions.push_back(
            {textField(exception->asObject(), "type"), textField(exception->asObject(), "value")});
    // The number may have been parsed as a signed or an unsigned integer. With any other kind the
    // time stays unset, and `Event::json` puts in the time of rendering.
    if (const auto* timestamp = object.find("timestamp")) {
        if (const auto* seconds = timestamp->getIf<std::int64_t>())
            event.timestamp = Date::fromTimeIntervalSince1970(static_cast<double>(*seconds));
        else if (const auto* unsignedSeconds = timestamp->getIf<std::uint64_t>())
            event.timestamp = Date::fromTimeIntervalSince1970(static_cast<double>(*unsignedSeconds));
    }
    if (const auto* flag = object.find("startup"); flag && flag->getIf<bool>())
        startup = *flag->getIf<bool>();
    // From here on come the members that `publishContext` rendered in the run that crashed. They
    // describe that run, so `start` spools this event as it is, without merging in the present
    // scope or options.
    event.releaseName = textField(object, "release");
    event.environment = textField(object, "environment");
    if (const auto* tags = object.find("tags"); tags && tags->isObject())
        for (const auto& [key, value] : tags->asObject())
            if (const auto* text = value.getIf<std::string>())
                event.tags.emplace(key, *text);
    if (const auto* user = object.find("user"); user && user->isObject()) {
        User crashed;
        crashed.userId = textField(user->asObject(), "id");
        if (const auto* data = user->asObject().find("data"); data && data->isObject())
            for (const auto& [key, value] : data->asObject())
                crashed.data.emplace(key, value);
        event.user = std::move(crashed);
    }
    // The loop variable is a copy, so its time can be rewritten in place although the marker is
    // const. Entries that are not objects are dropped.
    if (const auto* breadcrumbs = object.find("breadcrumbs"); breadcrumbs && breadcrumbs->isArray())
        for (auto breadcrumb : breadcrumbs->asArray()) {
            // The handlers write the time in seconds since 1970; events carry it as text.
            if (!breadcrumb.isObject())
                continue;
            if (auto* timestamp = breadcrumb.asObject().find("timestamp")) {
                if (const auto* seconds = timestamp->getIf<std::int64_t>())
                    *timestamp = Date::fromTimeIntervalSince1970(static_cast<double>(*seconds)).iso8601();
            }
            event.breadcrumbs.push_back(std::move(breadcrumb));
        }
    return event;
}

} // namespace

// Splits a DSN into the URL that events go to and the client's key. The key `abc` before the host
// and the path `/42` after it give the path `/v1/projects/42/events` on the same host and port.
// The key stays percent-encoded, as it stood in the text.
std::optional<DSN> DSN::parse(std::string_view text) {
    const auto parsed = boost::urls::parse_absolute_uri(text);
    // Only https: the events and the key never travel in the clear.
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || !parsed->has_userinfo() ||
        parsed->encoded_user().empty() || parsed->encoded_host().empty())
        return std::nullopt;
    // The path must be exactly one segment: `/42` gives `42`, while `/`, `/42/` and `/a/b` are
    // refused. Otherwise a slash would change the shape of the events URL.
    const std::string project(parsed->encoded_path().substr(parsed->encoded_path().starts_with("/") ? 1 : 0));
    if (project.empty() || project.find('/') != std::string::npos)
        return std::nullopt;
    auto url = URL::fromString("https://" + std::string(parsed->encoded_host_and_port()) + "/v1/projects/" +
                               project + "/events");
    if (!url)
        return std::nullopt;
    return DSN{std::move(*url), std::string(parsed->encoded_user())};
}

// The crash handlers call this through `writeBreadcrumb`, so it must not allocate or lock: it
// returns views of string literals.
std::string_view rawValue(Level level) {
    switch (level) {
    case Level::debug:
        return "debug";
    case Level::info:
        return "info";
    case Level::warning:
        return "warning";
    case Level::error:
        return "error";
    case Level::fatal:
        return "fatal";
    }
    // Reached only by a value outside the enumeration.
    return "error";
}

// Has the same members as the object the crash handlers write, except that the time is text here
// and whole seconds there; `crashEvent` evens that out.
Value Breadcrumb::json() const {
    Object object{{"timestamp", timestamp.iso8601()},
                  {"level", std::string(rawValue(level))},
                  {"category", category},
                  {"message", message}};
    if (type)
        object.appendUnchecked("type", *type);
    if (!data.empty())
        object.appendUnchecked("data", dataJSON(data));
    return Value(std::move(object));
}

Value User::json() const {
    Object object;
    if (userId)
        object.appendUnchecked("id", *userId);
    if (!data.empty())
        object.appendUnchecked("data", dataJSON(data));
    return Value(std::move(object));
}

// The id comes from outside because `capture` hands it to its caller before the worker renders the
// event. Optional members that are unset or empty are left out, but `breadcrumbs` is written even
// when empty.
Value Event::json(const std::string& eventId) const {
    Object object{{"event_id", eventId},
                  {"timestamp", timestamp.value_or(Date()).iso8601()},
                  {"level", std::string(rawValue(level))}};
    if (message)
        object.appendUnchecked("message", *message);
    if (logger)
        object.appendUnchecked("logger", *logger);
    if (!extra.empty())
        object.appendUnchecked("extra", dataJSON(extra));
    if (!exceptions.empty()) {
        Array values;
        for (const auto& exception : exceptions) {
            Object entry;
            if (exception.type)
                entry.appendUnchecked("type", *exception.type);
            if (exception.value)
                entry.appendUnchecked("value", *exception.value);
            // An exception with neither type nor value still adds an empty object, so the event
            // shows that something was thrown.
            values.emplace_back(std::move(entry));
        }
        object.appendUnchecked("exception", Value(std::move(values)));
    }
    if (releaseName)
        object.appendUnchecked("release", *releaseName);
    if (environment)
        object.appendUnchecked("environment", *environment);
    if (!tags.empty()) {
        Object tagObject;
        for (const auto& [key, value] : tags)
            tagObject.appendUnchecked(key, value);
        object.appendUnchecked("tags", Value(std::move(tagObject)));
    }
    if (user)
        object.appendUnchecked("user", user->json());
    object.appendUnchecked("breadcrumbs", Value(breadcrumbs));
    return Value(std::move(object));
}

/// What a transaction's spans share: the client's sampling decision and the finished children.
struct Span::Transaction {
    std::string name;
    // Decided once in `startTransaction`, before the first span exists, and copied into each span,
    // which can then read it without the mutex.
    bool sampled = false;
    // Guards `finishedChildren`, since children may finish on several threads.
    std::mutex mutex;
    std::vector<Value> finishedChildren;
};

// `sampled_` reads the member because the argument has been moved from by then. Members are
// initialized in the order of their declaration, so `transaction_` must be declared before
// `sampled_`.
Span::Span(std::shared_ptr<Transaction> transaction, std::string operation, std::string traceId,
           std::string spanId, std::optional<std::string> parentSpanId, bool isTransaction)
    : transaction_(std::move(transaction)), operation_(std::move(operation)), traceId_(std::move(traceId)),
      spanId_(std::move(spanId)), parentSpanId_(std::move(parentSpanId)), sampled_(transaction_->sampled),
      isTransaction_(isTransaction) {}

// The child keeps the trace id and takes this span's id as its parent. It shares the same
// `Transaction`, so grandchildren land in the same flat list as children, and the parent ids alone
// tell the tree.
std::shared_ptr<Span> Span::startChild(const std::string& operation) {
    return std::shared_ptr<Span>(
        new Span(transaction_, operation, traceId_, hexIdentifier(16), spanId_, false));
}

// A span without an end is rendered with its start as its end and the status `ok`; `finish` sets
// both fields before it calls this.
Value Span::json() const {
    Object object{{"op", operation_},
                  {"trace_id", traceId_},
                  {"span_id", spanId_},
                  {"origin", origin_},
                  {"start_timestamp", start_.iso8601()},
                  {"timestamp", end_.value_or(start_).iso8601()},
                  {"status", status_.value_or("ok")}};
    if (parentSpanId_)
        object.appendUnchecked("parent_span_id", *parentSpanId_);
    if (!data_.empty()) {
        Object data;
        for (const auto& [key, value] : data_)
            data.appendUnchecked(key, value);
        object.appendUnchecked("data", Value(std::move(data)));
    }
    return Value(std::move(object));
}

// The first call decides end and status; later ones do nothing. A sampled child parks its JSON in
// the shared transaction, and the transaction's own `finish` sends all of it as one record.
// Children must therefore finish before their transaction: one that ends later is not in the
// record.
void Span::finish(const std::string& status) {
    if (end_)
        return;
    end_ = Date();
    status_ = status;
    if (!sampled_)
        return;
    std::unique_lock lock(transaction_->mutex);
    if (!isTransaction_) {
        transaction_->finishedChildren.push_back(json());
        return;
    }
    auto record = json().asObject();
    record.appendUnchecked("type", "transaction");
    record.appendUnchecked("transaction", transaction_->name);
    record.appendUnchecked("spans", Value(transaction_->finishedChildren));
    // The record holds its own copy of the children by now, so the lock is dropped before the
    // client takes its mutex and writes to the spool.
    lock.unlock();
    CrashReportingClient::shared().captureTransaction(Value(std::move(record)));
}

// Held by shared pointer: each queued capture keeps its own reference, so the state outlives the
// work that uses it.
struct CrashReportingClient::State {
    mutable std::mutex mutex; // guards the members below, and the crash context's publication
    bool started = false;
    Options options;
    Scope scope;
    std::shared_ptr<Span> boundTransaction;
    LastRunStatus lastRunStatus = LastRunStatus::unknown;
    bool startUpCrash = false;
    // Made by the first `start` and kept through `resetForTesting`. Code that has seen `started`
    // can thus use the spool after letting go of `mutex`.
    std::unique_ptr<remotelog::SpoolClient> spool;

    /// Guards the breadcrumb ring (`recordCrashBreadcrumb`) and the two below. Callers write the
    /// ring themselves: a breadcrumb costs a copy of its fields into a fixed slot, wakes no thread,
    /// and is in the crash marker from the moment it is added.
    std::mutex ringMutex;
    // False until `start` is nearly done; breadcrumbs added before that are dropped.
    bool recording = false;
    // Shared so that `addBreadcrumb` can take a reference under the lock and call the filter after
    // releasing it, even if a reset drops this one meanwhile.
    std::shared_ptr<const std::function<std::optional<Breadcrumb>(Breadcrumb)>> breadcrumbFilter;

    SerialQueue worker{"crash-reporting"}; // builds and spools events, in call order

    /// Renders what a crash marker carries of the scope and publishes it; under `mutex`, so that
    /// the last change is the one published.
    void publishContext() {
        Object context;
        if (options.releaseName)
            context.appendUnchecked("release", *options.releaseName);
        context.appendUnchecked("environment", options.environment);
        if (!scope.tags.empty()) {
            Object tags;
            for (const auto& [key, value] : scope.tags)
                tags.appendUnchecked(key, value);
            context.appendUnchecked("tags", Value(std::move(tags)));
        }
        if (scope.user)
            context.appendUnchecked("user", scope.user->json());
        // The marker places these members inside its own object, so the outer braces go:
        // `{"environment":"test"}` becomes `"environment":"test"`. An empty object has two
        // characters and gives an empty text, which the marker leaves out together with its comma.
        const auto text = compactJSON(Value(std::move(context)));
        publishCrashContext(text.size() > 2 ? text.substr(1, text.size() - 2) : std::string());
    }

    std::vector<std::string> breadcrumbRecords() {
        // `crashBreadcrumbRecords` copies the slots without checking their sequence numbers, so
        // this lock is what keeps a writer from changing one halfway.
        std::lock_guard lock(ringMutex);
        return crashBreadcrumbRecords();
    }
};

CrashReportingClient& CrashReportingClient::shared() {
    // Never destroyed: crash handlers and other statics may use it until the process ends.
    static auto* client = new CrashReportingClient;
    return *client;
}

CrashReportingClient::CrashReportingClient() : state_(std::make_shared<State>()) {}

// Returns false if the client has already started. `configure` runs before that check and outside
// the lock, so a second call still runs it, but its options are discarded.
bool CrashReportingClient::start(const std::function<void(Options&)>& configure) {
    Options options;
    if (configure)
        configure(options);
    if (!options.releaseName)
        options.releaseName = defaultReleaseName();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started)
            return false;
        // Made before the client shows as started: a capture on another thread that sees it
        // started writes to it at once.
        if (!state_->spool)
            state_->spool = std::make_unique<remotelog::SpoolClient>(spoolName);
        state_->started = true;
        state_->options = options;
    }
    // Without a session, or with a DSN that does not parse, events are still appended to the
    // spool; it just gets no upload target.
    if (options.dsn && options.session)
        if (const auto dsn = DSN::parse(*options.dsn))
            state_->spool->setUpload(remotelog::SpoolClient::Upload{
                dsn->eventsURL, {{"X-Ferne-Client-Key", dsn->publicKey}}, options.session});

    // The previous run's crash, then the handlers for this run's.
    auto status = LastRunStatus::unknown;
    std::optional<Event> crash;
    bool startup = false;
    if (!options.cacheDirectoryPath.empty()) {
        struct stat directory {};
        // Tells a first run from a later one. Where the directory did not exist there is no
        // earlier run to judge, so the status stays `unknown` instead of `didNotCrash`.
        const bool existed = ::lstat(options.cacheDirectoryPath.c_str(), &directory) == 0;
        // A directory made here is restricted to its owner, while one that was there keeps its
        // mode. A failure does not stop the start.
        if (!existed) {
            std::error_code error;
            std::filesystem::create_directories(options.cacheDirectoryPath, error);
            ::chmod(options.cacheDirectoryPath.c_str(), 0700);
        }
        const auto markerPath =
            (std::filesystem::path(options.cacheDirectoryPath) / crashMarkerName).string();
        {
            const MarkerLock lock(options.cacheDirectoryPath);
            if (const auto marker = readMarker(markerPath)) {
                crash = crashEvent(*marker, startup);
                status = LastRunStatus::didCrash;
                // Written through before the marker goes: a process that crashes again at once
                // (a crash loop) leaves the marker for the next start instead of losing the crash.
                if (crash) {
                    // If the process dies after the flush but before the marker is removed, the
                    // next start reports the same crash again under a new id.
                    state_->spool->append(crash->json(hexIdentifier(32)));
                    state_->spool->flush();
                }
                ::unlink(markerPath.c_str());
            } else if (existed) {
                status = LastRunStatus::didNotCrash;
            }
        }
        // Must come after the old marker has been read: this run's handlers write to the same path
        // and truncate it, so a crash in between would replace the earlier one.
        installCrashHandlers(markerPath, options.enableUncaughtExceptionReporting);
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->lastRunStatus = status;
        // Judged by the previous run's handler, from the time between installing the handlers and
        // the crash.
        state_->startUpCrash = startup;
        // `configureScope` calls made before the start changed the scope without publishing it;
        // this makes them part of the marker.
        state_->publishContext();
    }
    {
        std::lock_guard lock(state_->ringMutex);
        // Set under the same lock as the filter, so that no breadcrumb gets into the ring
        // unfiltered between the two.
        state_->recording = true;
        if (options.beforeBreadcrumb)
            state_->breadcrumbFilter =
                std::make_shared<const std::function<std::optional<Breadcrumb>(Breadcrumb)>>(
                    options.beforeBreadcrumb);
    }
    // Runs with no lock held, so the callback may call the client. The crash event, if there is
    // one, has been spooled by now.
    if (options.onLastRunStatusDetermined)
        options.onLastRunStatusDetermined(status, crash);
    return true;
}

bool CrashReportingClient::isEnabled() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

// Without a filter the breadcrumb is recorded at once. With one, the lock is released while the
// filter runs, so a slow filter does not hold up other threads, and breadcrumbs enter the ring in
// the order in which their filters return.
void CrashReportingClient::addBreadcrumb(Breadcrumb breadcrumb) {
    std::shared_ptr<const std::function<std::optional<Breadcrumb>(Breadcrumb)>> filter;
    {
        std::lock_guard lock(state_->ringMutex);
        if (!state_->recording)
            return;
        if (!state_->breadcrumbFilter) {
            // Needs `ringMutex`: the ring's counter is read and stored in separate steps, so two
            // writers at once would take the same slot.
            recordCrashBreadcrumb(breadcrumb);
            return;
        }
        filter = state_->breadcrumbFilter;
    }
    std::optional<Breadcrumb> kept;
    try {
        kept = (*filter)(std::move(breadcrumb));
    } catch (...) {
        // A filter that throws drops its breadcrumb, just like one that returns nothing; the
        // exception does not reach the caller.
        return;
    }
    if (!kept)
        return;
    std::lock_guard lock(state_->ringMutex);
    // Checked again because a reset may have stopped the recording while the filter ran.
    if (state_->recording)
        recordCrashBreadcrumb(*kept);
}

// `change` runs with the mutex held, and the mutex is not recursive: it must not call client
// methods that lock it, such as `capture` or `options`.
void CrashReportingClient::configureScope(const std::function<void(Scope&)>& change) {
    std::lock_guard lock(state_->mutex);
    change(state_->scope);
    if (state_->started)
        state_->publishContext();
}

void CrashReportingClient::setUser(std::optional<User> user) {
    configureScope([&](Scope& scope) { scope.setUser(std::move(user)); });
}

std::optional<std::string> CrashReportingClient::capture(Event event,
                                                         const std::function<void(Scope&)>& scopeBlock) {
    // A copy, so what `scopeBlock` changes applies to this event alone. The block also runs after
    // the mutex is released and may call the client.
    Scope scope;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->started)
            return std::nullopt;
        scope = state_->scope;
        if (!event.releaseName)
            event.releaseName = state_->options.releaseName;
        if (!event.environment)
            event.environment = state_->options.environment;
    }
    if (scopeBlock)
        scopeBlock(scope);
    // `insert` leaves existing keys alone, so the event's own tags win: `a=1` on the event with
    // `a=2, b=3` in the scope gives `a=1, b=3`. The user below follows the same rule.
    event.tags.insert(scope.tags.begin(), scope.tags.end());
    if (!event.user)
        event.user = std::move(scope.user);
    // Fixed on the calling thread; left to `Event::json`, it would be the time at which the worker
    // got to the event.
    if (!event.timestamp)
        event.timestamp = Date();
    auto eventId = hexIdentifier(32);
    // The trail as it is now, turned into JSON on the worker.
    state_->worker.dispatch(
        [state = state_, event = std::move(event), eventId, records = state_->breadcrumbRecords()]() mutable {
            for (const auto& record : records)
                event.breadcrumbs.push_back(crashBreadcrumbJSON(record));
            state->spool->append(event.json(eventId));
        });
    // The event may still be waiting on the worker at this point; `flush` waits until it is in the
    // spool.
    return eventId;
}

std::optional<std::string> CrashReportingClient::capture(const std::exception_ptr& exception) {
    if (!exception)
        return std::nullopt;
    Event event;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        // This is the name as the C++ ABI encodes it, such as `St13runtime_error`, whereas the
        // terminate handler writes a demangled one.
        event.exceptions.push_back({std::string(typeid(error).name()), std::string(error.what())});
    } catch (...) {
        event.exceptions.push_back({std::nullopt, std::nullopt});
    }
    return capture(std::move(event));
}

std::shared_ptr<Span> CrashReportingClient::startTransaction(const std::string& name,
                                                             const std::string& operation) {
    // Starts a trace of its own, with a fresh trace id and span id.
    return startTransaction(
        TransactionContext{name, operation, hexIdentifier(32), hexIdentifier(16), {}, {}});
}

std::shared_ptr<Span> CrashReportingClient::startTransaction(const TransactionContext& context) {
    std::optional<double> rate;
    {
        std::lock_guard lock(state_->mutex);
        // Before the start, or without a configured rate, the caller still gets a working span,
        // but it is not sampled and `finish` sends nothing.
        rate = state_->started ? state_->options.tracesSampleRate : std::nullopt;
    }
    auto transaction = std::make_shared<Span::Transaction>();
    transaction->name = context.name;
    if (rate) {
        thread_local std::mt19937_64 generator{std::random_device{}()};
        // The draw lies in [0, 1), so a rate of 1 keeps every transaction and 0 keeps none; with
        // 0.25 a draw of 0.1 is kept and one of 0.6 is not. The generator is per thread and needs
        // no lock.
        transaction->sampled = std::uniform_real_distribution<double>(0, 1)(generator) < *rate;
    }
    std::shared_ptr<Span> span(new Span(transaction, context.operation, context.traceId,
                                        context.spanId.value_or(hexIdentifier(16)), context.parentSpanId,
                                        true));
    std::lock_guard lock(state_->mutex);
    // The latest transaction replaces the one bound before, and it stays bound after it finishes.
    state_->boundTransaction = span;
    return span;
}

// Bypasses the worker, so a transaction can reach the spool ahead of events captured earlier.
// Dropped when the client is not started.
void CrashReportingClient::captureTransaction(const Value& transaction) {
    if (isEnabled())
        state_->spool->append(transaction);
}

LastRunStatus CrashReportingClient::lastRunStatus() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastRunStatus;
}

bool CrashReportingClient::detectedStartUpCrash() const {
    std::lock_guard lock(state_->mutex);
    return state_->startUpCrash;
}

// The raw records are copied under the ring's lock and turned into JSON after it is released, so
// writers wait for the copy alone.
std::vector<Value> CrashReportingClient::breadcrumbs() const {
    std::vector<Value> breadcrumbs;
    for (const auto& record : state_->breadcrumbRecords())
        breadcrumbs.push_back(crashBreadcrumbJSON(record));
    return breadcrumbs;
}

void CrashReportingClient::flush() const {
    // The worker runs in call order, so this empty task returns once the events captured before it
    // are in the spool; flushing the spool first would miss them.
    state_->worker.sync([] {});
    if (state_->spool)
        state_->spool->flush();
}

// Null before the first `start`. The client keeps ownership.
remotelog::SpoolClient* CrashReportingClient::spool() const {
    std::lock_guard lock(state_->mutex);
    return state_->spool.get();
}

Options CrashReportingClient::options() const {
    std::lock_guard lock(state_->mutex);
    return state_->options;
}

std::shared_ptr<Span> CrashReportingClient::boundTransaction() const {
    std::lock_guard lock(state_->mutex);
    return state_->boundTransaction;
}

// Flushes first, while the upload target is still set, so that queued events are not left for the
// next test. The two mutexes are taken one after the other, not nested. The spool itself stays and
// is used again by the next `start`.
void CrashReportingClient::resetForTesting() {
    flush();
    removeCrashHandlers();
    {
        std::lock_guard ring(state_->ringMutex);
        state_->recording = false;
        state_->breadcrumbFilter.reset();
        // Also withdraws the published crash context, so the next run's marker does not carry this
        // one's scope.
        clearCrashBreadcrumbs();
    }
    if (state_->spool)
        state_->spool->setUpload(std::nullopt);
    std::lock_guard lock(state_->mutex);
    state_->started = false;
    state_->options = Options();
    state_->scope = Scope();
    state_->boundTransaction.reset();
    state_->lastRunStatus = LastRunStatus::unknown;
    state_->startUpCrash = false;
}

} // namespace platform::crashreporting
