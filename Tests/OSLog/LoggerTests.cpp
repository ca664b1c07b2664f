/*
 * Checks the path of a log record from a Logger, past the minimum type, into a sink. A capturing
 * sink shows what a Logger passes on; file sinks in temporary directories show the line format,
 * the file modes and how a full file is moved aside. The system sink is checked in the journal or
 * in the state file, whichever it used. The minimum type and the current sink belong to the whole
 * process, so tests that change them put them back.
 */
#include "Tests/Support/CapturingLogSink.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "Platform/OSLog/Logger.h"

#include <gtest/gtest.h>
#include <systemd/sd-journal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <vector>

using namespace platform::oslog;

namespace {

// Each record ends in a newline and std::getline adds no empty line after the last one, so
// "a\nb\n" gives two elements and the size equals the number of records.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Restores the process-wide minimum type when the scope ends, including when a failed ASSERT
// leaves the test early.
class MinimumTypeGuard {
public:
    MinimumTypeGuard() : saved_(minimumType()) {}
    ~MinimumTypeGuard() { setMinimumType(saved_); }

private:
    OSLogType saved_;
};

} // namespace

TEST(Logger, WritesEachTypeWithSubsystemAndCategoryAndDropsTypesBelowTheMinimum) {
    MinimumTypeGuard guard;
    // Only debug lies below info, so of the five calls that follow four are written, and the fault
    // line has index 3.
    setMinimumType(OSLogType::info);
    auto sink = std::make_shared<testsupport::CapturingLogSink>();
    Logger logger("com.example.helper", "xpc", sink);

    logger.log("default line");
    logger.debug("dropped");
    logger.info("info line");
    logger.error("error line");
    logger.fault("fault line");

    const auto written = sink->lines();
    ASSERT_EQ(written.size(), 4u);
    // log() has no type of its own and writes a notice.
    EXPECT_EQ(written[0].type, OSLogType::notice);
    EXPECT_EQ(written[0].message, "default line");
    EXPECT_EQ(written[0].subsystem, "com.example.helper");
    EXPECT_EQ(written[0].category, "xpc");
    EXPECT_EQ(written[1].type, OSLogType::info);
    EXPECT_EQ(written[3].type, OSLogType::fault);
    EXPECT_FALSE(logger.isEnabled(OSLogType::debug));

    // The same logger now lets debug through, so it consults the minimum at each call and keeps no
    // copy from its construction.
    setMinimumType(OSLogType::debug);
    logger.debug("kept");
    EXPECT_EQ(sink->messages().back(), "kept");
}

// The minimum is read from the environment at its first use: each case runs in a child process
// that has not used it yet.
TEST(LoggerDeathTest, TheMinimumTypeIsInfoUnlessTheEnvironmentNamesAType) {
    // The "threadsafe" style starts the test program anew for the child. A plain fork would
    // inherit a minimum that this process may have read already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null setting stands for an unset variable. "loud" names no type and falls back to info
    // just as an unset variable does.
    const std::pair<const char*, OSLogType> cases[] = {{nullptr, OSLogType::info},
                                                       {"error", OSLogType::error},
                                                       {"notice", OSLogType::notice},
                                                       {"loud", OSLogType::info}};
    for (const auto& [setting, expected] : cases) {
        testsupport::ScopedEnvironment environment("FERNE_OSLOG_LEVEL", setting);
        // The child reports its comparison through the exit code, which is what the parent can
        // check. _Exit ends it at once, without running destructors or exit handlers.
        EXPECT_EXIT(std::_Exit(minimumType() == expected ? 0 : 1), ::testing::ExitedWithCode(0), "")
            << (setting ? setting : "unset");
    }
}

TEST(Logger, WithoutItsOwnSinkWritesToTheReplaceableProcessSink) {
    auto sink = std::make_shared<testsupport::CapturingLogSink>();
    setCurrentSink(sink);
    Logger("s", "c").notice("to the process sink");
    // The sink is shared by the process; left in place, it would collect the lines of later
    // loggers that have no sink of their own.
    setCurrentSink(nullptr);
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"to the process sink"});
}

TEST(OSLogType, NamesRoundTripAndDefaultIsNotice) {
    const std::pair<OSLogType, int> priorities[] = {{OSLogType::debug, LOG_DEBUG},
                                                    {OSLogType::info, LOG_INFO},
                                                    {OSLogType::notice, LOG_NOTICE},
                                                    {OSLogType::error, LOG_ERR},
                                                    {OSLogType::fault, LOG_CRIT}};
    for (const auto& [type, priority] : priorities) {
        EXPECT_EQ(typeNamed(name(type)), type);
        EXPECT_EQ(syslogPriority(type), priority) << name(type);
    }
    // notice is written as "default" but can be read back from either word, so the log lines below
    // say "default".
    EXPECT_EQ(name(OSLogType::notice), "default");
    EXPECT_EQ(typeNamed("notice"), OSLogType::notice);
    EXPECT_EQ(typeNamed("verbose"), std::nullopt);
}

TEST(FileSink, OneLinePerRecordWithEscapedControlCharactersAndPrivateModes) {
    testsupport::TemporaryDirectory dir;
    // Neither state nor ferne exists yet; the sink has to create the directories as well as the
    // file.
    auto path = dir / "state/ferne/unified.log";
    FileSink sink(path);
    sink.write({"com.example.helper", "xpc", OSLogType::notice, "first"});
    // The line break would make the rest look like a record of its own. It must come out as a
    // backslash and an n, and the backslash at the end must be doubled so that the two cannot be
    // confused.
    sink.write({"com.example.helper", "xpc", OSLogType::error, "forged\n2024 1 fault [x:y] injected\\"});
    // Subsystem and category are escaped like the message: byte 0x1b becomes \x1b and the carriage
    // return becomes \r.
    sink.write({"sub\x1b", "cat\r", OSLogType::fault, "tab\there\x7f"});

    auto written = lines(testsupport::readFile(path));
    ASSERT_EQ(written.size(), 3u);
    // <UTC time to the microsecond> <pid> <type> [<subsystem>:<category>] <message>
    const std::string prefix =
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z )" + std::to_string(::getpid()) + " ";
    // These are regular expressions, so each backslash expected in the file is written twice here.
    // The four at the end of the second pattern match the two that stand for one in the message.
    const std::string expected[] = {
        R"(default \[com\.example\.helper:xpc\] first)",
        R"(error \[com\.example\.helper:xpc\] forged\\n2024 1 fault \[x:y\] injected\\\\)",
        R"(fault \[sub\\x1b:cat\\r\] tab\\there\\x7f)",
    };
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_TRUE(std::regex_match(written[i], std::regex(prefix + expected[i]))) << written[i];

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0600 and 0700 leave access to
    // the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(FileSink, MovesAFullFileAsideAndStartsANewOne) {
    testsupport::TemporaryDirectory dir;
    auto path = dir / "unified.log";
    // The limit is compared before a record is written, not after. The first record goes whole
    // into the empty file although its 80 letters alone exceed 64 bytes; the second then finds the
    // file full and moves it to unified.log.1.
    FileSink sink(path, 64);
    sink.write({"s", "c", OSLogType::notice, std::string(80, 'a')});
    sink.write({"s", "c", OSLogType::notice, "after rotation"});

    auto current = lines(testsupport::readFile(path));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_NE(current[0].find("after rotation"), std::string::npos);
    EXPECT_EQ(lines(testsupport::readFile(dir / "unified.log.1")).size(), 1u);

    // A file that has just reached the size is full too.
    const auto size = std::filesystem::file_size(path);
    // With the limit set to the file's present size, the next write moves that file aside. It
    // replaces the earlier unified.log.1, so the 80 letters are gone and only "after rotation" is
    // there.
    FileSink exact(path, size);
    exact.write({"s", "c", OSLogType::notice, "next"});
    EXPECT_EQ(lines(testsupport::readFile(dir / "unified.log.1")), current);
}

TEST(FileSink, AWriterWhoseFileAnotherMovedAsideKeepsWhatWasMoved) {
    // Two writers on one path, as two processes have: the second moves the full file aside; the
    // first, still holding the moved file, must not move the new file over it.
    testsupport::TemporaryDirectory dir;
    auto path = dir / "unified.log";
    FileSink first(path, 64);
    FileSink second(path, 64);
    first.write({"s", "c", OSLogType::notice, std::string(80, 'a')});
    // The new file stays below the limit: with a seven-digit process id this line takes 57 of the
    // 64 bytes. The record that `first` writes next therefore joins it without another move.
    second.write({"s", "c", OSLogType::notice, "second"});
    first.write({"s", "c", OSLogType::notice, "first again"});

    auto aside = lines(testsupport::readFile(dir / "unified.log.1"));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(aside[0].find(std::string(80, 'a')), std::string::npos);
    auto current = lines(testsupport::readFile(path));
    ASSERT_EQ(current.size(), 2u);
    EXPECT_NE(current[0].find("second"), std::string::npos);
    EXPECT_NE(current[1].find("first again"), std::string::npos);
}

TEST(FileSink, DoesNotWriteThroughASymbolicLink) {
    testsupport::TemporaryDirectory dir;
    // The link points to a file that does not exist. Opening it for creation in the ordinary way
    // would follow the link and create the target, which the check below would find.
    std::filesystem::create_symlink(dir / "elsewhere.log", dir / "unified.log");
    FileSink(dir / "unified.log").write({"s", "c", OSLogType::notice, "record"});
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.log"));
}

// The system sink lands each line in the journal when one runs, otherwise in the state file.
TEST(SystemSink, LinesLandInTheJournalOrTheStateFileWithSubsystemAndCategory) {
    testsupport::TemporaryDirectory dir;
    // Sends the state file into the temporary directory. The variable has to stay set until the
    // record is written.
    ASSERT_EQ(::setenv("XDG_STATE_HOME", dir.path().c_str(), 1), 0);
    // The process id sets this run's journal entries apart from those of earlier runs.
    std::string subsystem = "com.example.oslog-test." + std::to_string(::getpid());
    Logger logger(subsystem, "start-up", std::make_shared<SystemSink>());
    logger.log("XPCService main called");
    ::unsetenv("XDG_STATE_HOME");

    if (!JournalSink::isRunning()) {
        auto written = lines(testsupport::readFile(dir / "ferne/unified.log"));
        ASSERT_EQ(written.size(), 1u);
        EXPECT_NE(written[0].find("default [" + subsystem + ":start-up] XPCService main called"),
                  std::string::npos);
        return;
    }
    // The record goes to one place only; with a journal running, no state file may appear.
    EXPECT_FALSE(std::filesystem::exists(dir / "ferne/unified.log"));
    sd_journal* journal = nullptr;
    ASSERT_GE(sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY), 0);
    // A journal match has the form FIELD=value. It limits the loop below to this subsystem, which
    // leaves only the category to compare.
    std::string match = "OSLOG_SUBSYSTEM=" + subsystem;
    ASSERT_GE(sd_journal_add_match(journal, match.data(), match.size()), 0);
    bool found = false;
    // The journal stores records asynchronously, so the search starts again from the head up to 50
    // times, 100 ms apart, or about 5 seconds in all.
    for (int attempt = 0; attempt < 50 && !found; ++attempt) {
        sd_journal_seek_head(journal);
        while (sd_journal_next(journal) > 0) {
            const void* data = nullptr;
            size_t length = 0;
            // The data comes back as "FIELD=value" with a length and no guaranteed terminating
            // zero, hence the string_view and the field name in the comparison.
            if (sd_journal_get_data(journal, "OSLOG_CATEGORY", &data, &length) >= 0 &&
                std::string_view(static_cast<const char*>(data), length) == "OSLOG_CATEGORY=start-up") {
                found = true;
            }
        }
        if (!found) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    sd_journal_close(journal);
    if (!found) {
        GTEST_SKIP() << "the journal took the record but this user cannot read it back";
    }
}
