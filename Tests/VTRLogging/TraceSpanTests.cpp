#include "Tests/Support/RunTogether.h"

#include "LogTestSupport.h"
#include "VTRLogging/TraceSpan.h"

#include "Platform/Foundation/Locked.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vtr::testhooks {
namespace {

/// An underlying span that writes what happens to it into a shared journal.
class JournalSpan final : public TraceToken {
public:
    using Journal = std::shared_ptr<platform::Locked<std::vector<std::string>>>;
    JournalSpan(std::string name, Journal journal) : name_(std::move(name)), journal_(std::move(journal)) {}

    std::shared_ptr<TraceToken> startChild(const std::string& operation) override {
        note("start " + operation);
        // The child writes to the same journal under a longer name, such as "a/op", so the order
        // of parent and child calls can be read from one list.
        return std::make_shared<JournalSpan>(name_ + "/" + operation, journal_);
    }
    void setData(const std::optional<std::string>& value, const std::string& key) override {
        // An empty value would show up as "nil", so its absence from a journal proves that
        // TraceSpan did not pass it on.
        note("data " + key + "=" + value.value_or("nil"));
    }
    // The result is written as its number; the expected lines show 0 for completed, 1 for errored
    // and 3 for a span released without an end.
    void end(TraceSpanResult result) override { note("end " + std::to_string(static_cast<int>(result))); }

private:
    void note(const std::string& what) {
        // The lock is needed because one test calls the same span from two threads.
        journal_->withLock([&](auto& lines) { lines.push_back(name_ + ": " + what); });
    }
    std::string name_;
    Journal journal_;
};

class TraceSpanTest : public ::testing::Test {
protected:
    std::vector<std::string> lines() const { return journal->load(); }
    std::vector<std::shared_ptr<TraceToken>> underlying() const {
        // Two spans on one journal make visible that an operation reaches "a" before "b".
        return {std::make_shared<JournalSpan>("a", journal), std::make_shared<JournalSpan>("b", journal)};
    }

    JournalSpan::Journal journal = std::make_shared<platform::Locked<std::vector<std::string>>>();
};

// The block releases the span before the journal is read, so this also shows that a span already
// ended is not ended again as abandoned on release.
TEST_F(TraceSpanTest, EndsEachUnderlyingSpanOnceWithTheFirstResult) {
    {
        auto span = std::make_shared<TraceSpan>();
        span->configure(underlying());
        span->end(TraceSpanResult::errored);
        span->end(TraceSpanResult::completed);
        span->setData("late", "k");
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"a: end 1", "b: end 1"}));
}

TEST_F(TraceSpanTest, ASpanReleasedWithoutEndIsAbandoned) {
    {
        auto span = std::make_shared<TraceSpan>();
        span->configure(underlying());
        // Data without a value is dropped before it reaches an underlying span; the journal has no
        // line for it.
        span->setData(std::nullopt, "ignored");
        span->setData("v", "k");
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"a: data k=v", "b: data k=v", "a: end 3", "b: end 3"}));
}

TEST_F(TraceSpanTest, OperationsBeforeTheUnderlyingSpansAreKnownRunInOrderOnceTheyAre) {
    auto parent = std::make_shared<TraceSpan>();
    auto child = parent->startChild("op");
    child->setData("1", "k");
    child->end(TraceSpanResult::completed);
    // The child has been given data and ended, yet nothing may be written while the parent's
    // underlying spans are unknown.
    EXPECT_TRUE(lines().empty());

    parent->configure(underlying());
    // Each operation finishes on both spans before the next begins. The parent is still held here,
    // so no end of "a" or "b" appears.
    EXPECT_EQ(lines(), (std::vector<std::string>{"a: start op", "b: start op", "a/op: data k=1",
                                                 "b/op: data k=1", "a/op: end 0", "b/op: end 0"}));
}

TEST_F(TraceSpanTest, ASpanOverNoUnderlyingSpansAcceptsEverything) {
    auto span = std::make_shared<TraceSpan>();
    // An empty list is a valid configuration: startChild must still return a child that can be
    // used and ended.
    span->configure({});
    auto child = span->startChild("op");
    child->setData("v", "k");
    child->end(TraceSpanResult::cancelled);
    span->end(TraceSpanResult::completed);
    EXPECT_TRUE(lines().empty());
}

TEST_F(TraceSpanTest, DataSetWhileTheSpanEndsNeverReachesAnEndedUnderlyingSpan) {
    // One thread sets data while another ends the span, round after round: whatever data gets
    // through must reach the underlying span before its end.
    for (int round = 0; round < 2000; ++round) {
        // A new journal for each round hides the fixture's, so lines of earlier rounds cannot be
        // mistaken for this one's.
        auto journal = std::make_shared<platform::Locked<std::vector<std::string>>>();
        auto span = std::make_shared<TraceSpan>();
        span->configure({std::make_shared<JournalSpan>("a", journal)});
        testsupport::runTogether([&] { span->end(TraceSpanResult::completed); },
                                 [&] {
                                     for (int i = 0; i < 20; ++i)
                                         span->setData("v", "k");
                                 });
        auto lines = journal->load();
        auto end = std::find(lines.begin(), lines.end(), "a: end 0");
        // This has to come before the next check, which steps one past the found line. How many of
        // the 20 data lines got through is left open; the end must be the last line.
        ASSERT_NE(end, lines.end());
        ASSERT_EQ(end + 1, lines.end()) << "data after the end in round " << round;
    }
}

/// An emitter type with static requirements, registered through its descriptor.
class CountingEmitter final : public TraceEmitting {
public:
    explicit CountingEmitter(StaticString name) : name_(name) {}
    static bool shouldEnable() { return true; }
    static void setUpTracing(const Attributes&) {}
    StaticString name() const override { return name_; }
    std::shared_ptr<TraceToken> beginTrace(const std::optional<platform::UUID>&, const std::string&,
                                           const TraceOperationName&) override {
        return std::make_shared<NoOpSpanToken>();
    }

private:
    StaticString name_;
};

TEST_F(LoggingTest, HasNoTracersIsFixedWhenTheLogIsMade) {
    Log before("before");
    Log::setUp({}, {traceEmitterType<CountingEmitter>()}, {});
    Log after("after");
    // Asked after set-up on purpose: the log made earlier still answers that it has no tracers,
    // although an emitter is registered by now.
    EXPECT_TRUE(before.hasNoTracers());
    EXPECT_FALSE(after.hasNoTracers());
}

} // namespace
} // namespace vtr::testhooks
