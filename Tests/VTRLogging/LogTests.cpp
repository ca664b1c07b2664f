/*
 * Exercises the path of a record from a Log to its back-ends, before, during and after Log::setUp.
 * What is written before set-up is held within fixed bounds and replayed when set-up runs;
 * afterwards it goes straight to the back-ends. The tests replace the parts around a Log, such as
 * back-end types, context provider and policy, and read the outcome from the recorder's entries
 * and type-level calls. Logging state is process-wide, so the fixture's reset around each test is
 * what keeps the tests independent.
 */
#include "Tests/Support/Patience.h"

#include "LogTestSupport.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vtr::testhooks {
namespace {

using Entry = RecordedEntry;

// Reduces entries to their texts in delivery order, so that a test can compare a whole sequence at
// once.
std::vector<std::string> texts(const std::vector<Entry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.text);
    return result;
}

TEST_F(LoggingTest, RecordsWrittenBeforeSetUpReachEachEnabledBackEndInOrderAsWritten) {
    // Answers false when asked whether to enable, so set-up must neither call its type-level
    // functions nor make an instance of it.
    auto declining = RecordingLogger::make(/*shouldEnable=*/false);
    auto second = RecordingLogger::make();
    auto provider = std::make_shared<MutableContextProvider>(
        LogContext{.userIdentityOverride = Log::UserIdentity{.id = "context-user"},
                   .additionalAttributes = Attributes{{"build", "42"}}});
    Log log("early", "[Early] ", provider);

    // The location is given explicitly so that it can be compared after the replay. The prefix
    // turns status into net.status, next to the context's bare build key.
    log.notice("first", {.attributeKeyPrefix = "net", .attributes = Attributes{{"status", 200}}},
               SourceLocation{"a.cpp", 7, "f()"});
    log.error("second", {.userIdentityOverride = Log::UserIdentity{.email = "a@b.c"}});
    // The context changes after the records were written; they keep what they had.
    provider->set(std::nullopt);
    EXPECT_TRUE(recorder->entries().empty());

    Log::setUp({recorder, declining, second}, {}, Attributes{{"env", "test"}});

    // Each enabled back-end gets the complete replay, not a share of it.
    for (const auto& backEnd : {recorder, second}) {
        auto entries = backEnd->entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].logName, "early");
        EXPECT_EQ(entries[0].level, LogLevel::notice);
        EXPECT_EQ(entries[0].text, "[Early] first");
        EXPECT_EQ(entries[0].userIdentity, (Log::UserIdentity{.id = "context-user"}));
        EXPECT_EQ(entries[0].attributes, (Attributes{{"build", "42"}, {"net.status", 200}}));
        EXPECT_EQ(entries[0].sourceLocation, (SourceLocation{"a.cpp", 7, "f()"}));
        EXPECT_EQ(entries[1].level, LogLevel::error);
        EXPECT_EQ(entries[1].text, "[Early] second");
        // The call's identity replaces the context's as a whole: the id "context-user" is not
        // combined with the email.
        EXPECT_EQ(entries[1].userIdentity, (Log::UserIdentity{.email = "a@b.c"}));
        ASSERT_EQ(backEnd->typeCalls().size(), 1u);
        EXPECT_EQ(backEnd->typeCalls()[0].requirement, "setUpLogging");
        EXPECT_EQ(backEnd->typeCalls()[0].attributes, (Attributes{{"env", "test"}}));
    }
    EXPECT_EQ(declining->instanceCount(), 0u);
    EXPECT_TRUE(declining->typeCalls().empty());

    // After set-up a record is delivered before the entry point returns.
    log.info("third");
    // Gives the line of the log.info call, which passes no location and so records its own. The
    // two statements must stay on adjacent lines.
    const std::uint64_t thirdLine = __LINE__ - 1;
    EXPECT_EQ(texts(recorder->entries()),
              (std::vector<std::string>{"[Early] first", "[Early] second", "[Early] third"}));
    EXPECT_EQ(recorder->entries()[2].sourceLocation.line, thirdLine);
}

TEST_F(LoggingTest, DisabledLogAndDisabledContextDeliverNothing) {
    Log disabled("off", std::nullopt, nullptr, /*isDisabled=*/true);
    EXPECT_TRUE(disabled.hasNoTracers());
    disabled.error("before");

    auto provider = std::make_shared<MutableContextProvider>(LogContext{.isDisabled = true});
    Log silenced("silenced", std::nullopt, provider);
    // Written before set-up while the context says disabled. Had it been held, the replay would
    // deliver it and the check for empty entries below would fail.
    silenced.error("while disabled");

    Log::setUp({recorder}, {}, {});
    disabled.error("after");
    disabled.log(LogLevel::critical, "after");
    disabled.logOnce(LogLevel::error, "once");
    disabled.assertionFailure("assert");
    // The provider is asked again for each record, so this log is silent for now, although it has
    // a back-end and can start writing later.
    silenced.critical("still disabled");
    silenced.assertionFailure("still disabled");
    EXPECT_TRUE(recorder->entries().empty());
    EXPECT_EQ(recorder->instanceCount(), 1u); // only the enabled log has a back-end

    provider->set(LogContext{.isDisabled = false});
    silenced.notice("enabled again");
    // Having no context counts as enabled, just like a context whose isDisabled is false.
    provider->set(std::nullopt);
    silenced.notice("no context");
    EXPECT_EQ(texts(recorder->entries()), (std::vector<std::string>{"enabled again", "no context"}));
}

TEST_F(LoggingTest, APolicyThatRefusesDropsRecordsAndEvaluationReports) {
    struct Refusing final : LoggerPolicy {
        bool shouldLog() const override { return false; }
    };
    // Installed before the log is used, so each record and evaluation report below meets the
    // refusal.
    setLoggerPolicyForTesting(std::make_unique<Refusing>());
    Log::setUp({recorder}, {}, {});
    Log log("refused");
    log.critical("dropped");
    Log::setFeatureFlagEvaluated({.flagName = "f", .flagValue = true, .serviceID = "svc"});
    Log::setExperimentLayerValueEvaluated({.layerName = "layer", .key = "key", .value = 3});
    Log::setUserInfo(std::nullopt, {}); // the user is set whatever the policy says
    EXPECT_TRUE(recorder->entries().empty());
    // The two calls are setUpLogging and setUser. The flag and experiment reports left no trace.
    ASSERT_EQ(recorder->typeCalls().size(), 2u);
    EXPECT_EQ(recorder->typeCalls()[1].requirement, "setUser");
}

// One row of the merge table. The context and options are the inputs; identity, userAttributes and
// attributes are what the entry must hold, where std::nullopt means absent rather than empty.
struct MergeCase {
    const char* name;
    std::optional<LogContext> context;
    Log::Options options;
    std::optional<Log::UserIdentity> identity;
    std::optional<Attributes> userAttributes;
    std::optional<Attributes> attributes;
};

TEST_F(LoggingTest, IdentityAndAttributesMergeWithTheContext) {
    const Log::UserIdentity contextUser{.id = "ctx"}, callUser{.id = "call", .accountID = "acc"};
    // Keys are merged one by one: with a=1 and b=2 from the context and b=3 from the call, the
    // result is a=1 and b=3. Identities are chosen whole instead. Call attributes get their prefix
    // before the merge, so the call's x becomes ui.x and does not collide with the context's x.
    const std::vector<MergeCase> cases = {
        {"nothing anywhere", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt},
        {"context identity when the call has none",
         LogContext{.userIdentityOverride = contextUser},
         {},
         contextUser,
         std::nullopt,
         std::nullopt},
        {"call identity wins",
         LogContext{.userIdentityOverride = contextUser},
         {.userIdentityOverride = callUser},
         callUser,
         std::nullopt,
         std::nullopt},
        {"user attributes merged, call wins",
         LogContext{.additionalUserAttributes = Attributes{{"a", 1}, {"b", 2}}},
         {.additionalUserAttributes = Attributes{{"b", 3}}},
         std::nullopt,
         Attributes{{"a", 1}, {"b", 3}},
         std::nullopt},
        {"only call user attributes",
         std::nullopt,
         {.additionalUserAttributes = Attributes{{"b", 3}}},
         std::nullopt,
         Attributes{{"b", 3}},
         std::nullopt},
        {"only context user attributes",
         LogContext{.additionalUserAttributes = Attributes{{"a", 1}}},
         {},
         std::nullopt,
         Attributes{{"a", 1}},
         std::nullopt},
        {"namespaced call attributes merged into the context's, which stay bare",
         LogContext{.additionalAttributes = Attributes{{"x", 0}}},
         {.attributeKeyPrefix = "ui", .attributes = Attributes{{"x", 1}, {"ui.y", 2}}},
         std::nullopt,
         std::nullopt,
         Attributes{{"x", 0}, {"ui.x", 1}, {"ui.y", 2}}},
        {"call attribute wins over the context's",
         LogContext{.additionalAttributes = Attributes{{"k", "ctx"}}},
         {.attributes = Attributes{{"k", "call"}}},
         std::nullopt,
         std::nullopt,
         Attributes{{"k", "call"}}},
        {"only context attributes",
         LogContext{.additionalAttributes = Attributes{{"x", 0}}},
         {.attributeKeyPrefix = "ui"},
         std::nullopt,
         std::nullopt,
         Attributes{{"x", 0}}},
    };
    Log::setUp({recorder}, {}, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->clear();
        // A new Log for each row, because the provider is handed over at construction. Set-up
        // above is needed just once.
        Log log("merge", std::nullopt, std::make_shared<DefaultLogContextProvider>(c.context));
        log.warn("m", c.options);
        // Stops the test here when the count is wrong, since the next line reads element 0.
        ASSERT_EQ(recorder->entries().size(), 1u);
        auto entry = recorder->entries()[0];
        EXPECT_EQ(entry.userIdentity, c.identity);
        EXPECT_EQ(entry.userAttributes, c.userAttributes);
        EXPECT_EQ(entry.attributes, c.attributes);
    }
}

TEST(AttributeNamespacing, PrefixesEveryKeyThatDoesNotAlreadyCarryIt) {
    struct Case {
        std::optional<Attributes> attributes;
        std::optional<std::string> prefix;
        std::optional<Attributes> expected;
    };
    // A dot is added unless the prefix already ends in one, so "net" and "ui." both give a single
    // dot. An empty prefix still adds it and turns x into .x, whereas std::nullopt leaves the keys
    // alone. Empty attributes stay empty and absent ones stay absent.
    const std::vector<Case> cases = {
        {Attributes{{"status", 1}, {"net.retry", 2}}, "net", Attributes{{"net.status", 1}, {"net.retry", 2}}},
        {Attributes{{"x", 1}, {"ui.y", 2}}, "ui.", Attributes{{"ui.x", 1}, {"ui.y", 2}}},
        {Attributes{{"x", 1}}, "", Attributes{{".x", 1}}},
        {Attributes{{"x", 1}}, std::nullopt, Attributes{{"x", 1}}},
        {Attributes{}, "net", Attributes{}},
        {std::nullopt, "net", std::nullopt},
        // "netstatus" does not start with "net." and so is prefixed.
        {Attributes{{"netstatus", 1}}, "net", Attributes{{"net.netstatus", 1}}},
        // Both forms of one key: the value given under the prefixed key is kept.
        {Attributes{{"x", 1}, {"ui.x", 2}}, "ui", Attributes{{"ui.x", 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namespaced(c.attributes, c.prefix), c.expected);
}

TEST_F(LoggingTest, MessagePrefixIsJoinedWithoutSeparator) {
    Log::setUp({recorder}, {}, {});
    Log("p", "[Tag] ").info("hello");
    Log("p", "[Tag]").info("hello");
    Log("p").info("hello");
    EXPECT_EQ(texts(recorder->entries()), (std::vector<std::string>{"[Tag] hello", "[Tag]hello", "hello"}));
}

TEST_F(LoggingTest, EachLogHasItsOwnBackEndsAndCopiesShareThem) {
    Log::setUp({recorder}, {}, {});
    Log a("same");
    Log b("same");
    Log copy = a;
    // Three Log objects but two instances: a and b each get their own in spite of the equal name,
    // and the copy makes none.
    EXPECT_EQ(recorder->instanceCount(), 2u);
    copy.info("through the copy");
    EXPECT_EQ(recorder->entries().size(), 1u);
}

TEST_F(LoggingTest, ASecondSetUpSetsTypesUpAgainButKeepsTheFirstRegistries) {
    auto later = RecordingLogger::make();
    Log::setUp({recorder}, {}, {});
    // Passes recorder again together with a new type, to tell repeated type-level set-up apart
    // from a change of the back-ends that logs use.
    Log::setUp({recorder, later}, {}, {});
    Log log("after both");
    log.info("x");

    EXPECT_EQ(recorder->typeCalls().size(), 2u); // set up twice
    EXPECT_EQ(later->typeCalls().size(), 1u);
    // The new type was set up but gets no instance, even though the log was created after both
    // calls.
    EXPECT_EQ(later->instanceCount(), 0u);
    EXPECT_EQ(recorder->entries().size(), 1u);
    EXPECT_TRUE(later->entries().empty());
}

TEST_F(LoggingTest, ProcessWideReportsWaitForSetUpInTheirPlace) {
    Log::setUserInfo(std::nullopt, Attributes{{"device_id", "D1"}});
    Log::setFeatureFlagEvaluated({.flagName = "gate", .flagValue = true, .serviceID = "svc"});
    Log::setExperimentLayerValueEvaluated({.layerName = "layer", .key = "key", .value = 3});
    // Nothing may reach the type before set-up, because setUpLogging has to be the first call it
    // sees.
    EXPECT_TRUE(recorder->typeCalls().empty());

    Log::setUp({recorder}, {}, {});
    Log::setFeatureFlagEvaluated({.flagName = "late", .flagValue = false, .serviceID = "svc"});

    auto calls = recorder->typeCalls();
    // One setUpLogging call, then the three held reports in the order they were made, then the
    // late flag, which is passed on directly.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].requirement, "setUpLogging");
    EXPECT_EQ(calls[1].requirement, "setUser");
    EXPECT_EQ(calls[1].attributes, (Attributes{{"device_id", "D1"}}));
    EXPECT_EQ(calls[2].detail, "gate: true (svc)");
    EXPECT_EQ(calls[3].detail, "layer.key: 3");
    EXPECT_EQ(calls[4].detail, "late: false (svc)");
}

/// A back-end type that throws from every requirement it is asked for, or only from `make`.
class ThrowingLoggerType final : public LoggerType {
public:
    explicit ThrowingLoggerType(bool failsToMake) : failsToMake_(failsToMake) {}

    std::shared_ptr<LoggerProtocol> make(StaticString name) const override {
        // Separates two failures: a type that cannot produce an instance at all, and one whose
        // instance exists but throws whenever it is written to.
        if (failsToMake_)
            throw std::runtime_error("make");
        return std::make_shared<Instance>(name);
    }
    // Has to be true: a type that declines is left out at set-up, and its throwing members would
    // not be reached.
    bool shouldEnable() const override { return true; }
    void setUpLogging(const Attributes&) const override { throw std::runtime_error("setUpLogging"); }
    void setUser(const std::optional<LogUserIdentity>&, const Attributes&) const override {
        throw std::runtime_error("setUser");
    }
    void updateGlobalAttributes(const Attributes&) const override {}
    void setFeatureFlagEvaluated(const FeatureFlagEvaluation&) const override {
        throw std::runtime_error("setFeatureFlagEvaluated");
    }
    void setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation&) const override {
        throw std::runtime_error("setExperimentLayerValueEvaluated");
    }

private:
    class Instance final : public LoggerProtocol {
    public:
        explicit Instance(StaticString name) : name_(name) {}
        StaticString name() const override { return name_; }
        void log(const LogRecord&) override { throw std::runtime_error("log"); }
        // A handler for std::exception does not catch an int, so the code around a back-end call
        // must be ready for anything thrown.
        void reportAssertionFailure(const LogRecord&) override {
            throw 42; // not even an exception type
        }

    private:
        StaticString name_;
    };

    bool failsToMake_;
};

TEST_F(LoggingTest, ABackEndThatThrowsAffectsNeitherTheCallerNorAnyOtherBackEnd) {
    auto failsToMake = std::make_shared<ThrowingLoggerType>(/*failsToMake=*/true);
    auto failsEverywhere = std::make_shared<ThrowingLoggerType>(/*failsToMake=*/false);
    // Both logs exist before set-up, and their records are interleaved with a user and a flag
    // report. The replay therefore has to get past failures of several kinds to reach "held 2".
    Log first("first");
    Log second("second");
    first.info("held 1");
    Log::setUserInfo(std::nullopt, Attributes{{"device_id", "D1"}});
    Log::setFeatureFlagEvaluated({.flagName = "gate", .flagValue = true, .serviceID = "svc"});
    second.info("held 2");

    // The replay goes on past every failure, action by action and back-end by back-end.
    EXPECT_NO_THROW(Log::setUp({failsToMake, failsEverywhere, recorder}, {}, {}));
    EXPECT_EQ(texts(recorder->entries()), (std::vector<std::string>{"held 1", "held 2"}));
    std::vector<std::string> requirements;
    for (const auto& call : recorder->typeCalls())
        requirements.push_back(call.requirement);
    EXPECT_EQ(requirements, (std::vector<std::string>{"setUpLogging", "setUser", "setFeatureFlagEvaluated"}));

    // Also empties the type calls, so the count of two at the end covers the experiment report and
    // the user set after it.
    recorder->clear();
    Log later("later");
    EXPECT_NO_THROW(first.error("after"));
    EXPECT_NO_THROW(later.assertionFailure("assert"));
    EXPECT_NO_THROW(Log::setExperimentLayerValueEvaluated({.layerName = "layer", .key = "k", .value = 1}));
    EXPECT_NO_THROW(Log::setUserInfo(std::nullopt, {}));
    EXPECT_EQ(texts(recorder->entries()), (std::vector<std::string>{"after", "assert"}));
    EXPECT_EQ(recorder->typeCalls().size(), 2u);
}

TEST_F(LoggingTest, ThePolicyIsAskedOutsideItsLock) {
    // While one thread's policy answer is pending, another thread asks the same policy. The second
    // asker outlives the answer, so a policy asked under its lock fails the test without hanging it.
    struct WaitingForASecondAsker final : LoggerPolicy {
        // Keeps a copy of the log, which shares its back-ends, so that the second record lands in
        // the same recorder.
        explicit WaitingForASecondAsker(Log log) : log(std::move(log)) {}
        bool shouldLog() const override {
            // The exchange lets exactly one caller through. Later askers, including the task
            // started below, get false from it and answer at once, which ends the recursion.
            if (!first.exchange(false))
                return true;
            second = std::async(std::launch::async, [this] { log.info("second"); });
            // The wait is bounded: if the policy were asked under a lock, the task could not
            // finish before this answer, and the timeout turns that into a failed expectation
            // instead of a deadlock.
            answeredInTime = second.wait_for(testsupport::kPatience) == std::future_status::ready;
            return true;
        }
        Log log;
        mutable std::atomic<bool> first{true};
        mutable std::atomic<bool> answeredInTime{false};
        // Kept as a member because the destructor of a future from std::async waits for its task.
        // A local one would block inside shouldLog and defeat the bounded wait.
        mutable std::future<void> second;
    };
    Log::setUp({recorder}, {}, {});
    Log log("policy");
    auto policy = std::make_unique<WaitingForASecondAsker>(log);
    // Taken before ownership moves to the logging code. The pointer is usable as long as no other
    // policy is installed, which holds until the end of the test.
    auto* asked = policy.get();
    setLoggerPolicyForTesting(std::move(policy));
    log.info("first");
    // Lets the task finish before the recorder is read, even when it missed its time limit.
    asked->second.wait();
    EXPECT_TRUE(asked->answeredInTime.load());
    // The second record overtakes the first, which is still waiting for its policy answer when the
    // second is delivered.
    EXPECT_EQ(texts(recorder->entries()), (std::vector<std::string>{"second", "first"}));
}

TEST_F(LoggingTest, HeldRecordsAreBoundedDroppingTheOldest) {
    Log log("chatty");
    // Five more than a log may hold, so exactly five have to be dropped.
    const auto total = Log::maximumHeldRecordsPerLog + 5;
    for (std::size_t i = 0; i < total; ++i)
        log.info(std::to_string(i));
    EXPECT_EQ(Log::droppedHeldRecordCount(), 5u);

    Log::setUp({recorder}, {}, {});
    auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), Log::maximumHeldRecordsPerLog);
    // Texts 0 to 4 were dropped, so the replay starts at 5 and still ends with the newest.
    EXPECT_EQ(entries.front().text, "5");
    EXPECT_EQ(entries.back().text, std::to_string(total - 1));
}

TEST_F(LoggingTest, HeldReportsAreBoundedButEveryLogStillGetsItsBackEnds) {
    // Created ahead of the flood of reports. If making its back-ends were held like a report, it
    // would be the oldest item and the first to be dropped.
    Log early("early");
    for (std::size_t i = 0; i < Log::maximumHeldReports + 3; ++i)
        Log::setFeatureFlagEvaluated(
            {.flagName = "f" + std::to_string(i), .flagValue = true, .serviceID = "svc"});
    EXPECT_EQ(Log::droppedHeldRecordCount(), 3u);

    Log::setUp({recorder}, {}, {});
    // The extra 1 is setUpLogging. Flags f0, f1 and f2 were dropped, so f3 follows it directly.
    EXPECT_EQ(recorder->typeCalls().size(), 1 + Log::maximumHeldReports);
    EXPECT_EQ(recorder->typeCalls()[1].detail, "f3: true (svc)");
    early.info("has back-ends");
    EXPECT_EQ(recorder->entries().size(), 1u);
}

TEST_F(LoggingTest, TheBoundDropsHeldReportsButNeverTheProcessWideUser) {
    // Set before all the flags, so plain oldest-first dropping would remove it.
    Log::setUserInfo(std::nullopt, Attributes{{"device_id", "D1"}});
    for (std::size_t i = 0; i < Log::maximumHeldReports + 3; ++i)
        Log::setFeatureFlagEvaluated(
            {.flagName = "f" + std::to_string(i), .flagValue = true, .serviceID = "svc"});
    EXPECT_EQ(Log::droppedHeldRecordCount(), 3u);

    Log::setUp({recorder}, {}, {});
    auto calls = recorder->typeCalls();
    // The 2 stands for setUpLogging and setUser. The user takes no place from the flags, as the
    // full maximum of them is still delivered.
    ASSERT_EQ(calls.size(), 2 + Log::maximumHeldReports);
    EXPECT_EQ(calls[1].requirement, "setUser");
    EXPECT_EQ(calls[1].attributes, (Attributes{{"device_id", "D1"}}));
    EXPECT_EQ(calls[2].detail, "f3: true (svc)");
}

TEST_F(LoggingTest, RecordsWrittenDuringSetUpOnOtherThreadsAreDeliveredExactlyOnce) {
    Log log("threads");
    constexpr int writers = 4, perWriter = 200;
    // Holds the writers back until all of them have been started, so that their writes can overlap
    // with set-up.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // The writer number is captured by value because the loop variable changes. The rest is
    // captured by reference, which works because the threads are joined before these locals go
    // away.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            while (!go.load())
                std::this_thread::yield();
            // Writer and index together make each text unique, for example "2:17", so a record
            // delivered twice shows up as an equal pair.
            for (int i = 0; i < perWriter; ++i)
                log.info(std::to_string(w) + ":" + std::to_string(i));
        });
    go.store(true);
    Log::setUp({recorder}, {}, {});
    for (auto& thread : threads)
        thread.join();

    auto all = texts(recorder->entries());
    // Delivery order across threads is not fixed, and adjacent_find sees just neighbouring
    // duplicates, so the texts are sorted first. The size check finds lost records and the search
    // finds repeated ones.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(writers * perWriter));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

} // namespace
} // namespace vtr::testhooks
