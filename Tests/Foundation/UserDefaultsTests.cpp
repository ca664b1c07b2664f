/*
 * Tests user defaults against real suite files in a private configuration directory, and
 * property-list values by themselves. A change is visible in the process at once and reaches the
 * file later, so tests call synchronize() before they look at the file. Other processes are
 * imitated by replacing the file, or are real when the writer tool runs. Between them the tests
 * fix one rule: changes not yet written outrank the file, and once written, the file decides.
 */
#include "Tests/Support/Patience.h"
#include "Tests/Support/ReadOnlyDirectory.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToolRun.h"

#include "Platform/Foundation/Defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <latch>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::PropertyListValue;
using platform::UserDefaults;
using Dictionary = PropertyListValue::Dictionary;

// Gives each test its own configuration directory, so suites with fixed names start empty and the
// user's real settings are never touched.
class UserDefaultsTest : public ::testing::Test {
protected:
    // Must run before a test opens a suite, because the suite's path is derived from this
    // variable.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            saved_ = old;
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    }
    // A variable that was unset before must be unset again; setting it to an empty string would
    // not be the same state.
    void TearDown() override {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Decodes the file itself, past anything a handle holds in memory. Bytes that don't decode
    // give an empty dictionary, so an empty result alone doesn't prove a well-formed file.
    static Dictionary fileContents(const UserDefaults& defaults) {
        return PropertyListValue::dictionaryFromBytes(testsupport::readFile(defaults.path()))
            .value_or(Dictionary{});
    }

    /// Replaces the suite file the way another process's write does.
    static void replaceFile(const UserDefaults& defaults, const Dictionary& contents) {
        // The temporary file sits beside the suite file, so the rename stays on one file system
        // and swaps the contents in one step. The directory must already exist.
        const auto temporary = defaults.path().string() + ".other";
        testsupport::writeFile(temporary, PropertyListValue::xmlBytes(contents));
        std::filesystem::rename(temporary, defaults.path());
    }

    // The mask also covers the set-id and sticky bits, so a stray one fails the comparison. A
    // failed stat leaves the zeroed structure and gives 0.
    static unsigned mode(const std::filesystem::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    testsupport::TemporaryDirectory home_;
    // Empty when the variable was not set before the test.
    std::optional<std::string> saved_;
};

TEST_F(UserDefaultsTest, EveryKindOfValueIsWrittenToAnOwnerOnlySuiteFile) {
    auto defaults = UserDefaults::suite("com.veltra.chat.Values");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->path(), home_ / "config/ferne/defaults/com.veltra.chat.Values.plist");

    // Includes the edges of each kind: the smallest 64-bit integer, 2^63, which is one past the
    // largest and so stays a double, a zero byte in data, and an empty array inside another.
    const Dictionary values{
        {"bool", true},
        {"false", false},
        {"integer", 42},
        {"negative", -7},
        {"smallest", static_cast<long long>(INT64_MIN)},
        {"double", 2.5},
        {"huge", 0x1p63},
        {"string", "text with ünïcode"},
        {"date", platform::Date::fromTimeIntervalSinceReferenceDate(86400.0 * 365)},
        {"data", PropertyListValue::Data{0, 1, 255}},
        {"array", PropertyListValue::Array{1, "a", PropertyListValue::Array{}}},
        {"dictionary", Dictionary{{"nested", Dictionary{{"x", 1.5}}}}},
    };
    for (const auto& [key, value] : values)
        defaults->set(value, key);
    // Read before synchronize(), so the values can't depend on the write having finished.
    EXPECT_EQ(defaults->dictionaryRepresentation(), values) << "in this process at once";
    ASSERT_TRUE(defaults->synchronize());

    EXPECT_EQ(fileContents(*defaults), values);
    // Neither the file nor the directories made for it may be open to group or others.
    EXPECT_EQ(mode(defaults->path()), 0600u);
    EXPECT_EQ(mode(home_ / "config/ferne"), 0700u);
    EXPECT_EQ(mode(home_ / "config/ferne/defaults"), 0700u);

    EXPECT_TRUE(defaults->boolForKey("bool"));
    // Every nonzero number reads as true here, -7 included, which is looser than asBool() on the
    // value itself.
    EXPECT_TRUE(defaults->boolForKey("negative"));
    EXPECT_EQ(defaults->integerForKey("negative"), -7);
    EXPECT_EQ(defaults->doubleForKey("integer"), 42.0);
    // 2.5 is cut to 2, while asInteger() would refuse a number with a fraction.
    EXPECT_EQ(defaults->integerForKey("double"), 2);
    // 2^63 does not fit a signed 64-bit integer, and converting it directly would be undefined, so
    // the answer is 0.
    EXPECT_EQ(defaults->integerForKey("huge"), 0) << "out of range";
    EXPECT_EQ(defaults->stringForKey("string"), "text with ünïcode");
    // A number is not turned into text.
    EXPECT_EQ(defaults->stringForKey("integer"), std::nullopt);
    EXPECT_EQ(defaults->dataForKey("data"), (PropertyListValue::Data{0, 1, 255}));
    EXPECT_FALSE(defaults->boolForKey("missing"));

    defaults->removeObjectForKey("bool");
    EXPECT_FALSE(defaults->objectForKey("bool"));
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_FALSE(fileContents(*defaults).contains("bool"));
}

TEST_F(UserDefaultsTest, AReadSeesAndAnnouncesWhatAnotherProcessWrote) {
    auto defaults = *UserDefaults::suite("external");
    defaults.set(1, "a");
    // Writes "a" out first; while still waiting, its value would outrank the one another process
    // writes below.
    ASSERT_TRUE(defaults.synchronize());
    std::vector<std::string> heard;
    defaults.addObserver("b", [&](const std::string& keyPath) { heard.push_back(keyPath); });
    defaults.addObserver("untouched", [&](const std::string& keyPath) { heard.push_back(keyPath); });

    replaceFile(defaults, {{"a", 2}, {"b", 3}});
    // This read is what notices the replaced file. It calls the observers before it returns, so
    // the list can be checked on the next line without waiting.
    EXPECT_EQ(defaults.objectForKey("b"), PropertyListValue(3));
    EXPECT_EQ(heard, std::vector<std::string>{"b"});
    EXPECT_EQ(defaults.objectForKey("a"), PropertyListValue(2))
        << "a written key is no longer this process's to decide";
    EXPECT_EQ(heard.size(), 1u) << "an unchanged file is not announced again";
}

TEST_F(UserDefaultsTest, AWriteKeepsTheKeysAnotherProcessWroteMeanwhile) {
    auto defaults = *UserDefaults::suite("shared");
    defaults.set(1, "mine");
    ASSERT_TRUE(defaults.synchronize());
    // Stands for another process that adds a key after this one last wrote.
    replaceFile(defaults, {{"mine", 1}, {"theirs", 2}});

    // The write has to merge this one change into the file as it is now; writing out the contents
    // known from before would lose "theirs".
    defaults.set(3, "other");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(fileContents(defaults), (Dictionary{{"mine", 1}, {"theirs", 2}, {"other", 3}}));
    // A removal is merged in the same way and takes out only its own key.
    defaults.removeObjectForKey("mine");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(fileContents(defaults), (Dictionary{{"theirs", 2}, {"other", 3}}));
}

TEST_F(UserDefaultsTest, ObserversHearWritesThroughEveryHandleOfTheSuite) {
    auto writer = *UserDefaults::suite("observed");
    // A second handle to the same suite, so a change made through one must reach observers added
    // through the other.
    auto observed = *UserDefaults::suite("observed");
    EXPECT_TRUE(writer == observed);
    std::vector<std::string> heard;
    auto record = [&](const std::string& keyPath) { heard.push_back(keyPath); };
    const auto onKey = observed.addObserver("k", record);
    // Observing a path below "k" also hears changes of "k" itself, while "kk" merely begins with
    // the same letter and must stay silent.
    observed.addObserver("k.inner", record);
    observed.addObserver("kk", record);
    observed.addObserver("other", record);

    writer.set("v", "k");
    EXPECT_EQ(heard, (std::vector<std::string>{"k", "k.inner"}));

    heard.clear();
    observed.removeObserver(onKey);
    writer.removeObjectForKey("k");
    EXPECT_EQ(heard, std::vector<std::string>{"k.inner"});
}

TEST_F(UserDefaultsTest, AnObserverRemovedWhileAnotherIsBeingCalledIsNotCalledAfterward) {
    auto defaults = *UserDefaults::suite("removed");
    // calling tells that the first observer is running, and removed keeps it there until the
    // second one has been taken out.
    std::latch calling(1), removed(1);
    defaults.addObserver("k", [&](const std::string&) {
        calling.count_down();
        removed.wait();
    });
    // isRemoved turns true only after removeObserver has returned, so a call that sees it set came
    // too late.
    std::atomic<bool> calledAfterRemoval = false, isRemoved = false;
    const auto later =
        defaults.addObserver("k", [&](const std::string&) { calledAfterRemoval = isRemoved.load(); });

    std::jthread writer([&] { defaults.set(1, "k"); });
    calling.wait();
    // Has to return while the first observer is still blocked, since that one is released only two
    // lines below. Waiting here for the whole round of calls would deadlock.
    defaults.removeObserver(later);
    isRemoved = true;
    removed.count_down();
    // Joined before the check, so the round of calls is over and can't change the flag any more.
    writer.join();
    EXPECT_FALSE(calledAfterRemoval);
}

TEST_F(UserDefaultsTest, SuiteNamesThatAreNoPlainFileNameAreRefused) {
    // The last name is given with its length to keep the zero byte, at which a C path would end
    // and silently name another suite.
    const std::string_view names[] = {"", ".", "..", "a/b", "../escape", std::string_view("nul\0", 4)};
    for (std::string_view name : names) {
        EXPECT_FALSE(UserDefaults::suite(name)) << "'" << name << "'";
    }
    // Leading and trailing dots are allowed, as only the exact names "." and ".." refer to
    // directories.
    EXPECT_TRUE(UserDefaults::suite("..dots.are.fine.."));
}

TEST_F(UserDefaultsTest, AFailedWriteStaysInThisProcessUntilItCanBeWritten) {
    auto defaults = *UserDefaults::suite("stuck");
    defaults.set(1, "first");
    ASSERT_TRUE(defaults.synchronize());
    {
        testsupport::ReadOnlyDirectory readOnly(defaults.path().parent_path());
        // Root may ignore permission bits, and then the write would succeed and prove nothing.
        if (!readOnly.isEffective())
            GTEST_SKIP() << "cannot make a directory read-only for root here";
        defaults.set(2, "second");
        // The value is readable although it can't reach the disk.
        EXPECT_EQ(defaults.objectForKey("second"), PropertyListValue(2));
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(fileContents(defaults), (Dictionary{{"first", 1}}));
    }
    // No new change is made here: the one that failed was kept and is written by this call.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(fileContents(defaults), (Dictionary{{"first", 1}, {"second", 2}}));
}

TEST_F(UserDefaultsTest, ChangesThatCannotBeWrittenYetOutrankTheFileInThisProcess) {
    auto defaults = *UserDefaults::suite("unlocked");
    defaults.set(1, "kept");
    defaults.set(1, "gone");
    // Both keys must be on disk first, so that what follows differs from the file only by the
    // changes that can't be written.
    ASSERT_TRUE(defaults.synchronize());
    // A directory where the lock file belongs makes every write fail until it is gone.
    const auto lock = defaults.path().string() + ".lock";
    std::filesystem::remove(lock);
    std::filesystem::create_directory(lock);
    std::vector<std::string> heard;
    defaults.addObserver("k", [&](const std::string& keyPath) { heard.push_back(keyPath); });

    // One waiting change and one waiting removal, each contradicted by the file put in place
    // below.
    defaults.set("mine", "k");
    defaults.removeObjectForKey("gone");
    EXPECT_FALSE(defaults.synchronize());
    replaceFile(defaults, {{"kept", 1}, {"gone", 1}, {"k", "theirs"}, {"new", 2}});

    // The file says "theirs" for this key, but the change made here has not been written yet and
    // wins.
    EXPECT_EQ(defaults.objectForKey("k"), PropertyListValue("mine"));
    EXPECT_EQ(heard, std::vector<std::string>{"k"})
        << "another process's value under a newer one is not news";
    // The file's contents with the waiting changes laid over them: "gone" stays removed, "k" keeps
    // the local value, and "new" is taken from the file.
    const Dictionary expected{{"kept", 1}, {"k", "mine"}, {"new", 2}};
    EXPECT_EQ(defaults.dictionaryRepresentation(), expected);

    std::filesystem::remove(lock);
    // With the lock path free again, the same merge that reads already showed is what gets
    // written.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(fileContents(defaults), expected);
}

TEST_F(UserDefaultsTest, ASuiteFileAnotherProcessCreatesOrRemovesIsReadAndAnnounced) {
    auto defaults = *UserDefaults::suite("appearing");
    std::vector<std::string> heard;
    defaults.addObserver("a", [&](const std::string& keyPath) { heard.push_back(keyPath); });
    // Reads once while there is no file, so that its later appearance is a change from a known
    // state.
    EXPECT_EQ(defaults.objectForKey("a"), std::nullopt);

    // Nothing has been written through this suite, so its directory may not exist yet and
    // replaceFile needs it.
    std::filesystem::create_directories(defaults.path().parent_path());
    replaceFile(defaults, {{"a", 1}});
    EXPECT_EQ(defaults.objectForKey("a"), PropertyListValue(1));
    EXPECT_EQ(heard, std::vector<std::string>{"a"});

    std::filesystem::remove(defaults.path());
    EXPECT_EQ(defaults.objectForKey("a"), std::nullopt);
    // The second entry comes from the file's removal, which takes the value away and so counts as
    // a change.
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a"}));
}

TEST_F(UserDefaultsTest, ADamagedOrForeignSuiteFileReadsEmptyAndIsReplacedByTheNextWrite) {
    // The last one is a well-formed property list whose root is an array, so it decodes but holds
    // no keys.
    const std::string damaged[] = {
        "not a property list",
        "",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>",
    };
    for (const auto& bytes : damaged) {
        auto defaults = *UserDefaults::suite("damaged");
        defaults.set(1, "old");
        // Once written, "old" is no longer a waiting change, so the damaged file decides and the
        // key reads as missing.
        ASSERT_TRUE(defaults.synchronize());
        testsupport::writeFile(defaults.path(), bytes);
        EXPECT_EQ(defaults.objectForKey("old"), std::nullopt) << bytes;

        defaults.set(2, "new");
        ASSERT_TRUE(defaults.synchronize());
        // Only the new key is expected; values known from before the damage must not come back
        // with the write.
        EXPECT_EQ(fileContents(defaults), (Dictionary{{"new", 2}})) << bytes;
        defaults.removeObjectForKey("new");
    }
}

// A FIFO where the suite file belongs reads as an empty suite at once instead of waiting for a
// writer, and the next write puts a suite file in its place.
TEST_F(UserDefaultsTest, AFIFOInPlaceOfTheSuiteFileNeitherBlocksNorSurvivesTheNextWrite) {
    auto defaults = *UserDefaults::suite("fifo");
    std::filesystem::create_directories(defaults.path().parent_path());
    ASSERT_EQ(::mkfifo(defaults.path().c_str(), 0600), 0);
    std::promise<std::optional<platform::PropertyListValue>> read;
    auto answer = read.get_future();
    // The read runs on a separate thread so that a blocked one shows up as a timeout. It is
    // detached because joining a stuck thread would hang the test.
    std::thread([&] { read.set_value(defaults.objectForKey("key")); }).detach();
    if (answer.wait_for(testsupport::kPatience) != std::future_status::ready) {
        // The waiting reader gets its end of file, so that the test can end.
        ::close(::open(defaults.path().c_str(), O_WRONLY | O_NONBLOCK));
        // The reader uses this test's locals by reference, so the test must not return before it
        // has answered.
        answer.wait();
        FAIL() << "the read waited for a writer";
    }
    EXPECT_EQ(answer.get(), std::nullopt);

    defaults.set(1, "key");
    ASSERT_TRUE(defaults.synchronize());
    // A regular file has taken the place of the FIFO; reading a FIFO here would have waited for a
    // writer.
    EXPECT_EQ(fileContents(defaults), (Dictionary{{"key", 1}}));
}

TEST_F(UserDefaultsTest, TwoProcessesWritingDifferentKeysKeepEachOthersKeys) {
    constexpr int count = 1000;
    // Each thread fills its own element, and both join at the end of the block below, so the
    // results are read only when they are complete.
    testsupport::ToolRun runs[2];
    {
        std::jthread first([&] {
            runs[0] =
                testsupport::runTool({DEFAULTS_WRITER_PATH, "race", "first", std::to_string(count)}, "");
        });
        std::jthread second([&] {
            runs[1] =
                testsupport::runTool({DEFAULTS_WRITER_PATH, "race", "second", std::to_string(count)}, "");
        });
    }
    // The writer exits with 0 only when its synchronize() succeeded, so missing keys below would
    // mean lost updates and not a failed write.
    for (const auto& run : runs)
        ASSERT_EQ(run.status, 0) << run.err;

    const auto contents = fileContents(*UserDefaults::suite("race"));
    // The two prefixes never share a key, so the file must hold 2 x 1000 = 2000 of them; fewer
    // means that one process overwrote the other's.
    EXPECT_EQ(contents.size(), 2u * count);
    for (int i = 0; i < count; ++i) {
        for (std::string prefix : {"first", "second"}) {
            auto it = contents.find(prefix + "-" + std::to_string(i));
            // Asserted, because the next line dereferences the iterator.
            ASSERT_NE(it, contents.end()) << prefix << "-" << i;
            EXPECT_EQ(it->second, PropertyListValue(i));
        }
    }
}

TEST_F(UserDefaultsTest, WritesStillWaitingAreFlushedWhenTheProcessExits) {
    constexpr int count = 200;
    // The "exit" argument makes the tool return without synchronizing, so what is still waiting
    // then has to be written on the way out.
    const auto run =
        testsupport::runTool({DEFAULTS_WRITER_PATH, "exiting", "key", std::to_string(count), "exit"}, "");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto contents = fileContents(*UserDefaults::suite("exiting"));
    EXPECT_EQ(contents.size(), std::size_t{count});
    // The last key, key-199, was set just before the exit and is the likeliest to be still
    // waiting.
    EXPECT_EQ(contents.at("key-" + std::to_string(count - 1)), PropertyListValue(count - 1));
}

TEST(PropertyListValueTest, CastsFollowTheBridgedNumberRules) {
    EXPECT_EQ(PropertyListValue(true).asBool(), true);
    EXPECT_EQ(PropertyListValue(1).asBool(), true);
    EXPECT_EQ(PropertyListValue(0.0).asBool(), false);
    // Only 0 and 1 pass as booleans; 2 gives nothing, although boolForKey would read it as true.
    EXPECT_EQ(PropertyListValue(2).asBool(), std::nullopt);
    EXPECT_EQ(PropertyListValue("true").asBool(), std::nullopt);
    EXPECT_EQ(PropertyListValue(3.0).asInteger(), 3);
    // A double converts only when it is a whole number: 3.0 gives 3, but 3.5 gives nothing instead
    // of being cut.
    EXPECT_EQ(PropertyListValue(3.5).asInteger(), std::nullopt);
    EXPECT_EQ(PropertyListValue(42).asString(), std::nullopt);
}

TEST(PropertyListValueTest, DescriptionsAreFoundationsObjectTexts) {
    // Text stands bare at the top level but is quoted inside a container when it has a space.
    // Booleans print as numbers, whole doubles drop their fraction, and data is shown in groups of
    // four bytes.
    const std::pair<PropertyListValue, std::string> cases[] = {
        {PropertyListValue("plain text"), "plain text"},
        {PropertyListValue(42), "42"},
        {PropertyListValue(true), "1"},
        {PropertyListValue(2.5), "2.5"},
        {PropertyListValue(3.0), "3"},
        {PropertyListValue(platform::Date::fromTimeIntervalSinceReferenceDate(0)),
         "2001-01-01 00:00:00 +0000"},
        {PropertyListValue(PropertyListValue::Data{1, 2, 3, 4, 5}), "{length = 5, bytes = 0x01020304 05}"},
        {PropertyListValue(PropertyListValue::Array{1, "a b"}), "(\n    1,\n    \"a b\"\n)"},
        {PropertyListValue(Dictionary{{"k", Dictionary{{"x", 1}}}}),
         "{\n    k = {\n        x = 1;\n    };\n}"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(value.description(), text);
}

TEST(PropertyListValueTest, DatesBeyondWhatTheFileHoldsKeepTheirSide) {
    // A hundred years is 3,155,760,000 seconds, above the 32-bit limit of 2,147,483,647. Such
    // dates come back as the nearest limit, so a far past date does not turn into a future one,
    // while 1e9 fits and is kept.
    const std::pair<double, double> cases[] = {
        {1e9, 1e9},
        {-1e9, -1e9},
        {100 * 365.25 * 86400, INT32_MAX},
        {-100 * 365.25 * 86400, INT32_MIN},
    };
    for (const auto& [stored, read] : cases) {
        const auto bytes =
            PropertyListValue::xmlBytes({{"d", platform::Date::fromTimeIntervalSinceReferenceDate(stored)}});
        EXPECT_EQ(PropertyListValue::dictionaryFromBytes(bytes)->at("d"),
                  PropertyListValue(platform::Date::fromTimeIntervalSinceReferenceDate(read)))
            << stored;
    }
}

// Tests the decoder alone. It answers with nothing instead of an empty dictionary, so a caller can
// tell unusable bytes from a suite without keys.
TEST(PropertyListValueTest, BytesThatAreNoDictionaryPropertyListGiveNothing) {
    EXPECT_FALSE(PropertyListValue::dictionaryFromBytes("not a property list"));
    EXPECT_FALSE(PropertyListValue::dictionaryFromBytes(""));
    EXPECT_FALSE(PropertyListValue::dictionaryFromBytes(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"));
}

} // namespace
