/*
 * Tests a spool client that gathers appended JSON records in memory, writes them as lines to an
 * open file, seals that file into a directory of batches and uploads the batches as JSON arrays.
 * The first tests read the files on disk for their contents, order, permissions and drop counts.
 * The later ones pair the client with a local HTTPS intake, whose status and held answers decide
 * whether a batch leaves the spool, stays for another attempt or is dropped. Tests that change the
 * spool directory through the environment do so before they construct the client. Writing, sealing
 * and uploading can run beside the test's thread, so the tests flush or wait before they check
 * such results.
 */
#include "Tests/Support/RunTogether.h"
#include "Tests/Support/ScopedEnvironment.h"

#include "IntakeServer.h"
#include "SpoolFixture.h"

#include "Platform/Foundation/XDGDirectories.h"
#include "Platform/RemoteLog/SpoolClient.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace diagnostics::tests {
namespace {

using platform::coding::Object;
using platform::coding::Value;
using platform::remotelog::SpoolClient;

// Keeps the permission bits with setuid, setgid and sticky, and masks off the file type, so the
// result compares directly with an octal mode. A failed stat fails the test but does not end it.
mode_t permissions(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST_F(SpoolTest, ConcurrentRecordsAreWholeLinesInOwnerOnlyFiles) {
    // Neither level exists yet, so the client has to create both, and the checks at the end cover
    // the mode of each.
    const auto nested = directory / "state" / "spool";
    ::setenv("FERNE_SPOOL_DIR", nested.c_str(), 1);
    SpoolClient client("records");
    // 4 threads with 250 records each make 1000 lines. The text holds a line break, so an
    // unescaped one would split a record and upset both the parse and the count.
    constexpr int threads = 4, perThread = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                client.append(Value(Object{{"thread", t}, {"index", i}, {"text", "a\nb/c"}}));
        });
    for (auto& writer : writers)
        writer.join();
    // Records may still be gathering in memory after the writers have ended; the file is complete
    // only after the flush.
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
    // Text passed as a string view is not encoded again. Each line break character becomes one
    // space: the first "\n" joins the two spaces after it to make three, and "\r\n" makes two.
    client.append(std::string_view("{\n  \"a\" : 1\r\n}"));
    // None of the three bytes can be decoded as UTF-8, and each gets its own U+FFFD, so three
    // appear in the expected line.
    client.append(Value(Object{{"message", "bad \xFF\xC0\xAF byte"}}));
    client.append(std::string_view("\"\xFF\"")); // shorter than a word
    // The encoder's form is part of the expectation: keys come out sorted and the slash is not
    // escaped.
    client.append(Value(Object{{"z", 1}, {"a", "x/y"}}));
    // Null records write nothing.
    client.append(Value());
    client.append(SpoolClient::RecordMaker([] { return Value(); }));
    // A maker that leaves its output empty counts as a null record: no blank line is written.
    client.append("ignored", [](std::string&, std::string_view) {});
    EXPECT_EQ(lines("text"),
              (std::vector<std::string>{"{   \"a\" : 1  }", "{\"message\":\"bad \uFFFD\uFFFD\uFFFD byte\"}",
                                        "\"\uFFFD\"", "{\"a\":\"x/y\",\"z\":1}"}));
    // Null records are skipped, not lost, so they do not raise the dropped count.
    EXPECT_EQ(client.droppedLineCount(), 0u);
}

// Returns the text of the sealed batches in file name order, which the tests rely on as oldest
// first. The client creates the batch directory only when needed, so a missing one gives an empty
// list.
std::vector<std::string> sealedContents(const SpoolClient& client) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(client.batchDirectory()))
        for (const auto& entry : std::filesystem::directory_iterator(client.batchDirectory()))
            files.push_back(entry.path());
    // Directory iteration has no defined order, so without the sort the comparisons would depend
    // on the file system.
    std::sort(files.begin(), files.end());
    std::vector<std::string> contents;
    for (const auto& file : files)
        contents.push_back(testsupport::readFile(file));
    return contents;
}

// With a limit of 70 bytes, two lines take 66 and a third would make 99. The first two are
// therefore sealed together and the third starts a new open batch.
TEST_F(SpoolTest, FullBatchIsSealedBeforeTheLineThatWouldOverflowIt) {
    const std::string record(30, 'x'); // 33 bytes a line with quotes and line break
    const std::string line = "\"" + record + "\"\n";
    SpoolClient client("small", 70);
    for (int i = 0; i < 3; ++i)
        client.append(Value(record));
    EXPECT_EQ(lines("small").size(), 1u);
    EXPECT_EQ(sealedContents(client), std::vector<std::string>{line + line});
    EXPECT_EQ(permissions(client.batchDirectory()), 0700);
    for (const auto& entry : std::filesystem::directory_iterator(client.batchDirectory()))
        EXPECT_EQ(permissions(entry.path()), 0600);
    client.seal(); // the open batch joins them, after the older one
    EXPECT_EQ(sealedContents(client), (std::vector<std::string>{line + line, line}));
    // Sealing moves the open file away and does not leave an empty one in its place.
    EXPECT_FALSE(std::filesystem::exists(client.path()));

    // The limit is inclusive: a batch of exactly 66 bytes stays open until another line arrives.
    SpoolClient exact("exact", 66); // two lines fill it exactly
    exact.append(Value(record));
    exact.append(Value(record));
    EXPECT_EQ(lines("exact").size(), 2u);
    EXPECT_TRUE(sealedContents(exact).empty());
}

TEST_F(SpoolTest, SealingMovesOnlyRecordsAndOnlyIntoADirectoryOfItsOwn) {
    // An open file without records must not become a batch, or an upload would have an empty one
    // to send.
    testsupport::writeFile(directory / "empty.jsonl", "");
    SpoolClient empty("empty");
    empty.seal();
    EXPECT_TRUE(sealedContents(empty).empty());

    // A symbolic link in place of the batch directory is not followed: the records stay open.
    std::filesystem::create_directory(directory / "elsewhere");
    // The link takes the very name the client uses for its batch directory, the spool's name with
    // ".batches".
    std::filesystem::create_directory_symlink(directory / "elsewhere", directory / "linked.batches");
    SpoolClient linked("linked");
    linked.append(Value(Object{{"n", 1}}));
    linked.seal();
    EXPECT_TRUE(std::filesystem::is_empty(directory / "elsewhere"));
    EXPECT_EQ(lines("linked").size(), 1u);
}

// Two threads seal the same client at once. A seal that finds another under way may not simply
// return on the strength of it, because the other may have moved the open batch before this
// caller's record was written.
TEST_F(SpoolTest, ASealAskedWhileAnotherIsUnderWaySealsTheRecordsBeforeIt) {
    SpoolClient client("sealing");
    // Many sealed batches make each seal's pass over them long enough to ask for another meanwhile.
    std::filesystem::create_directory(client.batchDirectory());
    // The names begin with "0-" so that these files sort before the batches the client seals
    // itself.
    for (int i = 0; i < 500; ++i)
        testsupport::writeFile(client.batchDirectory() / ("0-" + std::to_string(i) + ".jsonl"), "{}\n");
    // Whether the two seals overlap depends on timing, so the race is tried 20 times.
    for (int round = 0; round < 20; ++round) {
        client.append(Value(Object{{"open", round}}));
        // The open file must exist before the threads start. Otherwise the loop below would end at
        // once, without any seal having moved the file.
        client.flush();
        bool left = false;
        testsupport::runTogether(
            [&] {
                while (std::filesystem::exists(client.path())) {
                } // the other seal has moved the open batch and is under way
                client.append(Value(Object{{"n", round}}));
                client.seal();
                // Looked at as soon as this thread's own seal returns: an open file still there
                // would hold the record appended just before it.
                left = std::filesystem::exists(client.path());
            },
            [&] { client.seal(); });
        ASSERT_FALSE(left) << "round " << round << " left its record in the open batch";
    }
}

// Two clients share one spool, as two processes would. The first has already written to the open
// file when the second seals it and starts a new one under the same path.
TEST_F(SpoolTest, AWriterFollowsTheOpenBatchThatAnotherSealed) {
    SpoolClient first("shared"), second("shared");
    first.append(Value(Object{{"n", 1}}));
    first.flush();
    second.seal();
    second.append(Value(Object{{"n", 2}}));
    second.flush(); // a new open batch, where the first client's file was
    // The first client must notice that the path now names another file. Writing on to the file it
    // used before would put this record into the sealed batch.
    first.append(Value(Object{{"n", 3}}));
    EXPECT_EQ(lines("shared"), (std::vector<std::string>{"{\"n\":2}", "{\"n\":3}"}));
    EXPECT_EQ(sealedContents(first), std::vector<std::string>{"{\"n\":1}\n"});
}

TEST_F(SpoolTest, AFileLeftWiderByAnOlderWriterBecomesOwnerOnly) {
    // The file exists before the client does, so a mode given only at creation would not narrow
    // it. The append has to keep the old line and change the mode.
    testsupport::writeFile(directory / "wide.jsonl", "{\"n\":0}\n");
    ::chmod((directory / "wide.jsonl").c_str(), 0644);
    SpoolClient client("wide");
    client.append(Value(Object{{"n", 1}}));
    EXPECT_EQ(lines("wide").size(), 2u);
    EXPECT_EQ(permissions(directory / "wide.jsonl"), 0600);
}

TEST_F(SpoolTest, SealedBatchesBeyondTheBoundDropTheOldestAndCountThem) {
    // One 19-byte batch fits into 20 bytes and two make 38, so each seal after the first pushes
    // out the batch before it: four seals, three drops.
    SpoolClient client("bounded-spool", SpoolClient::defaultMaximumFileSize, {.maximumSpoolSize = 20});
    for (int i = 0; i < 4; ++i) {
        client.append(Value(Object{{"n", i}, {"pad", "xx"}})); // 19 bytes a line
        client.seal();
    }
    EXPECT_EQ(sealedContents(client), std::vector<std::string>{"{\"n\":3,\"pad\":\"xx\"}\n"});
    EXPECT_EQ(client.droppedBatchCount(), 3u);
    // Each dropped batch held one line, so the line count matches the batch count.
    EXPECT_EQ(client.droppedLineCount(), 3u);

    // Batches that fill the bound exactly all stay.
    SpoolClient exact("exactly-bounded-spool", SpoolClient::defaultMaximumFileSize, {.maximumSpoolSize = 38});
    // The third batch brings the total to 57 bytes. Dropping the oldest returns it to 38, which is
    // within the bound, so only one goes.
    for (int i = 0; i < 3; ++i) {
        exact.append(Value(Object{{"n", i}, {"pad", "xx"}}));
        exact.seal();
    }
    EXPECT_EQ(sealedContents(exact),
              (std::vector<std::string>{"{\"n\":1,\"pad\":\"xx\"}\n", "{\"n\":2,\"pad\":\"xx\"}\n"}));
    EXPECT_EQ(exact.droppedBatchCount(), 1u);
}

TEST_F(SpoolTest, UnwritableSpoolDropsQuietly) {
    testsupport::writeFile(directory / "file", "not a directory");
    // The link's target does not exist. An open that followed the link could create it, which the
    // last check of this test rules out.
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
        // The dropped count is the only trace of the lost record: the append does not throw and
        // nothing reaches standard error.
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
        // A maker that throws loses only its own record. The exception does not reach the
        // appender, and the records around it are still written.
        client.append(SpoolClient::RecordMaker([]() -> Value { throw std::runtime_error("no record"); }));
        client.append(std::string_view("{\"n\":3}"));
        client.append(
            "4", [](std::string& out, std::string_view text) { out.append("{\"n\":").append(text) += '}'; });
        // A maker that fails midway leaves none of its text behind.
        client.append("", [](std::string& out, std::string_view) {
            out += "{\"n\":";
            throw std::runtime_error("no record");
        });
        EXPECT_FALSE(std::filesystem::exists(file)); // the batch gathers for an hour
        // A flush writes at once and does not wait for the batch delay.
        client.flush();
        EXPECT_EQ(testsupport::readFile(file), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n");
        // The two makers that threw are the two dropped lines.
        EXPECT_EQ(client.droppedLineCount(), 2u);
        // Left unflushed on purpose: the end of the scope destroys the client, which must write
        // this record although the hour has not passed.
        client.append(Value(Object{{"n", 5}}));
    }
    EXPECT_EQ(testsupport::readFile(file), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n{\"n\":5}\n");
}

TEST_F(SpoolTest, PlacedRecordsKeepTheirTextsOverManyBatchesAndReleaseWhatTheirMakersHold) {
    // Small batches, texts of many lengths (one larger than any block of the client's), several
    // threads: every record's text arrives whole and in its thread's order, and every maker is
    // destroyed once its batch is written.
    SpoolClient client("placed", 64 * 1024 * 1024, {.batchRecords = 16});
    // Each maker below copies this pointer, so its use count tells how many makers are still
    // alive.
    const auto held = std::make_shared<int>(0);
    constexpr int threads = 3, perThread = 600;
    const auto textOf = [](int thread, int index) {
        // The length runs from 0 to 96 with the index, except for one text of 100,000 characters.
        // The thread and index at the front make every text unique.
        return std::to_string(thread) + ":" + std::to_string(index) + ":" +
               std::string(thread == 0 && index == 300 ? 100'000 : static_cast<std::size_t>(index % 97), 'x');
    };
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                client.append(textOf(t, i), [held, t](std::string& out, std::string_view text) {
                    using platform::coding::JSONEncoder;
                    out += JSONEncoder::write(Value(Object{{"thread", t}, {"text", std::string(text)}}),
                                              JSONEncoder::OutputFormatting::none);
                });
        });
    for (auto& writer : writers)
        writer.join();
    client.flush();

    // Holds the next index expected from each thread. Records of different threads may interleave
    // freely, but within one thread a missing, repeated or swapped record fails the comparison.
    int next[threads] = {};
    for (const auto& record : records("placed")) {
        const auto thread = static_cast<int>(*record.asObject().find("thread")->getIf<std::int64_t>());
        ASSERT_EQ(text(record, "text"), textOf(thread, next[thread]));
        ++next[thread];
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(next[t], perThread);
    // Only the local pointer is left once the makers are gone. A higher count would mean that the
    // client still keeps one after the flush.
    EXPECT_EQ(held.use_count(), 1);
}

TEST_F(SpoolTest, AnAppenderTooFarAheadWaitsForTheWriterAndLosesNothing) {
    SpoolClient client("bounded", SpoolClient::defaultMaximumFileSize,
                       {.batchDelay = std::chrono::hours(1), .maximumPendingRecords = 2});
    for (int i = 0; i < 5; ++i)
        client.append(Value(Object{{"n", i}}));
    // The last append waited until fewer than two records were unwritten: three are on disk
    // although the batch delay has not passed and nothing was flushed.
    std::istringstream written(testsupport::readFile(directory / "bounded.jsonl"));
    // When the fifth append returns, at most one of the first four records is still unwritten, so
    // at least three lines are there. The writer may have got further, hence a lower bound and not
    // an exact count.
    int count = 0;
    for (std::string line; std::getline(written, line);)
        EXPECT_EQ(line, "{\"n\":" + std::to_string(count++) + "}");
    EXPECT_GE(count, 3);
    EXPECT_EQ(lines("bounded").size(), 5u);
    EXPECT_EQ(client.droppedLineCount(), 0u);
}

TEST(SpoolOptions, TheBatchDelaySettingTakesWholeMillisecondsUpToADay) {
    using namespace std::chrono_literals;
    // A whole number above the limit is cut to it: 86400001 is one millisecond more than a day.
    // Text that is empty, negative, followed by a unit or too large for the number type gives the
    // default of 20 ms, not the limit.
    const std::pair<const char*, std::chrono::steady_clock::duration> cases[] = {
        {"250", 250ms},
        {"0", 0ms},
        {"86400001", 24h},
        {"", 20ms},
        {"-5", 20ms},
        {"5ms", 20ms},
        {"99999999999999999999999", 20ms},
    };
    for (const auto& [setting, delay] : cases) {
        testsupport::ScopedEnvironment environment("FERNE_SPOOL_BATCH_DELAY_MS", setting);
        EXPECT_EQ(SpoolClient::Options::fromEnvironment().batchDelay, delay) << setting;
    }
}

TEST_F(SpoolTest, ARelativeSpoolDirectorySettingIsIgnored) {
    ::setenv("FERNE_SPOOL_DIR", "relative/spool", 1);
    // A relative path would depend on the working directory of the process, so the default below
    // the XDG state directory applies instead.
    EXPECT_EQ(SpoolClient::spoolDirectory(), platform::xdg::stateHome() / "ferne" / "spool");
}

// Adds a running intake and an upload that points at it. The intake must stay declared before the
// upload, whose initializer asks it for its URL. Clients are locals of the test bodies, so they
// end before the intake stops.
class SpoolUploadTest : public SpoolTest {
protected:
    IntakeServer intake;
    SpoolClient::Upload upload{*platform::URL::fromString(intake.url("/v1/intake")),
                               {{"X-Token", "token-1"}},
                               testsupport::sessionTrusting(directory.path())};
};

TEST_F(SpoolUploadTest, SealedBatchesGoOutOldestFirstAsJSONArraysAndLeaveTheSpool) {
    {
        SpoolClient earlier("uploaded"); // a process without an upload leaves its batch behind
        // This record must arrive first, although another client wrote it: the order comes from
        // the sealed files, not from the client that uploads them.
        earlier.append(Value(Object{{"n", 0}}));
        earlier.seal();
    }
    intake.setStatus(202); // any 2xx status delivers
    SpoolClient client("uploaded");
    client.append(Value(Object{{"n", 1}}));
    client.append(Value(Object{{"n", 2}}));
    client.seal();
    // Set only after both batches are sealed, so that the upload finds them waiting together and
    // has to choose the older one.
    client.setUpload(upload);
    ASSERT_TRUE(intake.waitForRecords(3));
    const auto batches = intake.batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].records, std::vector<Value>{Value(Object{{"n", 0}})});
    EXPECT_EQ(batches[1].records, (std::vector<Value>{Value(Object{{"n", 1}}), Value(Object{{"n", 2}})}));
    EXPECT_EQ(batches[1].path, "/v1/intake");
    EXPECT_EQ(batches[1].headers.at("X-Token"), "token-1");
    EXPECT_EQ(batches[1].headers.at("Content-Type"), "application/json");
    // The intake records a batch before its answer reaches the client, and the client removes the
    // file only after that answer. The check therefore has to poll.
    EXPECT_TRUE(testsupport::pollUntil([&] { return sealedContents(client).empty(); }));
}

TEST_F(SpoolUploadTest, TheBoundLeavesTheBatchInFlightAlone) {
    SpoolClient client("in-flight", SpoolClient::defaultMaximumFileSize, {.maximumSpoolSize = 20});
    intake.hold();
    client.setUpload(upload);
    client.append(Value(Object{{"n", 1}, {"pad", "xx"}})); // 19 bytes a line
    client.seal();                                         // goes out and waits for its answer
    client.append(Value(Object{{"n", 2}, {"pad", "xx"}}));
    client.seal(); // past the bound: the newer batch is dropped, not the one in flight
    // A batch stays on disk while its upload is unanswered, so the file in flight is still listed
    // here. Together the two would take 38 bytes against a bound of 20.
    EXPECT_EQ(sealedContents(client), std::vector<std::string>{"{\"n\":1,\"pad\":\"xx\"}\n"});
    EXPECT_EQ(client.droppedBatchCount(), 1u);
    intake.release();
    ASSERT_TRUE(intake.waitForRecords(1));
    EXPECT_EQ(intake.records(), std::vector<Value>{Value(Object{{"n", 1}, {"pad", "xx"}})});
}

TEST_F(SpoolUploadTest, ARefusedBatchIsDroppedAndAFailedOneRetried) {
    // 400, 413 and 422 condemn the batch; the others say the intake or its settings are wrong.
    struct Case {
        int status;
        bool kept;
    } cases[] = {{300, true}, {401, true}, {403, true},  {404, true},  {408, true}, {429, true},
                 {500, true}, {503, true}, {400, false}, {413, false}, {422, false}};
    for (const auto& c : cases) {
        // Each status gets a spool of its own, so no case finds another's batch. The delay of an
        // hour rules out a retry by timer: a second attempt can only come from the new upload set
        // below.
        SpoolClient client("retried-" + std::to_string(c.status), SpoolClient::defaultMaximumFileSize,
                           {.retryDelay = std::chrono::hours(1)});
        intake.setStatus(c.status);
        client.append(Value(Object{{"status", c.status}}));
        client.seal();
        // The intake serves all the cases, so its totals carry over from one to the next and each
        // case counts from where it starts.
        const auto before = intake.records().size();
        const int attempts = intake.attempts();
        client.setUpload(upload);
        ASSERT_TRUE(intake.waitForAttempts(attempts + 1)) << c.status;
        // The intake counts an attempt before the client has seen the answer, so the drop may come
        // a little later. Waiting for it here keeps the checks below from running too early.
        if (!c.kept) {
            ASSERT_TRUE(testsupport::pollUntil([&] { return client.droppedBatchCount() == 1; })) << c.status;
        }
        EXPECT_EQ(sealedContents(client).size(), c.kept ? 1u : 0u) << c.status;
        EXPECT_EQ(client.droppedLineCount(), c.kept ? 0u : 1u) << c.status;
        intake.setStatus(200);
        if (c.kept) {
            client.setUpload(upload); // a new upload tries again at once
            ASSERT_TRUE(intake.waitForRecords(before + 1)) << c.status;
            EXPECT_EQ(intake.records().back(), Value(Object{{"status", c.status}}));
            EXPECT_TRUE(testsupport::pollUntil([&] { return sealedContents(client).empty(); })) << c.status;
        }
    }
}

TEST_F(SpoolUploadTest, EachFailureDoublesTheWaitBeforeTheNextAttempt) {
    using namespace std::chrono_literals;
    SpoolClient client("backoff", SpoolClient::defaultMaximumFileSize, {.retryDelay = 1ms});
    intake.setStatus(500);
    // Arrivals 1 to 3 are below 4 and get their answer at once. The wait goes from 0 to 1, 2 and
    // then 4 ms, and stays there while the fourth request is held.
    intake.holdFrom(4); // three failures answered, the fourth attempt in flight
    client.append(Value(Object{{"n", 1}}));
    client.seal();
    EXPECT_EQ(client.retryDelay(), 0ms);
    client.setUpload(upload);
    // Waits for arrivals and not for attempts: a held request has no answer yet, so it would not
    // count as an attempt.
    ASSERT_TRUE(intake.waitForArrivals(4));
    EXPECT_EQ(client.retryDelay(), 4ms);
    // The intake reads its status after the hold ends, so setting it before the release makes the
    // fourth request succeed.
    intake.setStatus(200);
    intake.release();
    ASSERT_TRUE(intake.waitForRecords(1));
}

TEST_F(SpoolUploadTest, AnUploadStillUnfinishedAtItsTimeOutIsCancelledAndRetried) {
    using namespace std::chrono_literals;
    // The answer trickles in for as long as the client listens: only the upload's own time-out
    // frees the one upload slot.
    intake.trickle();
    SpoolClient client("trickled", SpoolClient::defaultMaximumFileSize,
                       {.retryDelay = 1ms, .uploadTimeout = 100ms});
    client.append(Value(Object{{"n", 1}}));
    client.seal();
    client.setUpload(upload);
    // A second request can arrive only after the first has given up the slot, so this shows both
    // the cancellation and the retry. The status of 200 alone does not deliver a batch whose
    // answer never ends.
    ASSERT_TRUE(intake.waitForArrivals(2));
    EXPECT_EQ(sealedContents(client).size(), 1u) << "a cancelled upload keeps its batch";
    EXPECT_EQ(client.droppedLineCount(), 0u);
}

TEST_F(SpoolUploadTest, WhileUploadingABatchGoesOutOnceFullOrOld) {
    using namespace std::chrono_literals;
    // One digit and 29 letters make 30 characters; the quotes and the line break bring the line to
    // 33 bytes.
    const auto record = [](int n) {
        return Value(std::to_string(n) + std::string(29, 'x'));
    }; // 33-byte lines
    // Without an upload the open batch stays however old it grows.
    SpoolClient idle("idle", SpoolClient::defaultMaximumFileSize, {.uploadInterval = 0ms});
    idle.append(record(0));
    idle.flush();
    EXPECT_TRUE(sealedContents(idle).empty());

    // Two lines take 66 of the 70 bytes. The interval of an hour keeps age out of it, so only the
    // size can send this batch.
    SpoolClient full("full", 70, {.uploadInterval = 1h});
    full.setUpload(upload);
    full.append(record(1));
    full.append(record(2));
    full.flush(); // the open batch is full, and the upload has found nothing to send yet
    // This line would bring the batch to 99 bytes, so the first two are sealed and sent while it
    // stays behind in the new open batch.
    full.append(record(3));
    ASSERT_TRUE(intake.waitForRecords(2));
    EXPECT_EQ(intake.records(), (std::vector<Value>{record(1), record(2)}));

    // The reverse case: one line is far from the size limit, so only its age of 20 ms can send it.
    // The intake then holds three records, two of them from the client before.
    SpoolClient old("old", SpoolClient::defaultMaximumFileSize, {.uploadInterval = 20ms});
    old.setUpload(upload);
    old.append(record(4));
    ASSERT_TRUE(intake.waitForRecords(3));
    EXPECT_EQ(intake.records().back(), record(4));
}

TEST_F(SpoolUploadTest, BatchesLeftByAnEarlierProcessGoOutOnceAnUploadIsSet) {
    {
        SpoolClient earlier("left");
        earlier.append(Value(Object{{"n", 0}}));
        earlier.seal();
    }
    SpoolClient client("left");
    // Setting the upload must itself start the search for waiting batches, since this client never
    // appends or seals anything.
    client.setUpload(upload);
    ASSERT_TRUE(intake.waitForRecords(1));
    EXPECT_EQ(intake.records(), std::vector<Value>{Value(Object{{"n", 0}})});
}

TEST_F(SpoolUploadTest, ASealedBatchThatIsASymbolicLinkIsRemovedUnsent) {
    SpoolClient client("linked-batch");
    client.append(Value(Object{{"n", 1}}));
    client.seal();
    testsupport::writeFile(directory / "elsewhere", "{\"n\":0}\n");
    const auto link = client.batchDirectory() / "0-1.jsonl"; // before every sealed batch
    std::filesystem::create_symlink(directory / "elsewhere", link);
    // The link is in place before the upload starts and sorts first, so the client has to deal
    // with it before it reaches the real batch.
    client.setUpload(upload);
    ASSERT_TRUE(intake.waitForRecords(1));
    EXPECT_EQ(intake.records(), std::vector<Value>{Value(Object{{"n", 1}})});
    // Asks about the link itself, without following it. The client must remove the link and leave
    // its target as it was.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testsupport::readFile(directory / "elsewhere"), "{\"n\":0}\n");
}

} // namespace
} // namespace diagnostics::tests
