#include "Platform/XPC/Frame.h"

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

void feed(FrameReader& reader, const Bytes& bytes) {
    auto room = reader.prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    reader.commit(bytes.size());
}

} // namespace

TEST(FrameReader, ReassemblesFramesSplitAtEveryByte) {
    Bytes stream;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        Bytes one = frame(id, Bytes(id * 5, static_cast<std::uint8_t>(id)), id == 2, id == 3 ? 7 : 0);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    FrameReader reader(Limits{});
    std::vector<Frame> frames;
    for (std::uint8_t byte : stream) {
        feed(reader, {byte});
        while (auto next = reader.next())
            frames.push_back(std::move(*next));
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
    const Case cases[] = {
        {"version 2", 4, 2},
        {"unknown flag", 5, 0x02},
        {"reserved byte", 7, 1},
        {"message id skips one", 15, 2},
        {"payload above the limit", 1, 0x10}, // 0x00100001 bytes > 1 MiB
    };
    Limits limits;
    limits.maxFrameSize = 1 << 20;
    for (const Case& c : cases) {
        Bytes bytes = frame(1, {0xa0});
        bytes[c.offset] = c.value;
        FrameReader reader(limits);
        feed(reader, bytes);
        EXPECT_THROW(reader.next(), FramingError) << c.name;
    }
}

TEST(FrameReader, RejectsReusedMessageID) {
    FrameReader reader(Limits{});
    feed(reader, frame(1, {0xa0}));
    feed(reader, frame(1, {0xa0}));
    EXPECT_TRUE(reader.next());
    EXPECT_THROW(reader.next(), FramingError);
}

TEST(FrameReader, ReportsAPartialFrame) {
    FrameReader reader(Limits{});
    Bytes bytes = frame(1, Bytes(100, 0));
    bytes.resize(40);
    feed(reader, bytes);
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.hasPartialFrame());
}

TEST(ScanPayload, ClassifiesPayloads) {
    struct Case {
        const char* name;
        Bytes bytes;
        PayloadShape shape;
    };
    auto nested = [](std::size_t depth, std::uint8_t opener) {
        Bytes bytes(depth, opener);
        bytes.push_back(0x01);
        return bytes;
    };
    const Case cases[] = {
        {"small map", {0xa1, 0x61, 'a', 0x01}, PayloadShape::wellFormed},
        {"uuid tag",
         [] {
             Bytes b = {0xd8, 0x25, 0x50};
             b.resize(19, 0x11);
             return b;
         }(),
         PayloadShape::wellFormed},
        {"indefinite map and string", {0xbf, 0x7f, 0x61, 'a', 0xff, 0x80, 0xff}, PayloadShape::wellFormed},
        {"float64", {0xfb, 0, 0, 0, 0, 0, 0, 0, 0}, PayloadShape::wellFormed},
        {"128 levels", nested(128, 0x81), PayloadShape::wellFormed},
        {"empty", {}, PayloadShape::malformed},
        {"trailing byte", {0x01, 0x01}, PayloadShape::malformed},
        {"truncated string", {0x65, 'a'}, PayloadShape::malformed},
        {"map missing a value", {0xa1, 0x01}, PayloadShape::malformed},
        {"reserved additional info", {0x1c}, PayloadShape::malformed},
        {"stray break", {0xff}, PayloadShape::malformed},
        {"odd indefinite map", {0xbf, 0x01, 0xff}, PayloadShape::malformed},
        {"huge array count", {0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, PayloadShape::malformed},
        {"unterminated indefinite array", {0x9f, 0x01}, PayloadShape::malformed},
        {"129 levels of arrays", nested(129, 0x81), PayloadShape::tooDeep},
        {"129 levels of tags", nested(129, 0xc6), PayloadShape::tooDeep},
        {"deep indefinite arrays", nested(100000, 0x9f), PayloadShape::tooDeep},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanPayload(c.bytes, 128), c.shape) << c.name;
}
