#include "SpoolFixture.h"

#include "Platform/RemoteLog/SpoolClient.h"

#include <chrono>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace diagnostics::tests {
namespace {

using platform::coding::Object;
using platform::coding::Value;
using platform::remotelog::SpoolClient;

mode_t permissions(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST_F(SpoolTest, ConcurrentRecordsAreWholeLinesInOwnerOnlyFiles) {
    const auto nested = directory / "state" / "spool";
    ::setenv("FERNE_SPOOL_DIR", nested.c_str(), 1);
    SpoolClient client("records");
    constexpr int threads = 4, perThread = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                client.append(Value(Object{{"thread", t}, {"index", i}, {"text", "a\nb/c"}}));
        });
    for (auto& writer : writers)
        writer.join();
    client.flush();

    std::istringstream in(testsupport::readFile(nested / "records.jsonl"));
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        const auto record = platform::coding::JSONDecoder().parse(line);
        EXPECT_EQ(text(record, "text"), "a\nb/c");
    }
    EXPECT_EQ(count, threads * perThread);
    EXPECT_EQ(client.droppedLineCount(), 0u);
    EXPECT_EQ(permissions(nested / "records.jsonl"), 0600);
    EXPECT_EQ(permissions(nested), 0700);
    EXPECT_EQ(permissions(directory / "state"), 0700);
}

TEST_F(SpoolTest, EveryLineStaysOneParseableRecord) {
    SpoolClient client("text");
    client.append(std::string_view("{\n  \"a\" : 1\r\n}"));
    client.append(Value(Object{{"message", "bad \xFF\xC0\xAF byte"}}));
    const auto records = this->records("text");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], Value(Object{{"a", 1}}));
    EXPECT_EQ(text(records[1], "message"), "bad \uFFFD\uFFFD\uFFFD byte");
}

TEST_F(SpoolTest, FullFileIsRotatedBeforeTheLineThatWouldOverflowIt) {
    const std::string record(30, 'x'); // 33 bytes a line with quotes and line break
    SpoolClient client("small", 70);
    for (int i = 0; i < 3; ++i)
        client.append(Value(record));
    EXPECT_EQ(lines("small").size(), 1u);
    EXPECT_EQ(testsupport::readFile(directory / "small.jsonl.1"), "\"" + record + "\"\n\"" + record + "\"\n");
    // A second rotation replaces the older file.
    for (int i = 0; i < 2; ++i)
        client.append(Value(record));
    EXPECT_EQ(lines("small").size(), 1u);
    EXPECT_EQ(permissions(directory / "small.jsonl"), 0600);
}

TEST_F(SpoolTest, UnwritableSpoolDropsQuietly) {
    testsupport::writeFile(directory / "file", "not a directory");
    std::filesystem::create_symlink(directory / "elsewhere.jsonl", directory / "linked.jsonl");
    struct Case {
        std::string name;
        std::filesystem::path spoolDirectory;
    } cases[] = {
        {"records", directory / "file" / "spool"}, // a path through a regular file
        {"linked", directory.path()},              // a symbolic link in place of the spool file
    };
    for (const auto& c : cases) {
        ::setenv("FERNE_SPOOL_DIR", c.spoolDirectory.c_str(), 1);
        SpoolClient client(c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(client.append(Value(Object{{"a", 1}})));
        client.flush();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(client.droppedLineCount(), 1u) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(directory / "elsewhere.jsonl"));
}

TEST_F(SpoolTest, RecordsGatherIntoABatchThatFlushOrTheClientsEndWrites) {
    const auto file = directory / "batched.jsonl";
    {
        SpoolClient client("batched", SpoolClient::defaultMaximumFileSize,
                           {.batchDelay = std::chrono::hours(1)});
        client.append(Value(Object{{"n", 1}}));
        client.append(SpoolClient::RecordMaker([] { return Value(Object{{"n", 2}}); }));
        client.append(SpoolClient::RecordMaker([]() -> Value { throw std::runtime_error("no record"); }));
        client.append(std::string_view("{\"n\":3}"));
        EXPECT_FALSE(std::filesystem::exists(file)); // the batch gathers for an hour
        client.flush();
        EXPECT_EQ(testsupport::readFile(file), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");
        EXPECT_EQ(client.droppedLineCount(), 1u);
        client.append(Value(Object{{"n", 4}}));
    }
    EXPECT_EQ(testsupport::readFile(file), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n");
}

TEST_F(SpoolTest, AnAppenderTooFarAheadWaitsForTheWriterAndLosesNothing) {
    SpoolClient client("bounded", SpoolClient::defaultMaximumFileSize,
                       {.batchDelay = std::chrono::hours(1), .maximumPendingRecords = 2});
    for (int i = 0; i < 5; ++i)
        client.append(Value(Object{{"n", i}}));
    // The last append waited until fewer than two records were unwritten: three are on disk
    // although the batch delay has not passed and nothing was flushed.
    std::istringstream written(testsupport::readFile(directory / "bounded.jsonl"));
    int count = 0;
    for (std::string line; std::getline(written, line);)
        EXPECT_EQ(line, "{\"n\":" + std::to_string(count++) + "}");
    EXPECT_GE(count, 3);
    EXPECT_EQ(lines("bounded").size(), 5u);
    EXPECT_EQ(client.droppedLineCount(), 0u);
}

} // namespace
} // namespace diagnostics::tests
