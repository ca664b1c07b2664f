/*
 * Covers how the bundle identifier picks the support folder, how defaults suites are named, and
 * how file operations behave when awaited. The naming tests call plain functions and compare
 * strings. The file test runs a single coroutine through create, write, read, look up and remove,
 * with the main queue driven by the test itself, and stores what it saw in locals that are checked
 * afterwards.
 */
#include "Tests/Support/TemporaryDirectory.h"

#include "FoundationToolbelt/AsyncFileOperations.h"
#include "FoundationToolbelt/ConvoraDefaults.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/Error.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace vtr;

TEST(ConvoraDefaultsTest, TheApplicationSupportFolderFollowsTheBundleIdentifier) {
    // Helpers share the folder of the program they belong to: the installer's helper maps to the
    // installer's folder, the XPC helper to the main one. A missing identifier counts as
    // com.veltra.ferne, an unrelated one as com.veltra.chat.
    const std::pair<std::optional<std::string>, std::string> table[] = {
        {std::nullopt, "com.veltra.ferne"},
        {"com.veltra.ferne.installer", "com.veltra.ferne.installer"},
        {"com.veltra.ferne.installer.helper", "com.veltra.ferne.installer"},
        {"com.veltra.ferne.local-agent-xpc-helper", "com.veltra.ferne"},
        {"com.veltra.ferne", "com.veltra.ferne"},
        {"com.veltra.chat", "com.veltra.chat"},
        {"org.example.other", "com.veltra.chat"},
    };
    for (const auto& [identifier, folder] : table)
        EXPECT_EQ(applicationSupportFolderName(identifier), folder) << identifier.value_or("none");

    // Pointing XDG_DATA_HOME here makes the expected URL predictable. The closing slash in that
    // URL marks it as a directory.
    testsupport::TemporaryDirectory data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // The test program has no bundle identifier.
    EXPECT_EQ(convoraApplicationSupportURL().absoluteString(),
              "file://" + (data / "com.veltra.ferne").string() + "/");
    ::unsetenv("XDG_DATA_HOME");
}

TEST(ConvoraDefaultsTest, SuitesShareOnePrefixOfTheirOwnInUnitTestHosts) {
    // The number matters just for unit test hosts: 4242 is ignored with false and appended after a
    // dot with true.
    EXPECT_EQ(convoraSuitePrefix(false, 4242), "com.veltra.chat");
    EXPECT_EQ(convoraSuitePrefix(true, 4242), "com.veltra.chat.4242");
    auto suite = convoraSuiteUserDefaults("StatsigService");
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->suiteName(), "com.veltra.chat.StatsigService");
    EXPECT_TRUE(*convoraSuiteUserDefaults("StatsigService") == *suite);
    // A name containing a path step yields no suite at all.
    EXPECT_FALSE(convoraSuiteUserDefaults("../escape"));
}

TEST(AsyncFileOperationsTest, RunOffTheCallersQueueAndPassTheirErrorsOn) {
    testsupport::TemporaryDirectory dir;
    auto& files = platform::FileManager::defaultManager();
    const auto folder = platform::URL::fileURL((dir / "a folder").string(), true);
    // Optionals tell a step that did not run from one that ran and gave false or zero.
    std::optional<bool> blockedMainQueue;
    std::optional<int> missingErrno;
    bool found = false;
    std::vector<std::uint8_t> read;

    auto steps = [&]() -> platform::Awaitable<void> {
        blockedMainQueue = co_await runBlocking([] { return platform::MainQueue::shared().isCurrent(); });
        co_await createDirectoryAsync(files, folder, true);
        const auto file = folder.appendingPathComponent("a file");
        std::vector<std::uint8_t> written{1, 2, 3}; // named: g++ 12 cannot keep a braced list across co_await
        co_await writeAsync(std::move(written), file, platform::DataWritingOptions::atomic);
        read = co_await readAsync(file);
        // The path is percent-encoded in the URL and decoded for the lookup.
        found = co_await fileExistsAsync(files, *platform::URL::fromString(file.absoluteString()));
        co_await removeItemAsync(files, folder);
        try {
            // The folder is already gone, so this second removal has to fail, and its errno must
            // survive the trip back through co_await.
            co_await removeItemAsync(files, folder);
        } catch (const platform::PosixError& error) {
            missingErrno = error.errnoValue();
        }
    };
    // The coroutine writes to this test's locals by reference, so it must finish before they go
    // out of scope. runUntil keeps the main queue moving meanwhile; blocking on the value first
    // would stop the very queue the steps resume on.
    auto task = platform::Task<void>::spawn(platform::MainQueue::shared(), std::move(steps));
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return task.isFinished(); }));
    task.blockingValue();
    EXPECT_EQ(blockedMainQueue, false);
    EXPECT_EQ(read, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(found);
    EXPECT_EQ(missingErrno, ENOENT);
}

} // namespace
