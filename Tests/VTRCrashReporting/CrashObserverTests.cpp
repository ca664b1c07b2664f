/*
 * Feeds the same three launches, one without a crash, one with full details and one with bare
 * details, to a signalling observer and a logging observer. The signal values are there as soon as
 * the calls return, while the log entries appear only once the main queue is run, so the test
 * checks the recorder both before and after driving that queue.
 */
#include "VTRCrashReporting/CrashObservers.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/MainQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace vtr {
namespace {

TEST(CrashObserverTest, EachCrashIsSignalledAndWrittenOnTheMainQueueInOrder) {
    // Logging is set up once per program: the "crash-report" log, made once per process, keeps the
    // back-ends of its first use.
    const auto& recorder = testhooks::programRecorder();
    // The recorder is shared across the program, so entries left by another test would upset the
    // exact counts below.
    recorder->clear();

    CrashSignalObserver signal;
    std::vector<bool> signalled;
    auto subscription = signal.crashed.sink([&](bool crashed) { signalled.push_back(crashed); });
    LogCrashObserver writer;

    const Crash full{platform::Date::fromTimeIntervalSince1970(1'700'000'000), "EXC_BAD_ACCESS", "SIGSEGV",
                     "1.2.3"};
    const Crash bare{platform::Date::fromTimeIntervalSince1970(1'700'000'100), std::nullopt, std::nullopt,
                     "1.2.3"};
    // The empty optional signals false and logs nothing, so three calls give three signals but two
    // entries.
    for (const auto& crash : {std::optional<Crash>(), std::optional(full), std::optional(bare)}) {
        signal.handleLastCrash(crash);
        writer.handleLastCrash(crash);
    }
    EXPECT_EQ(signalled, (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(recorder->entries().empty()); // written later, on the main queue

    platform::MainQueue::shared().runUntil([&] { return recorder->entries().size() == 2; });
    auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.logName, "crash-report");
        EXPECT_EQ(entry.level, LogLevel::critical);
        EXPECT_EQ(entry.text, "App crashed");
        EXPECT_EQ(entry.sourceLocation,
                  (SourceLocation{"VTRCrashReporting/LogCrashObserver", 18, "handleLastCrash(_:)"}));
    }
    EXPECT_EQ(entries[0].attributes, (Attributes{{"type", std::optional<std::string>("EXC_BAD_ACCESS")},
                                                 {"value", std::optional<std::string>("SIGSEGV")},
                                                 {"date", full.date}}));
    const auto& bareAttributes = *entries[1].attributes;
    // Missing details keep their keys with an absent value instead of being dropped, so the count
    // stays at three.
    ASSERT_EQ(bareAttributes.size(), 3u);
    EXPECT_TRUE(bareAttributes.at("type").isAbsent());
    EXPECT_TRUE(bareAttributes.at("value").isAbsent());
}

} // namespace
} // namespace vtr
