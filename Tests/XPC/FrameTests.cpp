/*
 * Checks the framing and the payload parser in memory, without sockets. The framing tests encode
 * frames, copy the bytes into a FrameReader and ask it for the next frame, which gives a frame,
 * nothing while bytes are missing, or a FramingError. The payload test bypasses the reader and
 * hands bytes straight to the parser, which tells a tree from an unreadable message and from a
 * broken limit.
 */
#include "Platform/XPC/Frame.h"
#include "Platform/XPC/PayloadCoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace platform::xpc;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame(std::uint64_t id, Bytes payload, bool expectsReply = false, std::uint64_t replyTo = 0) {
    FrameHeader header;
    header.messageID = id;
    header.expectsReply = expectsReply;
    header.replyTo = replyTo;
    return encodeFrame(header, payload);
}

// The order matters: prepare lends room in the reader's own buffer, the copy fills it, and commit
// makes those bytes count as received.
void feed(FrameReader& reader, const Bytes& bytes) {
    auto room = reader.prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    reader.commit(bytes.size());
}

} // namespace

TEST(FrameReader, ReassemblesFramesSplitAtEveryByte) {
    Bytes stream;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        // The payloads are 5, 10 and 15 bytes long and filled with 1, 2 and 3. Only frame 2
        // expects a reply and only frame 3 carries a replyTo, so fields or bytes that slip into a
        // neighbouring frame show up below.
        Bytes one = frame(id, Bytes(id * 5, static_cast<std::uint8_t>(id)), id == 2, id == 3 ? 7 : 0);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    FrameReader reader(Limits{});
    // A frame's payload lies in the reader's buffer until the reader is used again: kept as a copy.
    struct Kept {
        FrameHeader header;
        Bytes payload;
    };
    std::vector<Kept> frames;
    for (std::uint8_t byte : stream) {
        // Feeding single bytes puts a break at each position of header and payload alike.
        feed(reader, {byte});
        while (auto next = reader.next())
            frames.push_back({next->header, Bytes(next->payload.begin(), next->payload.end())});
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(reader.hasPartialFrame());
    EXPECT_EQ(frames[1].header.messageID, 2u);
    EXPECT_TRUE(frames[1].header.expectsReply);
    EXPECT_FALSE(frames[0].header.expectsReply);
    EXPECT_EQ(frames[2].header.replyTo, 7u);
    EXPECT_EQ(frames[2].payload, Bytes(15, 3));
}

TEST(FrameReader, HeaderLayoutIsBigEndian) {
    Bytes bytes = frame(0x0102030405060708, {0xa0}, true, 0x1112131415161718);
    // Four bytes of payload length, then version, flags, two reserved bytes, eight bytes of
    // message ID and eight of replyTo: 24 in all before the payload. The ID bytes all differ, so a
    // swapped byte order cannot pass.
    Bytes expected = {0, 0, 0, 1,    1,    1,    0,    0,    1,    2,    3,    4,   5,
                      6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xa0};
    EXPECT_EQ(bytes, expected);
}

TEST(FrameReader, RejectsBrokenHeaders) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    };
    // Each case overwrites one byte of a valid frame with ID 1 and a one-byte payload. Offset 15
    // is the lowest byte of the message ID, which turns a first ID of 1 into 2.
    const Case cases[] = {
        {"version 2", 4, 2},
        {"unknown flag", 5, 0x02},
        {"first reserved byte", 6, 1},
        {"second reserved byte", 7, 1},
        {"message id skips one", 15, 2},
        {"payload above the limit", 1, 0x10}, // 0x00100001 bytes > 1 MiB
    };
    Limits limits;
    // Under the default limit of 8 MiB the changed length would only look like a frame still on
    // its way, so the limit is lowered to 1 MiB.
    limits.maxFrameSize = 1 << 20;
    for (const Case& c : cases) {
        Bytes bytes = frame(1, {0xa0});
        bytes[c.offset] = c.value;
        // A fresh reader for each case expects ID 1 again.
        FrameReader reader(limits);
        feed(reader, bytes);
        EXPECT_THROW(reader.next(), FramingError) << c.name;
    }
}

// The protocol's limit: a payload of 8 MiB (8,388,608 bytes), and not one byte more.
TEST(FrameReader, AcceptsPayloadsUpToEightMebibytes) {
    // Only the header is fed, with its length field rewritten to 00 80 00 00 and then 00 80 00 01.
    // The refusal must therefore come from the announced length, before a payload arrives.
    for (std::uint32_t length : {8u << 20, (8u << 20) + 1}) {
        Bytes header = frame(1, {});
        for (int i = 0; i < 4; ++i)
            header[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
        FrameReader reader(Limits{});
        feed(reader, header);
        if (length == 8u << 20)
            EXPECT_FALSE(reader.next()) << "the header of a payload of exactly the limit was refused";
        else
            EXPECT_THROW(reader.next(), FramingError) << "a payload one byte over the limit was announced";
    }
}

TEST(FrameReader, RejectsReusedMessageID) {
    FrameReader reader(Limits{});
    // Both frames are buffered before the first is taken, and the error still belongs to the
    // second alone: the first is delivered.
    feed(reader, frame(1, {0xa0}));
    feed(reader, frame(1, {0xa0}));
    EXPECT_TRUE(reader.next());
    EXPECT_THROW(reader.next(), FramingError);
}

TEST(FrameReader, ReportsAPartialFrame) {
    FrameReader reader(Limits{});
    Bytes bytes = frame(1, Bytes(100, 0));
    // The whole frame is 24 + 100 = 124 bytes; 40 leave a complete header and 16 bytes of payload.
    bytes.resize(40);
    feed(reader, bytes);
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.hasPartialFrame());
}

// The payload is read once, by the coding layer's CBOR decoder; only its depth and size limits
// close the session. Deep indefinite lengths and deep unknown tags used to close it (a separate
// scanner walked them as containers) while the decoder refused them as malformed; now both
// read as a message of no kind, as shallow ones always did.
TEST(Payload, ClosesTheSessionOnlyPastTheProtocolLimits) {
    // parse returns a value for tree, an empty result for noKind, and throws FramingError for
    // violation.
    enum class Outcome { tree, noKind, violation };
    struct Case {
        const char* name;
        Bytes bytes;
        Outcome outcome;
    };
    // Puts depth copies of the opener before inner. 0x81 is a CBOR array of one element, so a
    // depth of 128 around 0x01 is 128 arrays holding the number 1.
    auto nested = [](std::size_t depth, std::uint8_t opener, Bytes inner) {
        Bytes bytes(depth, opener);
        bytes.insert(bytes.end(), inner.begin(), inner.end());
        return bytes;
    };
    const Bytes one = {0x01};
    Bytes uuid = {0xd8, 0x25, 0x50};
    // Three bytes of tag and string head plus the 16 bytes of the UUID make 19.
    uuid.resize(19, 0x11);
    // A UUID tag counts as a level of its own: inside 127 arrays it is level 128 and passes,
    // inside 128 it is level 129 and does not. An indefinite array at level 129 breaks the limit,
    // while a run of them is refused as malformed at the first one, before any depth builds up.
    const Case cases[] = {
        {"small map", {0xa1, 0x61, 'a', 0x01}, Outcome::tree},
        {"uuid tag", uuid, Outcome::tree},
        {"128 levels", nested(128, 0x81, one), Outcome::tree},
        {"a uuid tag as level 128", nested(127, 0x81, uuid), Outcome::tree},
        {"a uuid tag as level 129", nested(128, 0x81, uuid), Outcome::violation},
        {"129 levels of arrays", nested(129, 0x81, one), Outcome::violation},
        {"an indefinite array as level 129", nested(128, 0x81, {0x9f, 0xff}), Outcome::violation},
        {"indefinite map and string", {0xbf, 0x7f, 0x61, 'a', 0xff, 0x80, 0xff}, Outcome::noKind},
        {"deep indefinite arrays", nested(100000, 0x9f, one), Outcome::noKind},
        {"129 levels of an unknown tag", nested(129, 0xc6, one), Outcome::noKind},
        {"empty", {}, Outcome::noKind},
        {"trailing byte", {0x01, 0x01}, Outcome::noKind},
        {"truncated string", {0x65, 'a'}, Outcome::noKind},
        {"huge array count", {0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, Outcome::noKind},
    };
    for (const Case& c : cases) {
        // The empty handler below leaves this value standing when FramingError is thrown.
        Outcome outcome = Outcome::violation;
        try {
            outcome = payload::parse(c.bytes, Limits{}) ? Outcome::tree : Outcome::noKind;
        } catch (const FramingError&) {
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }

    // A session's own limits hold, not only the defaults.
    Limits small;
    // The first payload is exactly two bytes and fits; the second is three.
    small.maxFrameSize = 2;
    EXPECT_TRUE(payload::parse(Bytes{0x81, 0x01}, small));
    EXPECT_THROW(payload::parse(Bytes{0x82, 0x01, 0x01}, small), FramingError);
    Limits shallow;
    shallow.maxNestingDepth = 2;
    EXPECT_TRUE(payload::parse(nested(2, 0x81, one), shallow));
    EXPECT_THROW(payload::parse(nested(3, 0x81, one), shallow), FramingError);
}
