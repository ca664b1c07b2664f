/*
 * Runs a child program that ends by a chosen crash, then starts the shared crash reporting client
 * in this process on the same cache directory and checks what it tells of the earlier run. The
 * other tests drive the client directly: its trail of a hundred breadcrumbs, the scope, the
 * filter, transactions and the longest marker path. The client is one object for the whole
 * process, so a NextStart resets it before starting it and again at its own end. Records are read
 * back from crash-reporting.jsonl in the directory FERNE_SPOOL_DIR names, one JSON object a line.
 */
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToolRun.h"

#include "Platform/Coding/JSON.h"
#include "Platform/CrashReporting/CrashReportingClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace diagnostics::tests {
namespace {

namespace crashreporting = platform::crashreporting;
using platform::Date;
using platform::coding::Object;
using platform::coding::Value;

// Never fails on a bad record: a value that is no object, a key that is absent and a member that
// is no string all give "<missing key>", so a comparison fails with a readable text instead of a
// null pointer being followed.
std::string text(const Value& value, std::string_view key) {
    const auto* found = value.isObject() ? value.asObject().find(key) : nullptr;
    const auto* string = found ? found->getIf<std::string>() : nullptr;
    return string ? *string : "<missing " + std::string(key) + ">";
}

// The length is compared first and must match exactly. An empty text has no wrong character
// either, so only the length check refuses it.
bool isLowercaseHex(const std::string& text, std::size_t digits) {
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/// The client's spooled records in `directory`, once everything asked before has been written.
std::vector<Value> spooled(const testsupport::TemporaryDirectory& directory) {
    // The flush has to come before the read, since the client writes its spool on its own schedule
    // and a record asked for just now might not be in the file yet.
    crashreporting::CrashReportingClient::shared().flush();
    std::istringstream lines(testsupport::readFile(directory / "crash-reporting.jsonl"));
    std::vector<Value> records;
    for (std::string line; std::getline(lines, line);)
        records.push_back(platform::coding::JSONDecoder().parse(line));
    return records;
}

/// The client started again in this process, as the next run of the crashed one.
struct NextStart {
    // One entry for each call of the status callback, in order, so a test can tell a callback that
    // never came from one that came once or twice.
    std::vector<std::pair<crashreporting::LastRunStatus, std::optional<crashreporting::Event>>> calls;

    // The reset comes first because a client that is already started refuses another start.
    // `configure` runs after the path and the callback are set, so a test can override either. The
    // callback keeps `this`, so the object has to stay where it was built for as long as the
    // client may call it.
    explicit NextStart(const std::filesystem::path& cache,
                       const std::function<void(crashreporting::Options&)>& configure = {}) {
        auto& client = crashreporting::CrashReportingClient::shared();
        client.resetForTesting();
        client.start([&](crashreporting::Options& options) {
            options.cacheDirectoryPath = cache.string();
            options.onLastRunStatusDetermined = [this](crashreporting::LastRunStatus status,
                                                       const std::optional<crashreporting::Event>& event) {
                calls.emplace_back(status, event);
            };
            if (configure)
                configure(options);
        });
    }
    // The body runs before `calls` is destroyed, so the client is reset while the vector its
    // callback writes to still exists.
    ~NextStart() { crashreporting::CrashReportingClient::shared().resetForTesting(); }
};

// Each mode takes three runs over one cache directory: the child that crashes, a start that must
// report the crash with everything the child had recorded, and another start that must know
// nothing of it.
TEST(CrashCaptureTest, ACrashIsReportedByTheNextStartOnceWithItsTrail) {
    struct Case {
        std::string mode;
        std::string type;
        std::string value;
    } cases[] = {{"segv", "SIGSEGV", "Segmentation fault"},
                 {"bus", "SIGBUS", "Bus error"},
                 {"ill", "SIGILL", "Illegal instruction"},
                 {"fpe", "SIGFPE", "Floating-point exception"},
                 {"abort", "SIGABRT", "Abort"},
                 {"throw", "std::runtime_error", "no handler"}};
    // The spool directory is shared by all the modes while each has a cache of its own, so a
    // marker of one mode cannot be taken for that of another.
    testsupport::TemporaryDirectory directory;
    ::setenv("FERNE_SPOOL_DIR", directory.path().c_str(), 1);
    for (const auto& c : cases) {
        const auto cache = directory / c.mode;
        // Rounded down to whole seconds because the breadcrumb time compared with it below has no
        // fraction. A child started at 12.7 s may record a breadcrumb at 12, which must not count
        // as earlier than the start.
        const auto crashTime = Date::fromTimeIntervalSince1970(std::floor(Date().timeIntervalSince1970()));
        // The sanitizers' reports of the crash are not this test's business.
        const auto crashed = testsupport::runTool({CRASHING_CHILD, cache.string(), c.mode}, "",
                                                  {{"ASAN_OPTIONS", "handle_abort=0:detect_leaks=0"}});
        ASSERT_NE(crashed.status, 0) << c.mode;
        {
            // The inner scope ends this start, and with it resets the client, before the second
            // start on the same cache below.
            NextStart next(cache);
            // ASSERT and not EXPECT where the next lines index or dereference the result: going on
            // with an empty vector or optional would be undefined behaviour instead of a failed
            // test.
            ASSERT_EQ(next.calls.size(), 1u) << c.mode;
            EXPECT_EQ(next.calls[0].first, crashreporting::LastRunStatus::didCrash) << c.mode;
            ASSERT_TRUE(next.calls[0].second) << c.mode;
            const auto& event = *next.calls[0].second;
            EXPECT_EQ(event.level, crashreporting::Level::fatal);
            ASSERT_EQ(event.exceptions.size(), 1u) << c.mode;
            EXPECT_EQ(event.exceptions[0].type, c.type) << c.mode;
            EXPECT_EQ(event.exceptions[0].value, c.value) << c.mode;
            EXPECT_TRUE(event.timestamp) << c.mode;
            // This start sets no release, tag or user itself, so the tags and the user checked
            // here have to come out of what the crashed run left behind.
            EXPECT_EQ(event.releaseName, "com.veltra.ferne@1.0+7") << c.mode;
            EXPECT_EQ(event.environment, "production-macos") << c.mode;
            EXPECT_EQ(event.tags.at("region"), "eu") << c.mode;
            // A tag of 4000 characters comes back whole, unlike the long breadcrumb fields further
            // down, which are cut.
            EXPECT_EQ(event.tags.at("long"), std::string(4000, 't')) << c.mode;
            EXPECT_EQ(event.user->userId, "user-1") << c.mode;
            // The trail is full: "filler 24" to "filler 119" are 96 breadcrumbs in places 0 to 95,
            // and the four special ones after them take places 96 to 99. The older fillers have
            // been pushed out.
            ASSERT_EQ(event.breadcrumbs.size(), 100u) << c.mode;
            EXPECT_EQ(text(event.breadcrumbs[0], "message"), "filler 24");
            EXPECT_EQ(text(event.breadcrumbs[95], "message"), "filler 119");
            EXPECT_EQ(text(event.breadcrumbs[96], "message"), "handshake");
            EXPECT_EQ(text(event.breadcrumbs[96], "level"), "warning");
            // The fields of this breadcrumb were too long for the marker. The checks give only
            // bounds, over 500 and under 5000 bytes, so the exact limit can change without
            // breaking the test.
            const auto& shortened = event.breadcrumbs[97];
            for (const auto* key : {"type", "category"}) {
                const auto cut = text(shortened, key);
                // Nothing but "x" may be left in the cut text: another character would mean that
                // the cut ran on into a neighbouring field or left a stray escape.
                EXPECT_TRUE(cut.size() > 500 && cut.size() < 5000 &&
                            cut.find_first_not_of('x') == std::string::npos)
                    << key << " " << cut.size();
            }
            // The message consists of a character of two bytes in UTF-8. The comparison text grows
            // by two bytes until it is at least as long, so a message cut inside a character
            // cannot match: at 501 bytes the text would reach 502.
            const auto message = text(shortened, "message");
            std::string accents;
            while (accents.size() < message.size())
                accents += "\u00e9";
            EXPECT_TRUE(message.size() > 500 && message == accents) << "cut between characters";
            EXPECT_FALSE(shortened.asObject().contains("data"));
            const std::string replaced = "\uFFFD";
            // Gives U+FFFD `count` times over. The `text` inside is a local string that hides the
            // function of the same name.
            const auto times = [&](int count) {
                std::string text;
                for (int i = 0; i < count; ++i)
                    text += replaced;
                return text;
            };
            // The counts fit one U+FFFD for each byte of a refused sequence, not one for the whole
            // sequence: a surrogate encoded in UTF-8 takes three bytes and gives three. An ASCII
            // character next to broken bytes survives, as the brackets in "broken" and "broken3"
            // show. Valid characters of three and four bytes, up to the highest code point
            // U+10FFFF, pass unchanged, and control characters survive the way through JSON.
            EXPECT_EQ(*event.breadcrumbs[98].asObject().find("data"),
                      Value(Object{{"beyond", times(4)},
                                   {"broken", replaced + "(" + replaced},
                                   {"broken3", times(2) + "("},
                                   {"control", "\x1f\x7f"},
                                   {"lead5", times(5)},
                                   {"overlong", times(2)},
                                   {"overlong3", times(3)},
                                   {"overlong4", times(4)},
                                   {"surrogate", times(3)},
                                   {"valid", "\u20ac \U0001F600 \U0010FFFF"}}))
                << c.mode;
            const auto& last = event.breadcrumbs[99];
            EXPECT_EQ(text(last, "message"), "last \"words\" \uFFFD\n") << "escaped, invalid UTF-8 replaced";
            EXPECT_EQ(text(last, "level"), "info");
            EXPECT_EQ(text(last, "type"), "debug");
            EXPECT_EQ(text(last, "category"), "broker");
            // The data keeps its JSON types through the crash: "step" has to come back as the
            // number 2, not as the text "2".
            EXPECT_EQ(*last.asObject().find("data"), Value(Object{{"step", 2}, {"peer", "caf\u00e9"}}));
            // The time has the form YYYY-MM-DDThh:mm:ssZ, which is 20 characters. With a fixed
            // width and always the zone Z, comparing the texts gives the order in time, so the
            // breadcrumb must lie between the start of the child and now.
            const auto when = text(last, "timestamp");
            EXPECT_TRUE(when.size() == 20 && when.ends_with('Z') && when >= crashTime.iso8601() &&
                        when <= Date().iso8601())
                << when;
            // The child crashes right after its start, so the crash also counts as one at
            // start-up.
            EXPECT_TRUE(crashreporting::CrashReportingClient::shared().detectedStartUpCrash()) << c.mode;

            // The spool file grows over all the modes of the loop, so only its last record belongs
            // to this one.
            const auto uploaded = spooled(directory).back(); // the crash goes out as one event
            EXPECT_TRUE(isLowercaseHex(text(uploaded, "event_id"), 32)) << text(uploaded, "event_id");
            EXPECT_EQ(text(uploaded, "level"), "fatal");
            EXPECT_EQ(text(uploaded.asObject().find("exception")->asArray().at(0), "type"), c.type);
        }
        NextStart again(cache); // reported once: the run after knows of no crash
        ASSERT_EQ(again.calls.size(), 1u);
        // The status is didNotCrash and not unknown, because the start just before counts as a run
        // that ended in order. A cache that has seen no run gives unknown, as the last test of
        // this group checks.
        EXPECT_EQ(again.calls[0].first, crashreporting::LastRunStatus::didNotCrash) << c.mode;
        EXPECT_FALSE(again.calls[0].second) << c.mode;
    }
    ::unsetenv("FERNE_SPOOL_DIR");
}

/// Runs the crashing child in `mode` with the cache directory `cache`. Without the sanitizers'
/// handlers a re-raised signal ends the child at once, as in a build without them, instead of after
/// a report that gives its other threads time.
int runCrashingChild(const std::filesystem::path& cache, const std::string& mode) {
    // A build has at most one of the two sanitizers, since they cannot be combined, and the
    // variable of the other is then simply not read. The status returned is expected to be nonzero
    // for a crash and 0 for the mode "exit".
    return testsupport::runTool({CRASHING_CHILD, cache.string(), mode}, "",
                                {{"ASAN_OPTIONS", "handle_abort=0:handle_segv=0:detect_leaks=0"},
                                 {"TSAN_OPTIONS", "handle_segv=0"}})
        .status;
}

// Six runs of the child share one cache and one spool. A crash that is claimed from the cache but
// lost before it reaches the spool shows up as a count below five.
TEST(CrashCaptureTest, ACrashLoopReportsEveryCrash) {
    // Each run crashes milliseconds after its start, long before its spool would write on its own:
    // the crash it reports from the run before must be on disk before that run's marker goes.
    testsupport::TemporaryDirectory directory;
    testsupport::ScopedEnvironment spool("FERNE_SPOOL_DIR", directory.path().c_str());
    const auto cache = directory / "loop";
    constexpr int crashes = 5;
    for (int run = 0; run < crashes; ++run)
        ASSERT_NE(runCrashingChild(cache, "segv"), 0) << run;
    // This run ends in order and is there to report the fifth crash. Run 0 finds nothing to
    // report, runs 1 to 4 each report the crash before them, and this one adds the last: 4 + 1 =
    // 5.
    ASSERT_EQ(runCrashingChild(cache, "exit"), 0);
    int reported = 0;
    // The children have written this file and are gone, so it is read directly, without the flush
    // of this process's client that spooled() would do.
    std::istringstream lines(testsupport::readFile(directory / "crash-reporting.jsonl"));
    // The comparison adds 1 or 0. A record without a level gives "<missing level>" and so counts
    // as 0.
    for (std::string line; std::getline(lines, line);)
        reported += text(platform::coding::JSONDecoder().parse(line), "level") == "fatal";
    EXPECT_EQ(reported, crashes);
}

// Two handlers running at once might both write the marker. How they meet differs from run to run,
// hence five rounds, each with a fresh cache so that no marker is left from the round before.
TEST(CrashCaptureTest, TwoThreadsCrashingAtOnceLeaveOneWholeMarker) {
    testsupport::TemporaryDirectory directory;
    testsupport::ScopedEnvironment spool("FERNE_SPOOL_DIR", directory.path().c_str());
    for (int run = 0; run < 5; ++run) {
        const auto cache = directory / ("threads-" + std::to_string(run));
        ASSERT_NE(runCrashingChild(cache, "segv-threads"), 0) << run;
        NextStart next(cache);
        ASSERT_EQ(next.calls.size(), 1u);
        EXPECT_EQ(next.calls[0].first, crashreporting::LastRunStatus::didCrash) << run;
        // A crash status without an event is the sign of a marker that exists but cannot be read,
        // as when two writers mix their output. The checks below then ask for its content: the
        // exception and the full trail.
        ASSERT_TRUE(next.calls[0].second) << "run " << run << ": the marker does not read";
        EXPECT_EQ(next.calls[0].second->exceptions.at(0).type, "SIGSEGV") << run;
        EXPECT_EQ(next.calls[0].second->breadcrumbs.size(), 100u) << run;
    }
}

// Covers two rules: only the newest hundred breadcrumbs are kept, with long texts whole, and an
// event holds the trail as it was when it was captured, whatever is added before it is written.
TEST(CrashCaptureTest, TheTrailHoldsTheLastHundredBreadcrumbsWholeAndEventsTakeItAtCapture) {
    testsupport::TemporaryDirectory directory;
    ::setenv("FERNE_SPOOL_DIR", directory.path().c_str(), 1);
    {
        NextStart start(directory / "trail");
        auto& client = crashreporting::CrashReportingClient::shared();
        // Two long ones: the first one's slot is written again in the ring's second round.
        const std::string longMessage(5000, 'y');
        // Adds 151 breadcrumbs, 0 to 150, of which the last hundred stay: place k then holds
        // number 51 + k, so place 49 holds 100, place 79 holds 130 and place 99 holds 150. The
        // long one at 30 is pushed out, the long one at 100 remains.
        for (int i = 0; i <= 150; ++i)
            client.addBreadcrumb({.category = "trail",
                                  .message = i == 30 || i == 100 ? longMessage : std::to_string(i),
                                  .data = {{"i", i}}});
        const auto crumbs = client.breadcrumbs();
        ASSERT_EQ(crumbs.size(), 100u);
        EXPECT_EQ(text(crumbs[0], "message"), "51");
        // All 5000 characters are there: the shortening seen in the crash test does not apply to
        // the trail of a running client.
        EXPECT_EQ(text(crumbs[49], "message"), longMessage);
        EXPECT_EQ(*crumbs[49].asObject().find("data"), Value(Object{{"i", 100}}));
        // Number 130 falls on the ring slot that held the long message of number 30, as 130 - 100
        // = 30. Its short text must show nothing left over from the 5000 characters before it.
        EXPECT_EQ(text(crumbs[79], "message"), "130");
        EXPECT_EQ(text(crumbs[99], "message"), "150");

        client.capture(crashreporting::Event{.message = "captured"});
        // Added after the capture but before the flush. If the event took its trail only when
        // written, this breadcrumb would be its last and number 51 would have been pushed out.
        client.addBreadcrumb({.category = "trail", .message = "after"});
        client.flush();
        const auto line = testsupport::readFile(directory / "crash-reporting.jsonl");
        // Only the first line is parsed, the record of the one event captured here.
        const auto event = platform::coding::JSONDecoder().parse(line.substr(0, line.find('\n')));
        const auto& trail = event.asObject().find("breadcrumbs")->asArray();
        ASSERT_EQ(trail.size(), 100u);
        EXPECT_EQ(trail.front(), crumbs.front());
        EXPECT_EQ(trail.back(), crumbs.back());
    }
    ::unsetenv("FERNE_SPOOL_DIR");
}

TEST(CrashCaptureTest, EventsTakeTheScopeUnderTheirOwnFieldsAndTheBreadcrumbsTheFilterKeeps) {
    testsupport::TemporaryDirectory directory;
    ::setenv("FERNE_SPOOL_DIR", directory.path().c_str(), 1);
    {
        auto& client = crashreporting::CrashReportingClient::shared();
        client.resetForTesting();
        // Before a start a capture is refused: it returns no id and leaves no record, which the
        // count of three records below confirms. The reset ensures that no earlier test has left
        // the client started.
        EXPECT_EQ(client.capture(crashreporting::Event{.message = "before the start"}), std::nullopt);
        NextStart start(directory / "events", [](crashreporting::Options& options) {
            options.releaseName = "r@2";
            options.environment = "staging";
            // Shows the three ways a filter can end: returning nothing drops the breadcrumb,
            // throwing drops it too without the exception reaching the caller of addBreadcrumb,
            // and returning a changed breadcrumb stores the changed one.
            options.beforeBreadcrumb =
                [](crashreporting::Breadcrumb crumb) -> std::optional<crashreporting::Breadcrumb> {
                if (crumb.category == "dropped")
                    return std::nullopt;
                if (crumb.category == "throws")
                    throw std::runtime_error("filter");
                crumb.message += " (seen)";
                return crumb;
            };
        });
        // A start of a client already running returns false and must leave the options of the
        // first start in force.
        EXPECT_FALSE(client.start([](crashreporting::Options& options) { options.environment = "again"; }));
        EXPECT_EQ(client.options().environment, "staging");
        for (const auto* category : {"kept", "dropped", "throws"})
            client.addBreadcrumb(
                {.level = crashreporting::Level::fatal, .category = category, .message = category});
        // setTag takes the value first and the key second: the second call sets the tag
        // "only-scope" to "scope", as the record checked below shows.
        client.configureScope([](crashreporting::Scope& scope) {
            scope.setTag("scope", "shared");
            scope.setTag("scope", "only-scope");
            scope.setUser(crashreporting::User{"scope-user", {}});
        });

        // The tag "shared" is set both in the scope and in the event, so the record tells which
        // one wins: the event's value stays, and the scope adds only what the event lacks.
        const auto id =
            client.capture(crashreporting::Event{.message = "own", .tags = {{"shared", "event"}}});
        client.capture(crashreporting::Event{
            .message = "named", .releaseName = "r@3", .user = crashreporting::User{"event-user", {}}});
        // An exception without an event around it becomes an event of level error, with its type
        // and its what() text as the one exception entry.
        client.capture(std::make_exception_ptr(std::runtime_error("boom")));
        const auto records = spooled(directory);
        ASSERT_EQ(records.size(), 3u);
        ASSERT_TRUE(id);
        EXPECT_TRUE(isLowercaseHex(*id, 32)) << *id;
        EXPECT_EQ(text(records[0], "event_id"), *id);
        EXPECT_EQ(text(records[0], "release"), "r@2");
        EXPECT_EQ(text(records[0], "environment"), "staging");
        EXPECT_EQ(*records[0].asObject().find("tags"),
                  Value(Object{{"only-scope", "scope"}, {"shared", "event"}}));
        EXPECT_EQ(*records[0].asObject().find("user"), Value(Object{{"id", "scope-user"}}));
        const auto& trail = records[0].asObject().find("breadcrumbs")->asArray();
        ASSERT_EQ(trail.size(), 1u);
        EXPECT_EQ(text(trail[0], "message"), "kept (seen)");
        EXPECT_EQ(text(trail[0], "level"), "fatal");
        // Fields that were not set are left out of the record instead of being written as null or
        // empty.
        EXPECT_FALSE(trail[0].asObject().contains("type") || trail[0].asObject().contains("data"));
        EXPECT_EQ(text(records[1], "release"), "r@3");
        EXPECT_EQ(*records[1].asObject().find("user"), Value(Object{{"id", "event-user"}}));
        EXPECT_EQ(text(records[2], "level"), "error");
        // The type is the name typeid gives, whose spelling depends on the compiler, so the
        // expected text comes from the same call. The crash test above expects the readable
        // "std::runtime_error" for an exception nobody caught.
        EXPECT_EQ(*records[2].asObject().find("exception"),
                  Value(platform::coding::Array{
                      Value(Object{{"type", typeid(std::runtime_error).name()}, {"value", "boom"}})}));
    }
    ::unsetenv("FERNE_SPOOL_DIR");
}

// First follows one transaction with its children into the spool, then counts how many are sampled
// at different rates. Both parts write to the same spool file, so the single record of the first
// part stays the expected count to the end.
TEST(CrashCaptureTest, SampledTransactionsAreSpooledOnceWithTheirFinishedChildren) {
    testsupport::TemporaryDirectory directory;
    ::setenv("FERNE_SPOOL_DIR", directory.path().c_str(), 1);
    auto& client = crashreporting::CrashReportingClient::shared();
    {
        NextStart start(directory / "traces",
                        [](crashreporting::Options& options) { options.tracesSampleRate = 1; });
        const auto transaction = client.startTransaction("load", "app.load");
        EXPECT_EQ(client.boundTransaction(), transaction);
        const auto child = transaction->startChild("db.query");
        // The value comes first and the key second, so the span's data below reads {"k": "v"}.
        child->setData("v", "k");
        // This child is never finished, so the record must not list it: of the two children only
        // "db.query" appears. The other child has to finish before the transaction does, because
        // the record is made at that moment.
        transaction->startChild("never.finished");
        child->finish("ok");
        transaction->finish("internal_error");
        transaction->finish("ok"); // finished before: nothing happens
        const auto records = spooled(directory);
        ASSERT_EQ(records.size(), 1u);
        const auto& record = records[0];
        EXPECT_EQ(text(record, "type"), "transaction");
        EXPECT_EQ(text(record, "transaction"), "load");
        EXPECT_EQ(text(record, "op"), "app.load");
        EXPECT_EQ(text(record, "status"), "internal_error");
        EXPECT_EQ(text(record, "trace_id"), transaction->traceId());
        EXPECT_EQ(text(record, "span_id"), transaction->spanId());
        EXPECT_FALSE(record.asObject().contains("parent_span_id"));
        const auto& spans = record.asObject().find("spans")->asArray();
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(text(spans[0], "op"), "db.query");
        EXPECT_EQ(text(spans[0], "status"), "ok");
        EXPECT_EQ(text(spans[0], "trace_id"), transaction->traceId());
        EXPECT_EQ(text(spans[0], "span_id"), child->spanId());
        EXPECT_EQ(text(spans[0], "parent_span_id"), transaction->spanId());
        EXPECT_EQ(*spans[0].asObject().find("data"), Value(Object{{"k", "v"}}));
        EXPECT_TRUE(isLowercaseHex(transaction->traceId(), 32) && isLowercaseHex(transaction->spanId(), 16) &&
                    isLowercaseHex(child->spanId(), 16));

        // A caller may hold a transaction longer than the client runs. Finishing it after the
        // reset must do no harm and write nothing, so the count stays at 1.
        const auto late = client.startTransaction("late", "app.load");
        client.resetForTesting();
        late->finish("ok"); // after the client's end
        EXPECT_EQ(spooled(directory).size(), 1u);
    }
    // The share sampled follows the rate; what is not sampled is never spooled.
    const struct {
        // No rate and rate 0 both sample nothing, and rate 1 samples all 2000. At 0.25 about 500
        // are expected with a standard deviation near 19, so limits 200 away on both sides make a
        // failure by chance practically impossible.
        std::optional<double> rate;
        int least, most;
    } rates[] = {{std::nullopt, 0, 0}, {0, 0, 0}, {0.25, 300, 700}, {1, 2000, 2000}};
    for (const auto& r : rates) {
        NextStart start(directory / "sampling",
                        [&](crashreporting::Options& options) { options.tracesSampleRate = r.rate; });
        int sampled = 0;
        // These transactions are only asked whether they are sampled and never finished, so the
        // loop itself adds nothing to the spool.
        for (int i = 0; i < 2000; ++i)
            sampled += client.startTransaction("t", "op")->isSampled() ? 1 : 0;
        EXPECT_TRUE(sampled >= r.least && sampled <= r.most) << r.rate.value_or(-1) << ": " << sampled;
        if (r.most == 0) {
            client.startTransaction("t", "op")->finish("ok");
            // The one record is still that of "load" from the first part: finishing a transaction
            // that was not sampled adds none.
            EXPECT_EQ(spooled(directory).size(), 1u);
        }
    }
    ::unsetenv("FERNE_SPOOL_DIR");
}

// Marks the exact limit: a path of 4095 characters is accepted, one of 4096 is refused as a whole
// instead of being cut, as a cut path would name a different file.
TEST(CrashCaptureTest, AMarkerPathLongerThanTheHandlersHoldIsRefused) {
    for (const auto& [length, installed] : {std::pair{4095, true}, std::pair{4096, false}}) {
        EXPECT_EQ(crashreporting::installCrashHandlers(std::string(length, 'p'), false), installed) << length;
        // Signal handlers belong to the whole process, so they are taken down in each round;
        // otherwise they would stay in force for the tests that follow.
        crashreporting::removeCrashHandlers();
    }
}

TEST(CrashCaptureTest, BreadcrumbsFromSeveralThreadsAreKeptWhole) {
    testsupport::TemporaryDirectory directory;
    ::setenv("FERNE_SPOOL_DIR", directory.path().c_str(), 1);
    {
        NextStart start(directory / "threads");
        auto& client = crashreporting::CrashReportingClient::shared();
        std::vector<std::thread> threads;
        // Four threads add 50 breadcrumbs each, 200 in all, so the ring is overwritten while
        // others write to it. Each thread uses a letter of its own and lengths from 100 to 149,
        // which makes a mixture of two breadcrumbs or a leftover visible.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&client, t] {
                for (int i = 0; i < 50; ++i)
                    client.addBreadcrumb({.category = "thread " + std::to_string(t),
                                          .message = std::string(100 + i, static_cast<char>('a' + t))});
            });
        for (auto& thread : threads)
            thread.join();
        const auto crumbs = client.breadcrumbs();
        ASSERT_EQ(crumbs.size(), 100u);
        for (const auto& crumb : crumbs) {
            const auto message = text(crumb, "message");
            // The last digit of the category gives the thread, which works as long as there are at
            // most ten. For "thread 2" the message must be all "c"; any other letter means that
            // the fields of two threads were mixed.
            const auto thread = text(crumb, "category").back() - '0';
            EXPECT_EQ(message, std::string(message.size(), static_cast<char>('a' + thread)));
        }
    }
    ::unsetenv("FERNE_SPOOL_DIR");
}

TEST(CrashCaptureTest, AnOrderlyEndLeavesNoCrashAndAFirstRunNoStatus) {
    testsupport::TemporaryDirectory directory;
    ::setenv("FERNE_SPOOL_DIR", directory.path().c_str(), 1);
    {
        NextStart first(directory / "fresh");
        // at() throws when the callback never came, which fails the test, where an index into the
        // empty vector would be undefined. The scope then ends this start before the child uses
        // the same cache.
        EXPECT_EQ(first.calls.at(0).first, crashreporting::LastRunStatus::unknown);
    }
    ASSERT_EQ(testsupport::runTool({CRASHING_CHILD, (directory / "fresh").string(), "exit"}, "", {}).status,
              0);
    NextStart next(directory / "fresh");
    // There has been a run in this cache by now and it ended in order, so the status is known and
    // no event comes with it.
    EXPECT_EQ(next.calls.at(0).first, crashreporting::LastRunStatus::didNotCrash);
    EXPECT_FALSE(next.calls.at(0).second);
    ::unsetenv("FERNE_SPOOL_DIR");
}

} // namespace
} // namespace diagnostics::tests
