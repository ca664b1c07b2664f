/*
 * Drives a Log through log at a given level, once-per-call-site logging, assertions and signpost
 * intervals, and checks what came of each call. The tests that inspect entries first call
 * Log::setUp with the fixture's recorder, so a record can be read back as soon as the call
 * returns. The signpost tests skip that step because they look at results and exceptions instead.
 * Several tests count evaluations inside their closures, which shows whether a lazily supplied
 * message or attribute was asked for at all.
 */
#include "LogTestSupport.h"
#include "VTRLogging/SignpostIntervals.h"

#include "Platform/Foundation/Error.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>

namespace vtr::testhooks {
namespace {

using Kind = RecordedEntry::Kind;

TEST_F(LoggingTest, LogAtDebugNeverEvaluatesItsMessageAndOtherLevelsMatchTheEntryPoints) {
    Log::setUp({recorder}, {}, {});
    Log log("levels", "[L] ");
    int evaluations = 0;
    // Counts and answers in one closure, so the counter shows whether the log asked for the text.
    auto message = [&] {
        ++evaluations;
        return std::string("lazy");
    };
    log.log(LogLevel::debug, message);
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(recorder->entries().empty());

    // Passes the prefix and attributes as closures, while the info call below passes plain values.
    // Both forms have to give the same record, which is why the loop checks the two entries
    // against one set of expectations.
    log.log(LogLevel::info, message,
            {.attributeKeyPrefix = [] { return std::optional<std::string>("p"); },
             .attributes =
                 [] {
                     return std::optional(Attributes{{"k", 1}});
                 }});
    log.info("lazy", {.attributeKeyPrefix = "p", .attributes = Attributes{{"k", 1}}});
    auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.kind, Kind::record);
        EXPECT_EQ(entry.level, LogLevel::info);
        EXPECT_EQ(entry.text, "[L] lazy");
        EXPECT_EQ(entry.attributes, (Attributes{{"p.k", 1}}));
    }
}

TEST_F(LoggingTest, LogOnceWritesOncePerTextAndCallSite) {
    Log::setUp({recorder}, {}, {});
    Log log("once", "[O] ");
    // Copied before anything is logged, so a key the copy knows later must come from state shared
    // with the original rather than from copied contents.
    Log copy = log;
    // These differ in the line alone, 1 against 2, and that is enough to make two call sites.
    const SourceLocation here{"f.cpp", 1, "f()"}, elsewhere{"f.cpp", 2, "f()"};

    log.logOnce(LogLevel::warn, "m", {}, here);
    log.logOnce(LogLevel::warn, "m", {}, here);
    // The level is error here and warn above, yet the call is still suppressed, so the level is no
    // part of the key.
    copy.logOnce(LogLevel::error, "m", {}, here); // the copy shares the set
    log.logOnce(LogLevel::warn, "m", {}, elsewhere);
    log.logOnce(LogLevel::warn, "other", {}, here);
    // At debug nothing is written, but the key is remembered.
    log.logOnce(LogLevel::debug, "quiet", {}, here);
    log.logOnce(LogLevel::error, "quiet", {}, here);

    auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "[O] m");
    EXPECT_EQ(entries[1].sourceLocation, elsewhere);
    EXPECT_EQ(entries[2].text, "[O] other");
}

TEST_F(LoggingTest, LogOnceRemembersAtMostOneHundredKeys) {
    Log::setUp({recorder}, {}, {});
    Log log("once");
    // Has to exceed the limit of 100 keys; with 150 the first pass pushes out 50.
    constexpr int distinct = 150;
    for (int i = 0; i < distinct; ++i)
        log.logOnce(LogLevel::info, std::to_string(i), {}, SourceLocation{"f.cpp", 1, "f()"});
    EXPECT_EQ(recorder->entries().size(), static_cast<std::size_t>(distinct));
    EXPECT_EQ(log.loggedOnceMessageCount(), 100u);

    // At least the 50 evicted keys are written again.
    recorder->clear();
    for (int i = 0; i < distinct; ++i)
        log.logOnce(LogLevel::info, std::to_string(i), {}, SourceLocation{"f.cpp", 1, "f()"});
    // A lower bound, because re-adding an evicted key evicts another. If the oldest goes first,
    // writing 0 again removes 50, and so on, until all 150 are written again.
    EXPECT_GE(recorder->entries().size(), 50u);
    EXPECT_EQ(log.loggedOnceMessageCount(), 100u);
}

TEST_F(LoggingTest, AssertionsReportWithoutStoppingTheProcess) {
    Log::setUp({recorder}, {}, {});
    auto provider = std::make_shared<DefaultLogContextProvider>(
        LogContext{.userIdentityOverride = Log::UserIdentity{.id = "u"},
                   .additionalAttributes = Attributes{{"ctx", true}}});
    Log log("asserts", "[A] ", provider);

    // The crash flag is passed as true on purpose: the statements after this one run just when the
    // process survives the failure.
    log.assertionFailure("failed",
                         {.error = platform::GenericError("Domain", 3, "it broke"),
                          .attributeKeyPrefix = "p",
                          .attributes = Attributes{{"k", 1}}},
                         /*crashesWhenDebuggerNotAttached=*/true, SourceLocation{"a.cpp", 10, "g()"});
    log.debugAssertionFailure("soft", {.attributeKeyPrefix = "p", .attributes = Attributes{{"k", 2}}});
    log.assertThat(false, "condition");

    auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, Kind::assertionFailure);
    EXPECT_EQ(entries[0].text, "[A] failed");
    EXPECT_EQ(entries[0].error, "it broke");
    EXPECT_EQ(entries[0].userIdentity, (Log::UserIdentity{.id = "u"}));
    // The prefix applies to the call's own attributes: k becomes p.k, while the context's ctx
    // keeps its bare key.
    EXPECT_EQ(entries[0].attributes, (Attributes{{"ctx", true}, {"p.k", 1}}));
    EXPECT_EQ(entries[0].sourceLocation, (SourceLocation{"a.cpp", 10, "g()"}));
    // A debug assertion is an ordinary record at level error.
    EXPECT_EQ(entries[1].kind, Kind::record);
    EXPECT_EQ(entries[1].level, LogLevel::error);
    EXPECT_EQ(entries[1].attributes, (Attributes{{"ctx", true}, {"p.k", 2}}));
    EXPECT_EQ(entries[2].kind, Kind::assertionFailure);
    EXPECT_EQ(entries[2].text, "[A] condition");
}

TEST_F(LoggingTest, AHoldingAssertionEvaluatesNothing) {
    Log::setUp({recorder}, {}, {});
    Log log("asserts");
    int evaluations = 0;
    // The comma operator increments the counter before it builds the value, so a call to any of
    // the three closures would show up.
    log.assertThat(true, [&] { return ++evaluations, std::string("m"); },
                   {.attributeKeyPrefix = [&] { return ++evaluations, std::optional<std::string>(); },
                    .attributes = [&] { return ++evaluations, std::optional<Attributes>(); }});
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(recorder->entries().empty());
}

TEST_F(LoggingTest, AssertNotNilReportsOnlyAnEmptyOptional) {
    Log::setUp({recorder}, {}, {});
    Log log("nil", "[N] ");
    int evaluations = 0;
    auto message = [&] { return ++evaluations, std::string("missing"); };

    EXPECT_EQ(assertNotNil(std::optional<int>(4), message, log), 4);
    EXPECT_EQ(evaluations, 0);
    // An empty optional is reported and then handed back as std::nullopt, so the caller carries on
    // with the same value it passed in.
    EXPECT_EQ(assertNotNil(std::optional<int>(), message, log, std::nullopt, Attributes{{"k", 1}}),
              std::nullopt);

    auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, Kind::assertionFailure);
    EXPECT_EQ(entries[0].text, "[N] missing");
    EXPECT_EQ(entries[0].attributes, (Attributes{{"k", 1}}));
}

TEST_F(LoggingTest, SignpostIntervalsRunTheOperationAndNothingElse) {
    Log log("signposts");
    int evaluations = 0;
    auto name = [&] { return ++evaluations, std::string("n"); };
    auto message = [&] { return ++evaluations, std::optional<std::string>("m"); };
    EXPECT_EQ(log.trackSignpostInterval(name, message, [] { return 7; }), 7);
    // The explicit int return type is needed because a body that just throws would otherwise
    // deduce void.
    EXPECT_THROW(log.trackSignpostInterval(name, message, []() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(evaluations, 0);
}

TEST_F(LoggingTest, AsynchronousSignpostIntervalsAwaitTheOperation) {
    namespace asio = boost::asio;
    Log log("signposts");
    OSLogger logger("signposts");
    int evaluations = 0;
    auto message = [&] { return ++evaluations, std::optional<std::string>("m"); };
    auto seven = []() -> asio::awaitable<int> { co_return 7; };
    auto failing = []() -> asio::awaitable<int> {
        throw std::runtime_error("x");
        // Not reached, but its presence makes the lambda a coroutine. Without it the exception
        // would leave the call itself, before there was anything to await.
        co_return 0;
    };

    asio::io_context context;
    // Spawning queues the coroutine on the context, and use_future carries its result or its
    // exception out to get().
    auto viaLog = asio::co_spawn(context, trackSignpostInterval(log, "n", message, seven), asio::use_future);
    auto viaLogger =
        asio::co_spawn(context, trackSignpostInterval(logger, "n", message, seven), asio::use_future);
    auto thrown =
        asio::co_spawn(context, trackSignpostInterval(log, "n", message, failing), asio::use_future);
    // Must come before the get() calls: this thread is the one that runs the coroutines, so
    // waiting on a future first would block for good.
    context.run();
    EXPECT_EQ(viaLog.get(), 7);
    EXPECT_EQ(viaLogger.get(), 7);
    EXPECT_THROW(thrown.get(), std::runtime_error);
    EXPECT_EQ(evaluations, 0);
}

} // namespace
} // namespace vtr::testhooks
