// The event-stream reader over scripted lines: the line grammar, the end rule, indexes and byte
// counts, deltas per channel and resuming from a message's context.
#include "APIClient/EventSource/EventSourceMessage.h"
#include "APICore/APICoding.h"
#include "CoreToolbelt/Optional.h"
#include "MetricRecording.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/AsyncLineSequence.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/URLLoading/URLRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

using namespace vtr;

namespace {

// Feeds scripted event-stream text through the reader and compares the messages, contexts, log
// entries and final error that come out. Most reader tests go through read or readBytes, which
// fill and finish a source stream, wrap it in an EventSourceLineSequence and hand the message
// stream to readAll, which drains it on a task while the test thread blocks. The remaining tests
// work one layer down, on a single line's classification, on patch decoding or on splitting bytes
// into lines. The log recorder is shared by the whole process, so tests that count its entries
// clear it first, and the metric test installs its own service before it reads anything.
struct Named {
    std::string name;
    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("name", &Named::name));
    }
};

// The target of the delta tests: its one field is what the patch path "/text" writes to, and a
// patch that puts a number there makes the document undecodable as this type.
struct Document {
    std::string text;
    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("text", &Document::text));
    }
};

// The outcome of one drained stream. Messages and error are not alternatives: a stream that breaks
// off after two messages gives both of them and the error.
template <typename T>
struct Reading {
    std::vector<EventSourceMessage<T>> messages;
    // Null when the stream ended normally.
    std::exception_ptr error;
};

// Takes every message of `stream`, to its end.
template <typename T>
Reading<T> readAll(platform::AsyncStream<EventSourceMessage<T>> stream) {
    // The closure must stay a named local. A coroutine lambda reads its captures from the closure
    // object, not from its own frame, so `body` has to live until blockingValue returns.
    auto body = [stream]() -> platform::Awaitable<Reading<T>> {
        Reading<T> reading;
        auto iterator = stream.makeAsyncIterator();
        try {
            while (auto message = co_await iterator.next())
                reading.messages.push_back(std::move(*message));
        } catch (...) {
            // The failure is stored rather than rethrown, so the messages that arrived before it
            // can still be checked.
            reading.error = std::current_exception();
        }
        co_return reading;
    };
    return platform::Task<Reading<T>>::spawn(body).blockingValue();
}

// Reads `lines` as a stream would deliver them, to the end.
template <typename T>
Reading<T> read(const std::vector<std::string>& lines,
                std::optional<EventSourceMessageParsingContext> from = std::nullopt) {
    testhooks::programRecorder(); // the process's logging is set up before the reader's log exists
    auto [source, feed] = platform::AsyncStream<std::string>::makeStream();
    for (const auto& line : lines)
        feed.yield(line);
    // All lines are queued before reading starts. Finishing the feed is what lets the reader see
    // the end of the input; without it a script with no [DONE] would leave the blocking wait
    // hanging.
    feed.finish();
    return readAll(messages<T>(EventSourceLineSequence<platform::AsyncStream<std::string>>(source),
                               std::move(from), APICoding::decoder()));
}

// Reads `lines` as a body would deliver them: each ended by LF, in chunks of `chunkSize` bytes
// split into lines again.
template <typename T>
Reading<T> readBytes(const std::vector<std::string>& lines, std::size_t chunkSize) {
    testhooks::programRecorder();
    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\n";
    using Bytes = platform::AsyncStream<platform::Data>;
    auto [source, feed] = Bytes::makeStream();
    // Chunks ignore line boundaries, and substr shortens the last one to what is left. With a size
    // of 7, a line starting `data: {"name"` is cut after the brace. A `chunkSize` of 0 would never
    // advance, so it must be positive.
    for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
        const auto chunk = std::string_view(bytes).substr(at, chunkSize);
        feed.yield(platform::Data(chunk.begin(), chunk.end()));
    }
    feed.finish();
    using Lines = platform::AsyncLineSequence<Bytes>;
    return readAll(
        messages<T>(EventSourceLineSequence<Lines>(Lines(source)), std::nullopt, APICoding::decoder()));
}

// Gives the code of a URLError and 0 otherwise. A 0 therefore stands both for no error and for an
// error of another type; tests that need to tell these apart look at the exception pointer itself.
long urlErrorCode(const std::exception_ptr& error) {
    if (!error)
        return 0;
    try {
        std::rethrow_exception(error);
    } catch (const platform::URLError& urlError) {
        return urlError.code();
    } catch (...) {
        return 0;
    }
}

TEST(EventSourceLine, ClassifiesEachLine) {
    using C = EventSourceLine::Content::Case;
    struct Case {
        const char* raw;
        C kind;
        std::string first;  // the case's text (the name of an unknown field)
        std::string second; // an unknown field's value
        bool lineDelimitedJSON = false;
    };
    // The table fixes these rules. Exactly one space after the colon is dropped, so "data:  x"
    // keeps a space and "data:  [DONE]" is ordinary data. Only the first colon splits, as in
    // "data: a:b". Field names are case-sensitive, and a bare "data" is data with empty text. A
    // line of blanks is unknown, not empty. A line that is itself a JSON object is trimmed and
    // taken as data with the line-delimited flag set, while the same kind of object behind "data:"
    // leaves the flag unset.
    const Case cases[] = {
        {"data: x", C::data, "x", ""},
        {"data:x", C::data, "x", ""},
        {"data:  x", C::data, " x", ""},
        {"data: a:b", C::data, "a:b", ""},
        {"data: [DONE]", C::done, "", ""},
        {"data:[DONE]", C::done, "", ""},
        {"data:  [DONE]", C::data, " [DONE]", ""},
        {"[DONE]", C::unknown, "[DONE]", ""},
        {": keep", C::comment, " keep", ""},
        {"", C::emptyLine, "", ""},
        {"   ", C::unknown, "   ", ""},
        {"event: delta", C::event, "delta", ""},
        {"id: 7", C::id, "7", ""},
        {"retry: 10", C::retry, "10", ""},
        {"Data: x", C::unknown, "Data", "x"},
        {"data", C::data, "", ""},
        {R"(  {"a":"b:c"} )", C::data, R"({"a":"b:c"})", "", true},
        {R"({"wss_url" : 1})", C::data, R"({"wss_url" : 1})", "", true},
        {R"(data: {"a":1})", C::data, R"({"a":1})", ""},
    };
    for (const auto& c : cases) {
        const EventSourceLine line(c.raw);
        EXPECT_EQ(line.raw(), c.raw);
        // A wrong kind stops the test here, since the visit below would then compare the expected
        // text with another case's payload.
        ASSERT_EQ(line.kind(), c.kind) << c.raw;
        EXPECT_EQ(line.isLineDelimitedJSON(), c.lineDelimitedJSON) << c.raw;
        std::visit(
            [&](const auto& payload) {
                using P = std::decay_t<decltype(payload)>;
                // The payload type decides what is compared: an unknown field has a name and a
                // value, other cases a text. A payload with neither is checked by its kind alone,
                // and `second` matters only for unknown fields.
                if constexpr (std::is_same_v<P, EventSourceLine::Content::Unknown>) {
                    EXPECT_EQ(payload.name, c.first) << c.raw;
                    EXPECT_EQ(payload.value, c.second) << c.raw;
                } else if constexpr (requires { payload.text; }) {
                    EXPECT_EQ(payload.text, c.first) << c.raw;
                }
            },
            line.content().value);
    }
    // An object with a string under "wss_url" makes the constructor throw, and the error carries
    // the whole line. The table's object with a number under that key stays plain data.
    const std::string upgrade = R"({"wss_url":"wss://example.test/x"})";
    try {
        EventSourceLine line(upgrade);
        ADD_FAILURE() << "no upgrade";
    } catch (const EventSourceLineError& error) {
        EXPECT_EQ(error.webSocketUpgradeLine(), upgrade);
        EXPECT_EQ(error.domain(), "APIClient.EventSourceLineError");
    }
}

TEST(EventSourceReader, EndsNormallyOnlyAfterDoneOrAPureJSONLinesStream) {
    // Installed before the first read so that it receives the counters of all the streams below.
    // The local also keeps the service alive, as its destructor resets the metric set-up.
    auto metrics = apiclienttests::MetricRecording::install();
    struct Case {
        std::vector<std::string> lines;
        std::size_t messages;
        bool lost;
    };
    // [DONE] ends reading at once, so the line after it yields no message. JSON lines may simply
    // stop, and a blank line among them does no harm. One "data:" line in such a stream brings
    // back the need for [DONE]. A stream that is empty or holds only blanks has shown no JSON line
    // and counts as lost.
    const Case cases[] = {
        {{R"(data: {"name":"a"})", "data: [DONE]", R"(data: {"name":"never read"})"}, 1, false},
        {{R"({"name":"a"})", R"( {"name":"b"} )", ""}, 2, false},
        {{R"({"name":"a"})", R"(data: {"name":"b"})"}, 2, true},
        {{R"(data: {"name":"a"})"}, 1, true},
        {{}, 0, true},
        {{"", ""}, 0, true},
        {{"   "}, 0, true},
    };
    std::size_t lost = 0;
    for (const auto& c : cases) {
        const auto reading = read<Named>(c.lines);
        EXPECT_EQ(reading.messages.size(), c.messages) << testing::PrintToString(c.lines);
        EXPECT_EQ(urlErrorCode(reading.error), c.lost ? long{platform::URLError::networkConnectionLost} : 0L)
            << testing::PrintToString(c.lines);
        // The flag adds 0 or 1, which makes 5 for the seven cases.
        lost += c.lost;
    }
    // The counters are fetched only after the metrics handed on so far are delivered. Comparing
    // for equality also shows that the two normal ends sent no missing_done_message.
    const auto counts = metrics->counts();
    EXPECT_EQ(std::count_if(counts.begin(), counts.end(),
                            [](const auto& metric) { return metric.metric == "missing_done_message"; }),
              static_cast<long>(lost));
}

TEST(EventSourceReader, IndexesEveryDataLineAndCountsTheBytesSinceThePreviousOne) {
    // Entries left by earlier tests in the same process would otherwise be counted below.
    testhooks::programRecorder()->clear();
    const std::vector<std::string> lines = {"event: custom",
                                            "",
                                            ": c",
                                            R"(data: {"name":"a"})",
                                            R"(data: {"name":"b"})",
                                            "id: 1",
                                            "event: ping",
                                            "data: ignored",
                                            "data: not json",
                                            "retry: 5",
                                            R"(data: {"name":"c"})",
                                            "data: [DONE]"};
    const auto reading = read<Named>(lines);
    EXPECT_FALSE(reading.error);
    ASSERT_EQ(reading.messages.size(), 3u);
    // std::tie builds a tuple of references, so the three names refer to the vector's elements and
    // nothing is copied.
    const auto& [first, second, third] =
        std::tie(reading.messages[0], reading.messages[1], reading.messages[2]);
    EXPECT_EQ(first.data.name, "a");
    // The event name waits for the next data line: the blank line and the comment in between do
    // not clear it.
    EXPECT_EQ(first.event, "custom");
    EXPECT_EQ(first.parsingContext.eventIndex, 1);
    // The counted lines are "event: custom", ": c" and the data line itself. Line ends are not
    // counted, and the empty line adds 0.
    EXPECT_EQ(first.parsingContext.bytesSinceLastMessage, 13 + 3 + 18);
    // The data line above used up "custom", so the name does not carry over to a second data line.
    EXPECT_EQ(second.event, std::nullopt);
    EXPECT_EQ(second.parsingContext.eventIndex, 2);
    EXPECT_EQ(second.parsingContext.bytesSinceLastMessage, 18);
    // The ping and the undecodable line count as data lines and restart the byte count.
    EXPECT_EQ(third.parsingContext.eventIndex, 5);
    EXPECT_EQ(third.parsingContext.bytesSinceLastMessage, 8 + 18);
    const auto skipped = testhooks::programRecorder()->entriesOn("event_source", "Could not decode");
    // "ignored" is no JSON either, so a single entry shows that the ping's data is dropped without
    // a decoding attempt.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].text, "Could not decode the expected object Named. Continuing");
    EXPECT_TRUE(skipped[0].error.has_value());
}

// A delta stream that leaves out more each time: the second patch names no channel or path, and
// the third gives only a value. It has no [DONE], so callers that need a normal end must add one.
std::vector<std::string> deltas() {
    return {"event: delta_encoding", R"(data: "v1")",
            "event: delta",          R"(data: {"c":0,"o":"add","p":"/text","v":"Hel"})",
            "event: delta",          R"(data: {"o":"append","v":"lo"})",
            "event: delta",          R"(data: {"v":"!"})"};
}

TEST(EventSourceReader, DeltasInheritChannelOperationAndPathAndResumeFromAContext) {
    // Only the messages are examined here, because a "data:" stream without [DONE] ends with a
    // lost connection.
    auto reading = read<Document>(deltas());
    ASSERT_EQ(reading.messages.size(), 3u);
    std::vector<std::string> texts;
    for (const auto& message : reading.messages) {
        texts.push_back(message.data.text);
        EXPECT_EQ(message.event, "delta");
    }
    // Each message carries the whole document so far, not the piece just received.
    EXPECT_EQ(texts, (std::vector<std::string>{"Hel", "Hello", "Hello!"}));
    const auto& last = reading.messages[2].parsingContext;
    // The encoding line takes index 1 although it yields no message, so the three deltas have 2, 3
    // and 4.
    EXPECT_EQ(last.eventIndex, 4);
    ASSERT_TRUE(last.encodingFormat);
    EXPECT_EQ(last.encodingFormat->knownValue(), KnownStreamEncodingFormat::v1);
    ASSERT_TRUE(last.lastJSONPatch);
    // The remembered patch is the completed one. The third delta had only "v", yet it is kept with
    // channel 0 from the first and append from the second, ready for the next delta to inherit.
    EXPECT_EQ(last.lastJSONPatch->channel, 0);
    EXPECT_EQ(last.lastJSONPatch->operation, JSONPatch::Operation::append);
    // Pins the wire form of a context. The 57 bytes are 12 for "event: delta" plus 45 for its data
    // line, and the path is written without its leading slash.
    EXPECT_EQ(
        platform::coding::JSONEncoder().encode(reading.messages[0].parsingContext),
        R"({"eventIndex":2,"bytesSinceLastMessage":57,"encodingFormat":"v1",)"
        R"("lastJSONMessageByChannel":{"0":{"text":"Hel"}},"lastJSONPatch":{"c":0,"o":"add","p":"text","v":"Hel"}})");

    // Resumed from the second message: the same final document, indexes continuing.
    auto resumed = read<Document>({"event: delta", R"(data: {"v":"!"})", "event: delta",
                                   R"(data: {"c":1,"o":"add","p":"/text","v":"new"})", "data: [DONE]"},
                                  reading.messages[1].parsingContext);
    EXPECT_FALSE(resumed.error);
    ASSERT_EQ(resumed.messages.size(), 2u);
    EXPECT_EQ(resumed.messages[0].data.text, "Hello!");
    // The context resumed from has index 3, so counting goes on with 4.
    EXPECT_EQ(resumed.messages[0].parsingContext.eventIndex, 4);
    EXPECT_EQ(resumed.messages[1].data.text, "new"); // a new channel starts from an empty object
    // One document is kept per channel: "Hello!" under 0 and "new" under 1.
    EXPECT_EQ(resumed.messages[1].parsingContext.lastJSONMessageByChannel.size(), 2u);
}

TEST(EventSourceReader, ABrokenDeltaEndsTheStreamWithItsError) {
    testhooks::programRecorder()->clear();
    // Without a channel, the first delta cannot be placed.
    auto reading = read<Document>({"event: delta", R"(data: {"o":"add","p":"/text","v":"secret"})"});
    EXPECT_TRUE(reading.messages.empty());
    ASSERT_TRUE(reading.error);
    // There is no earlier patch to inherit a channel from, so unwrapping the missing channel
    // throws and the stream ends with that error.
    EXPECT_THROW(std::rethrow_exception(reading.error), OptionalUnwrapFailedError);
    auto applying = testhooks::programRecorder()->entriesOn("event_source", "Error applying JSONPatch diff");
    ASSERT_EQ(applying.size(), 1u);
    EXPECT_EQ(applying[0].attributes->at("ios.delta_streaming.patch.operation").description(), "add");
    EXPECT_EQ(applying[0].attributes->at("ios.delta_streaming.patch.path").description(), "text");
    // The operation and path may appear in the log as they are, but the document's text must not,
    // since it is the content of a message.
    EXPECT_EQ(applying[0].attributes->at("ios.delta_streaming.patch.value").description().find("secret"),
              std::string::npos);

    // A delta that is no patch.
    reading = read<Document>({"event: delta", R"(data: {"o":"explode"})"});
    ASSERT_TRUE(reading.error);
    EXPECT_THROW(std::rethrow_exception(reading.error), platform::coding::DecodingError);
    // The recorder has not been cleared since the first read, so the entry is picked out by its
    // own text.
    EXPECT_EQ(
        testhooks::programRecorder()->entriesOn("event_source", "Error decoding JSONPatch delta").size(), 1u);

    // A document that does not decode as T still moves on; the next delta builds on it.
    reading = read<Document>({"event: delta", R"(data: {"c":0,"o":"add","p":"/text","v":1})", "event: delta",
                              R"(data: {"o":"replace","v":"ok"})", "data: [DONE]"});
    EXPECT_FALSE(reading.error);
    ASSERT_EQ(reading.messages.size(), 1u);
    // The failed delta still left its channel, path and document behind. The replace names neither
    // channel nor path, and it lands on "/text" of channel 0.
    EXPECT_EQ(reading.messages[0].data.text, "ok");
    EXPECT_EQ(reading.messages[0].parsingContext.eventIndex, 2);
}

// What reading a delta's text gives: the patch in its wire form, or the error's type and text.
std::string deltaReading(const std::function<JSONPatch()>& decode) {
    try {
        return platform::coding::JSONEncoder().encode(decode());
    } catch (const std::exception& error) {
        // The text of typeid differs between compilers, so such a result is compared only with
        // another one made in the same program, never with a fixed string.
        return std::string(typeid(error).name()) + ": " + error.what();
    }
}

// JSONPatch has two ways in, straight from the text and through the decoder's general path. They
// must agree on the patch and, for bad input, on the type and wording of the error.
TEST(EventSourceReader, ReadsADeltaFromItsTextAsFromItsCodingTree) {
    platform::coding::JSONDecoder plain;
    // "x" reads as "c", and "c" as "z": the first key read as "c" holds.
    platform::coding::JSONDecoder renaming;
    renaming.keyDecodingStrategy = platform::coding::KeyDecodingStrategy::custom([](std::string_view key) {
        return key == "x" ? std::string("c") : key == "c" ? std::string("z") : std::string(key);
    });
    // The loop runs up to and including the limit, so the path has one step more than
    // maximumDepth. A limit of 3 would give "/a/a/a/a".
    const std::string deep = R"({"p":")" + [] {
        std::string path;
        for (std::size_t i = 0; i <= JSONValue::maximumDepth; ++i)
            path += "/a";
        return path;
    }() + R"("})";
    const std::vector<std::string> texts = {
        R"({"c":0,"o":"add","p":"/text","v":"Hel"})",
        R"({"v":"!"})",
        R"({"v":null})",
        "{}",
        R"({"c":null,"o":null,"p":null,"v":false})",
        R"({"c":1,"c":2,"v":"a","v":3})",
        R"({"c":"1"})",
        R"({"c":"1","c":1})",
        R"({"c":1.0})",
        R"({"c":1.5})",
        R"({"c":18446744073709551615})",
        R"({"o":"explode"})",
        R"({"o":5})",
        R"({"p":5})",
        deep,
        R"({"v":{"a":[1,{"b":null}]}})",
        R"({"v":[]})",
        R"({"v":2.5,"c":-9223372036854775808})",
        R"({"other":{"n":[1]},"v":"ok"})",
        R"({"\u0063":3,"v":"caf\u00e9 \ud83d\ude00 \"q\""})",
        R"({"x":5,"c":1})",
        R"({"c_":1,"_o":"add","o_p":"x"})",
        R"({"v":1} x)",
        R"({"v":"a")",
        "{\"v\":\"\xff\"}",
        "[1]",
        R"("text")",
        "null",
        "",
    };
    // Key handling belongs to the decoder, so a direct read that looked for the literal key "c"
    // would differ from the general path under the renaming one.
    for (const auto* decoder :
         std::vector<const platform::coding::JSONDecoder*>{&plain, &APICoding::decoder(), &renaming}) {
        for (const auto& text : texts) {
            EXPECT_EQ(deltaReading([&] { return JSONPatch::decode(text, *decoder); }),
                      deltaReading([&] { return decoder->decode<JSONPatch>(text); }))
                << text;
        }
    }
}

// From bytes the reader takes the lines a chunk already holds without awaiting each; what it
// reads must not depend on that.
TEST(EventSourceReader, ReadsTheSameFromBytesAsFromLines) {
    // Flattens a reading into strings, messages first and the error last, so that two readings can
    // be compared whole and a mismatch prints readably.
    auto describe = [](const Reading<JSONValue>& reading) {
        platform::coding::JSONEncoder encoder;
        // Sorted keys give equal objects the same text, whatever order their members are held in.
        encoder.outputFormatting = platform::coding::JSONEncoder::OutputFormatting::sortedKeys;
        std::vector<std::string> out;
        for (const auto& message : reading.messages)
            out.push_back(encoder.encode(message));
        if (reading.error) {
            try {
                std::rethrow_exception(reading.error);
            } catch (const EventSourceLineError& error) {
                out.push_back("webSocketUpgrade " + error.webSocketUpgradeLine());
            } catch (const platform::URLError& error) {
                out.push_back("URLError " + std::to_string(error.code()));
            } catch (const std::exception& error) {
                // The handler for the base class comes last; placed earlier it would take the
                // errors that are described in more detail above.
                out.push_back(typeid(error).name());
            }
        }
        return out;
    };
    auto withDone = deltas();
    withDone.push_back("data: [DONE]");
    // The scripts cover deltas, skipped data with a lost end, JSON lines, and an upgrade line
    // between two data lines, where both ways of reading must stop at the same point.
    const std::vector<std::vector<std::string>> streams = {
        withDone,
        {R"(data: {"name":"a"})", ": c", "event: ping", "data: {}", "data: not json", "",
         R"(data: {"name":"b"})"},
        {R"({"name":"a"})", R"( {"name":"b"} )"},
        {R"(data: {"name":"a"})", R"({"wss_url":"wss://x"})", R"(data: {"name":"b"})", "data: [DONE]"},
    };
    for (const auto& lines : streams) {
        const auto expected = describe(read<JSONValue>(lines));
        // At 4096 bytes a whole script fits in one chunk, so many lines are at hand together. At 7
        // bytes lines are cut in the middle and must be joined across chunks.
        for (const std::size_t chunkSize : {std::size_t{4096}, std::size_t{7}})
            EXPECT_EQ(describe(readBytes<JSONValue>(lines, chunkSize)), expected)
                << testing::PrintToString(lines) << " in chunks of " << chunkSize;
    }
}

TEST(AsyncLineSequence, SplitsAtEveryTerminatorAcrossChunksAndBoundsTheLine) {
    // Each line is awaited, or (`takeReady`) taken without waiting while the chunk at hand holds
    // it and awaited only when it does not; both must give the same lines. `ready` counts the
    // lines taken without waiting.
    struct Read {
        std::vector<std::string> lines;
        int ready = 0;
    };
    auto split = [](std::vector<std::string> chunks, std::size_t limit, bool takeReady) {
        auto [source, feed] = platform::AsyncStream<platform::Data>::makeStream();
        for (const auto& chunk : chunks)
            feed.yield(platform::Data(chunk.begin(), chunk.end()));
        feed.finish();
        platform::AsyncLineSequence<platform::AsyncStream<platform::Data>> sequence(source, limit);
        auto body = [sequence, takeReady]() -> platform::Awaitable<Read> {
            Read out;
            auto iterator = sequence.makeAsyncIterator();
            for (;;) {
                // An empty result here means only that no complete line is at hand. It does not
                // mark the end of the input; that is learnt from next() alone.
                auto line = takeReady ? iterator.nextIfReady() : std::nullopt;
                if (line) {
                    ++out.ready;
                } else {
                    auto awaited = co_await iterator.next();
                    if (!awaited)
                        break;
                    line = std::move(awaited);
                }
                out.lines.push_back(std::move(*line));
            }
            co_return out;
        };
        return platform::Task<Read>::spawn(body).blockingValue();
    };
    for (const bool takeReady : {false, true}) {
        auto lines = [&](std::vector<std::string> chunks, std::size_t limit) {
            return split(std::move(chunks), limit, takeReady).lines;
        };
        // The CR and LF that end "a" arrive in different chunks but count as one terminator. A
        // lone CR ends "b", two LFs in a row give an empty line, and "d" is delivered although
        // nothing ends it.
        EXPECT_EQ(lines({"a\r", "\nb\rc\n\nd"}, 16), (std::vector<std::string>{"a", "b", "c", "", "d"}));
        // Four bytes at a limit of 4 are allowed, and the terminator is not counted.
        EXPECT_EQ(lines({"ab", "cd\n"}, 4), (std::vector<std::string>{"abcd"}));
        // The CR after "x" ends that line by itself. The CR LF in the next chunk is then a
        // terminator of its own, which gives the empty line.
        EXPECT_EQ(lines({"x\r", "\r\n", "ab", "c", "d\r\ne"}, 16),
                  (std::vector<std::string>{"x", "", "abcd", "e"}));
        // The limit applies to the joined line: 2 and 3 bytes make 5, though neither piece is too
        // long.
        EXPECT_THROW(lines({"ab", "cde\n"}, 4), platform::LineTooLongError);
        // An unterminated line is bounded as well, and a good line before it does not prevent the
        // error.
        EXPECT_THROW(lines({"ok\nabcde"}, 4), platform::LineTooLongError);
    }
    // Only what the chunk at hand ends is ready: "c" and "" after "b" was awaited with the second
    // chunk; "a" needs the first chunk, and "d" the end of the input.
    EXPECT_EQ(split({"a\r", "\nb\rc\n\nd"}, 16, true).ready, 2);
}

} // namespace
