// The LZFSE decoder against streams of the reference encoder (fixtures/, each beside its
// original) and small hand-made blocks whose every field the tests set.

#include "Tests/Compression/FuzzTarget.h"

#include "Platform/Compression/LZFSE.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::compression::decodeLZFSE;

const fs::path kHere = COMPRESSION_TESTS_DIR;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Decodes into a buffer of `capacity` bytes; the result's size is what the decoder returned.
Bytes decode(const Bytes& stream, std::size_t capacity) {
    Bytes out(capacity);
    out.resize(decodeLZFSE(out, stream));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(std::string_view s) {
    return {s.begin(), s.end()};
}

void putLE(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

const Bytes kEnd = text("bvx$");

struct Fixture {
    std::string name;
    Bytes stream;
    Bytes original;
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = [] {
        std::vector<Fixture> found;
        for (const char* name :
             {"tiny.txt", "random-2k.bin", "small-text.txt", "lzvn-3k.txt", "medium-text.txt",
              "zeros-300k.bin", "random-64k.bin", "repeats-200k.txt", "large-text.txt"}) {
            const fs::path original = kHere / "fixtures" / name;
            found.push_back({name, readFile(original.string() + ".lzfse"), readFile(original)});
        }
        return found;
    }();
    return all;
}

/// Offsets to damage: every one in a small stream; in a larger one an even spread (each probe of a
/// large stream decodes up to a megabyte and a half) and the last 8, where the end block lies.
std::vector<std::size_t> probeOffsets(std::size_t size) {
    std::vector<std::size_t> offsets;
    const std::size_t step = size <= 4096 ? 1 : size / (size <= 65536 ? 256 : 24);
    for (std::size_t at = 0; at < size; at += step) {
        offsets.push_back(at);
    }
    for (std::size_t at = size > 8 ? size - 8 : 0; at < size; ++at) {
        offsets.push_back(at);
    }
    return offsets;
}

TEST(LZFSEDecoder, EveryFixtureStreamDecodesToItsOriginal) {
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.stream.empty());
        ASSERT_FALSE(f.original.empty());
        EXPECT_TRUE(decode(f.stream, f.original.size()) == f.original);
        // Room to spare: the result is what the stream holds.
        EXPECT_TRUE(decode(f.stream, f.original.size() + 100) == f.original);
    }
}

TEST(LZFSEDecoder, ASmallerCapacityGivesExactlyTheCapacityAndThePrefix) {
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        for (std::size_t capacity : {std::size_t(1), f.original.size() / 2, f.original.size() - 1}) {
            if (capacity == 0) {
                continue;
            }
            const Bytes out = decode(f.stream, capacity);
            ASSERT_EQ(out.size(), capacity);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), f.original.begin())) << "capacity " << capacity;
        }
    }
}

TEST(LZFSEDecoder, TruncatedStreamsGiveZero) {
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        for (std::size_t length : probeOffsets(f.stream.size())) {
            const Bytes cut(f.stream.begin(), f.stream.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(decode(cut, f.original.size() + 64).size(), 0u) << "length " << length;
        }
    }
}

TEST(LZFSEDecoder, AFlippedByteGivesZeroOrAFullBufferNeverMore) {
    // Each block's output must add up to its declared size, so damage either fails or, where it
    // lands in stored bytes or enlarges a size, still fills the buffer; a stream that ended early
    // would show as a shorter result.
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        Bytes damaged = f.stream;
        Bytes out(f.original.size());
        for (std::size_t at : probeOffsets(f.stream.size())) {
            damaged[at] ^= 0xff;
            const std::size_t written = decodeLZFSE(out, damaged);
            EXPECT_TRUE(written == 0 || written == out.size()) << "offset " << at << " gave " << written;
            if (at < 4) {
                EXPECT_EQ(written, 0u) << "a damaged magic word";
            }
            damaged[at] = f.stream[at];
        }
    }
}

TEST(LZFSEDecoder, SeedsAndRegressionInputsPassTheFuzzBody) {
    for (const char* dir : {"corpus/fuzz_lzfse", "regressions"}) {
        if (!fs::is_directory(kHere / dir)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(kHere / dir)) {
            SCOPED_TRACE(entry.path().string());
            const Bytes bytes = readFile(entry.path());
            compressiontest::fuzzLZFSE(bytes.data(), bytes.size());
        }
    }
}

// A plain-header block whose tables each hold one symbol with all the states, so that decoding
// reads no bits except D's one extra bit (zero): four literals 'a', then one match L = 4, M = 3,
// D = 4 (D's symbol 4: base 4, one extra bit).
struct PlainBlock {
    std::uint32_t rawBytes = 7;
    std::uint32_t payloadBytes = 14;
    std::uint32_t literalCount = 4;
    std::uint32_t matchCount = 1;
    std::uint32_t literalPayloadBytes = 7;
    std::uint32_t lmdPayloadBytes = 7;
    std::int32_t literalBits = 0;
    std::array<std::uint16_t, 4> literalStates = {0, 1, 2, 1023};
    std::int32_t lmdBits = 0;
    std::uint16_t lState = 0, mState = 0, dState = 0;
    std::array<std::uint16_t, 20> lFrequencies{};
    std::array<std::uint16_t, 20> mFrequencies{};
    std::array<std::uint16_t, 64> dFrequencies{};
    std::array<std::uint16_t, 256> literalFrequencies{};
    Bytes literalPayload = Bytes(7);
    Bytes lmdPayload = Bytes(7);

    PlainBlock() {
        lFrequencies[4] = 64;
        mFrequencies[3] = 64;
        dFrequencies[4] = 256;
        literalFrequencies['a'] = 1024;
    }

    Bytes bytes() const {
        Bytes b(772);
        putLE(b, 0, 0x31787662, 4); // "bvx1"
        putLE(b, 4, rawBytes, 4);
        putLE(b, 8, payloadBytes, 4);
        putLE(b, 12, literalCount, 4);
        putLE(b, 16, matchCount, 4);
        putLE(b, 20, literalPayloadBytes, 4);
        putLE(b, 24, lmdPayloadBytes, 4);
        putLE(b, 28, static_cast<std::uint32_t>(literalBits), 4);
        for (int i = 0; i < 4; ++i) {
            putLE(b, 32 + 2 * i, literalStates[i], 2);
        }
        putLE(b, 40, static_cast<std::uint32_t>(lmdBits), 4);
        putLE(b, 44, lState, 2);
        putLE(b, 46, mState, 2);
        putLE(b, 48, dState, 2);
        std::size_t at = 50;
        for (const auto* table : {lFrequencies.data(), mFrequencies.data()}) {
            for (int i = 0; i < 20; ++i, at += 2) {
                putLE(b, at, table[i], 2);
            }
        }
        for (auto f : dFrequencies) {
            putLE(b, at, f, 2), at += 2;
        }
        for (auto f : literalFrequencies) {
            putLE(b, at, f, 2), at += 2;
        }
        return b + literalPayload + lmdPayload;
    }
};

TEST(LZFSEDecoder, PlainHeaderBlockDecodesAndItsMatchesMayReachIntoEarlierBlocks) {
    EXPECT_TRUE(decode(PlainBlock().bytes() + kEnd, 100) == text("aaaaaaa"));

    // After a raw block "xy", D = 6 reaches back into it (D's symbol 5: base 6).
    PlainBlock reaching;
    reaching.dFrequencies[4] = 0;
    reaching.dFrequencies[5] = 256;
    const Bytes raw = text("bvx-") + Bytes{2, 0, 0, 0} + text("xy");
    EXPECT_TRUE(decode(raw + reaching.bytes() + kEnd, 100) == text("xyaaaaxya"));
    EXPECT_EQ(decode(reaching.bytes() + kEnd, 100).size(), 0u) << "the same match with nothing before it";

    // The last word of a stream with 1 pending bit: its top bit is padding and must be zero.
    PlainBlock padded;
    padded.literalBits = -1;
    padded.literalPayloadBytes = 8;
    padded.payloadBytes = 15;
    padded.literalPayload = Bytes(8);
    EXPECT_TRUE(decode(padded.bytes() + kEnd, 100) == text("aaaaaaa"));
    padded.literalPayload[7] = 0x80;
    EXPECT_EQ(decode(padded.bytes() + kEnd, 100).size(), 0u) << "padding bits set";
}

TEST(LZFSEDecoder, InconsistentPlainHeadersAreErrors) {
    const std::vector<std::pair<const char*, std::function<void(PlainBlock&)>>> cases{
        {"declares more output than it holds", [](PlainBlock& b) { b.rawBytes = 8; }},
        {"declares less output than it holds", [](PlainBlock& b) { b.rawBytes = 6; }},
        {"payload size is not the sum of its parts", [](PlainBlock& b) { b.payloadBytes = 15; }},
        {"more literals than a block holds", [](PlainBlock& b) { b.literalCount = 40004; }},
        {"a literal length beyond the literals", [](PlainBlock& b) { b.literalCount = 0; }},
        {"more matches than a block holds", [](PlainBlock& b) { b.matchCount = 10001; }},
        {"literal state out of range", [](PlainBlock& b) { b.literalStates[2] = 1024; }},
        {"L state out of range", [](PlainBlock& b) { b.lState = 64; }},
        {"M state out of range", [](PlainBlock& b) { b.mState = 64; }},
        {"D state out of range", [](PlainBlock& b) { b.dState = 256; }},
        {"L frequencies above the states", [](PlainBlock& b) { b.lFrequencies[0] = 1; }},
        {"D frequencies above the states", [](PlainBlock& b) { b.dFrequencies[63] = 1; }},
        {"literal frequencies above the states", [](PlainBlock& b) { b.literalFrequencies['b'] = 1; }},
        {"a distance before the output's start",
         [](PlainBlock& b) { std::swap(b.dFrequencies[4], b.dFrequencies[5]); }},
        {"a match without any distance",
         [](PlainBlock& b) { std::swap(b.dFrequencies[4], b.dFrequencies[0]); }},
        {"final bits above zero", [](PlainBlock& b) { b.literalBits = 1; }},
        {"final bits below -7", [](PlainBlock& b) { b.lmdBits = -8; }},
        {"payload beyond the input", [](PlainBlock& b) { b.lmdPayloadBytes = 11, b.payloadBytes = 18; }},
        {"more literal bits than the input holds",
         [](PlainBlock& b) {
             // One bit per literal: 40,000 of them read back past the header to the input's start.
             b.literalFrequencies['a'] = 512, b.literalFrequencies['b'] = 512;
             b.literalCount = 40000;
         }},
    };
    for (const auto& [name, change] : cases) {
        PlainBlock block;
        change(block);
        EXPECT_EQ(decode(block.bytes() + kEnd, 100).size(), 0u) << name;
    }
}

TEST(LZFSEDecoder, DamagedPackedHeadersAreErrors) {
    const Fixture& f = fixtures()[4]; // medium-text: one packed-header block
    ASSERT_EQ(f.name, "medium-text.txt");
    // Each case sets one field of the three packed words (at offsets 8, 16, 24) from its value.
    struct Field {
        const char* name;
        std::size_t word;
        int offset;
        int width;
        std::function<std::uint64_t(std::uint64_t)> value;
    };
    const auto set = [](std::uint64_t v) { return [v](std::uint64_t) { return v; }; };
    const std::vector<Field> cases{
        {"literal count beyond a block's", 8, 0, 20, set(40004)},
        {"match count beyond a block's", 8, 40, 20, set(10001)},
        {"header size below its fixed part", 24, 0, 32, set(31)},
        {"header size beyond the input", 24, 0, 32, set(1 << 20)},
        {"header size one byte short of its tables", 24, 0, 32, [](std::uint64_t v) { return v - 1; }},
        {"header size one byte past its tables", 24, 0, 32, [](std::uint64_t v) { return v + 1; }},
        {"L state out of range", 24, 32, 10, set(64)},
        {"M state out of range", 24, 42, 10, set(1000)},
        {"D state out of range", 24, 52, 10, set(256)},
    };
    for (const auto& c : cases) {
        Bytes damaged = f.stream;
        std::uint64_t word = 0;
        std::memcpy(&word, damaged.data() + c.word, 8);
        const std::uint64_t mask = (std::uint64_t(1) << c.width) - 1;
        const std::uint64_t value = c.value((word >> c.offset) & mask);
        word = (word & ~(mask << c.offset)) | ((value & mask) << c.offset);
        std::memcpy(damaged.data() + c.word, &word, 8);
        EXPECT_EQ(decode(damaged, f.original.size()).size(), 0u) << c.name;
    }
}

// An LZVN block: "abc" as literals, then a match of 3 at distance 3, then the end-of-stream opcode.
Bytes lzvnBlock(std::uint32_t rawBytes, const Bytes& payload) {
    Bytes b = text("bvxn") + Bytes(8);
    putLE(b, 4, rawBytes, 4);
    putLE(b, 8, payload.size(), 4);
    return b + payload;
}

const Bytes kLZVNEnd = {0x06, 0, 0, 0, 0, 0, 0, 0};

TEST(LZFSEDecoder, LZVNOpcodesDecode) {
    // Every opcode form once: 16 literals (large literal run), both no-ops, a small-distance match
    // with one literal, a previous-distance match with one literal, a large-distance match, a
    // medium-distance match, then small and large match-only runs at the previous distance.
    const Bytes payload = Bytes{0xe0, 0x00} + text("0123456789abcdef") + Bytes{0x0e, 0x16} +
                          Bytes{0x40, 16, 'X'} + Bytes{0x4e, 'Y'} + Bytes{0x07, 20, 0} +
                          Bytes{0xa0, (10 << 2) | 2, 0} + Bytes{0xf2} + Bytes{0xf0, 0x00} + kLZVNEnd;
    std::string expected = "0123456789abcdef";
    const auto match = [&](std::size_t distance, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            expected.push_back(expected[expected.size() - distance]);
        }
    };
    expected += "X", match(16, 3);
    expected += "Y", match(16, 4);
    match(20, 3);
    match(10, 5);
    match(10, 2);
    match(10, 16);
    EXPECT_TRUE(decode(lzvnBlock(static_cast<std::uint32_t>(expected.size()), payload) + kEnd, 200) ==
                text(expected));
}

TEST(LZFSEDecoder, MatchesCopyEveryShortPeriodAndLongRuns) {
    // After 48 literals, one match per (distance, length), each after a literal run of a varying
    // length: the decoder's wide moves must give what copying byte by byte gives.
    std::string expected;
    Bytes payload = {0xe0, 48 - 16};
    for (int i = 0; i < 48; ++i) {
        payload.push_back(static_cast<std::uint8_t>('A' + i));
        expected.push_back(static_cast<char>('A' + i));
    }
    int run = 0;
    for (std::size_t distance : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 16, 17, 23, 31, 32, 33, 40, 100}) {
        for (std::size_t length : {1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 64, 100}) {
            const std::size_t literals = 1 + run++ % 20;
            payload.push_back(static_cast<std::uint8_t>(literals < 16 ? 0xe0 | literals : 0xe0));
            if (literals >= 16) {
                payload.push_back(static_cast<std::uint8_t>(literals - 16));
            }
            for (std::size_t i = 0; i < literals; ++i) {
                const auto byte = static_cast<std::uint8_t>('a' + (run + i) % 26);
                payload.push_back(byte);
                expected.push_back(static_cast<char>(byte));
            }
            // A large-distance match of 3 sets the distance, then a match-only run at it.
            payload.insert(payload.end(), {0x07, static_cast<std::uint8_t>(distance),
                                           static_cast<std::uint8_t>(distance >> 8)});
            if (length < 16) {
                payload.push_back(static_cast<std::uint8_t>(0xf0 | length));
            } else {
                payload.insert(payload.end(), {0xf0, static_cast<std::uint8_t>(length - 16)});
            }
            for (std::size_t i = 0; i < 3 + length; ++i) {
                expected.push_back(expected[expected.size() - distance]);
            }
        }
    }
    const Bytes stream = lzvnBlock(static_cast<std::uint32_t>(expected.size()), payload + kLZVNEnd) + kEnd;
    // With room to spare every copy takes the wide moves; with none the last ones go byte by byte.
    EXPECT_TRUE(decode(stream, expected.size() + 100) == text(expected));
    EXPECT_TRUE(decode(stream, expected.size()) == text(expected));
}

TEST(LZFSEDecoder, DamagedLZVNBlocksAreErrors) {
    const Bytes abcabc = Bytes{0xe3, 'a', 'b', 'c', 0x00, 3};
    ASSERT_TRUE(decode(lzvnBlock(6, abcabc + kLZVNEnd) + kEnd, 100) == text("abcabc"));
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"declares more output", lzvnBlock(7, abcabc + kLZVNEnd)},
        {"declares less output", lzvnBlock(5, abcabc + kLZVNEnd)},
        {"a distance before the output's start",
         lzvnBlock(6, Bytes{0xe3, 'a', 'b', 'c', 0x00, 4} + kLZVNEnd)},
        {"a match at the previous distance with none yet", lzvnBlock(3, Bytes{0xf3} + kLZVNEnd)},
        {"an undefined opcode", lzvnBlock(6, Bytes{0xe3, 'a', 'b', 'c', 0x1e} + kLZVNEnd)},
        {"an undefined opcode from the 0xd0 row", lzvnBlock(6, Bytes{0xe3, 'a', 'b', 'c', 0xd5} + kLZVNEnd)},
        {"no end-of-stream opcode", lzvnBlock(6, abcabc)},
        {"bytes after the end-of-stream opcode", lzvnBlock(6, abcabc + kLZVNEnd + Bytes{0})},
        {"a literal run past the payload", lzvnBlock(15, Bytes{0xef, 'a'} + kLZVNEnd)},
        {"an opcode cut by the payload's end", lzvnBlock(3, Bytes{0xe3, 'a', 'b', 'c', 0x07, 3})},
    };
    for (const auto& [name, block] : cases) {
        EXPECT_EQ(decode(block + kEnd, 100).size(), 0u) << name;
    }
    Bytes cut = lzvnBlock(6, abcabc + kLZVNEnd);
    cut.pop_back();
    EXPECT_EQ(decode(cut, 100).size(), 0u) << "payload beyond the input";
}

TEST(LZFSEDecoder, StreamFramingErrors) {
    const Bytes hi = text("bvx-") + Bytes{2, 0, 0, 0} + text("hi");
    ASSERT_TRUE(decode(hi + kEnd, 10) == text("hi"));
    EXPECT_TRUE(decode(hi + kEnd + text("trailing"), 10) == text("hi")) << "the stream ends at its end block";
    EXPECT_EQ(decode(kEnd, 10).size(), 0u) << "an empty stream writes nothing";
    EXPECT_EQ(decode(text("bvx?") + kEnd, 10).size(), 0u) << "unknown magic";
    EXPECT_EQ(decode(hi, 10).size(), 0u) << "no end block";
    EXPECT_EQ(decode(text("bvx-") + Bytes{3, 0, 0, 0} + text("hi"), 10).size(), 0u)
        << "raw bytes beyond the input";
    EXPECT_EQ(decodeLZFSE({}, hi + kEnd), 0u) << "no room at all";
    // The buffer fills exactly at the end block: that is the end of the stream, not a fill.
    EXPECT_TRUE(decode(hi + kEnd, 2) == text("hi"));
    EXPECT_EQ(decode(hi + text("bvx"), 2).size(), 0u) << "a full buffer still needs a whole next block";
}

} // namespace
