// An LZFSE stream is a sequence of blocks, each opened by a four-byte magic word, closed by the
// end-of-stream block "bvx$":
//
//   "bvx-"  raw: u32 byte count, then the bytes
//   "bvxn"  LZVN: u32 output bytes, u32 payload bytes, payload (LZVN.cpp)
//   "bvx1"  LZFSE, plain header: every field in full (772 bytes), then the payloads
//   "bvx2"  LZFSE, packed header: the same fields in three 64-bit words, then the frequency tables
//           in a variable-length code, then the payloads
//
// An LZFSE block holds its literals and its (L, M, D) triples as two tANS-coded bit streams,
// each written forwards and read backwards from its end. The header carries each stream's final
// encoder states (the decoder's initial states) and the normalised symbol frequencies the
// decoding tables are built from.

#include "Platform/Compression/LZFSE.h"

#include "Platform/Compression/BlockOutput.h"

#include <array>
#include <bit>
#include <memory>
#include <new>

namespace platform::compression {

using namespace detail;

namespace {

constexpr std::uint32_t kEndOfStreamMagic = 0x24787662;  // "bvx$"
constexpr std::uint32_t kRawMagic = 0x2d787662;          // "bvx-"
constexpr std::uint32_t kPlainHeaderMagic = 0x31787662;  // "bvx1"
constexpr std::uint32_t kPackedHeaderMagic = 0x32787662; // "bvx2"
constexpr std::uint32_t kLZVNMagic = 0x6e787662;         // "bvxn"

constexpr std::size_t kLiteralsPerBlock = 40000;
constexpr std::size_t kMatchesPerBlock = 10000;

constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kLiteralSymbols = 256;
constexpr int kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

constexpr unsigned kLStates = 64;
constexpr unsigned kMStates = 64;
constexpr unsigned kDStates = 256;
constexpr unsigned kLiteralStates = 1024;

constexpr std::size_t kPlainHeaderBytes = 772;
constexpr std::size_t kPackedHeaderFixedBytes = 32;

// The published value classes of L, M and D: a symbol stands for its base plus as many extra
// bits as the table gives.
constexpr std::array<std::uint8_t, kLSymbols> kLExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::uint32_t, kLSymbols> kLBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                         10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<std::uint8_t, kMSymbols> kMExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::uint32_t, kMSymbols> kMBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                         10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
constexpr std::array<std::uint8_t, kDSymbols> kDExtraBits = {
    0,  0,  0,  0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,
    5,  5,  6,  6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10,
    11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};
constexpr std::array<std::uint32_t, kDSymbols> kDBase = {
    0,     1,     2,     3,     4,     6,     8,     10,     12,     16,     20,     24,    28,
    36,    44,    52,    60,    76,    92,    108,   124,    156,    188,    220,    252,   316,
    380,   444,   508,   636,   764,   892,   1020,  1276,   1532,   1788,   2044,   2556,  3068,
    3580,  4092,  5116,  6140,  7164,  8188,  10236, 12284,  14332,  16380,  20476,  24572, 28668,
    32764, 40956, 49148, 57340, 65532, 81916, 98300, 114684, 131068, 163836, 196604, 229372};

/// The low `n` bits of every word (n < 64).
constexpr std::uint32_t lowMask(unsigned n) {
    return static_cast<std::uint32_t>((std::uint64_t(1) << n) - 1);
}

/// The longest literal run one triple holds: the largest L class plus its extra bits.
constexpr std::size_t kMaxLiteralLength = kLBase.back() + lowMask(kLExtraBits.back());

/// One state of a literal decoding table: read `bits` bits, add them to `delta` for the next
/// state, and emit `symbol`. The entries carry the masks of their bit counts, which saves a
/// mask computation per read.
struct LiteralEntry {
    std::uint8_t bits;
    std::uint8_t symbol;
    std::uint16_t delta;
    std::uint32_t mask;
};

constexpr unsigned kLTableAt = 0;
constexpr unsigned kMTableAt = kLStates;
constexpr unsigned kDTableAt = kLStates + kMStates;
constexpr unsigned kValueStates = kLStates + kMStates + kDStates;

/// The L, M and D decoding tables, one after the other (at kLTableAt, kMTableAt, kDTableAt). A
/// state reads `totalBits` bits; the high ones (above the low `valueBits`) plus `delta` are the
/// next state, the low ones plus `base` the value. A state is an index into the shared arrays, so
/// each `delta` includes its table's place. Each field is an array of 32-bit words of its own, so
/// the triple loop takes every field as a memory operand of the instruction that uses it, which
/// leaves the registers to the loop's states; the masks of the bit counts save computing them per
/// read.
struct ValueTables {
    std::array<std::uint32_t, kValueStates> totalBits;
    std::array<std::uint32_t, kValueStates> totalMask;
    std::array<std::uint32_t, kValueStates> valueBits;
    std::array<std::uint32_t, kValueStates> valueMask;
    std::array<std::uint32_t, kValueStates> delta;
    std::array<std::uint32_t, kValueStates> base;

    void set(unsigned state, unsigned total, unsigned extra, unsigned next, std::uint32_t value) {
        totalBits[state] = total;
        totalMask[state] = lowMask(total);
        valueBits[state] = extra;
        valueMask[state] = lowMask(extra);
        delta[state] = next;
        base[state] = value;
    }
};

struct Scratch {
    std::array<LiteralEntry, kLiteralStates> literalTable;
    ValueTables valueTables;
    // The literals of one block, and room past them for the fast path's look-ahead reads and for
    // its test of a literal run's end.
    std::array<std::uint8_t, kLiteralsPerBlock + kMaxLiteralLength + 64> literals;
};

/// Spreads each symbol's `frequency` states over the table: the state count is a power of two, and
/// a symbol with f states takes k or k - 1 bits per decode, where N <= f << k < 2N; the states
/// these bits lead to stay below N. Calls `fill(state, symbol, bits, delta)` for each state a
/// symbol takes and `fillUnused(state)` for the rest, so any state below `states` is safe to look
/// up. False when the frequencies add up to more than `states`.
template <typename Fill, typename FillUnused>
bool buildTable(std::span<const std::uint16_t> frequencies, unsigned states, Fill fill,
                FillUnused fillUnused) {
    unsigned used = 0;
    const int stateZeros = std::countl_zero(states);
    for (std::size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
        const unsigned f = frequencies[symbol];
        if (f == 0) {
            continue;
        }
        if (f > states - used) {
            return false;
        }
        const int k = std::countl_zero(f) - stateZeros;
        const unsigned j0 = ((2 * states) >> k) - f;
        for (unsigned j = 0; j < f; ++j) {
            if (j < j0) {
                fill(used + j, symbol, k, ((f + j) << k) - states);
            } else {
                fill(used + j, symbol, k - 1, (j - j0) << (k - 1));
            }
        }
        used += f;
    }
    for (; used < states; ++used) {
        fillUnused(used);
    }
    return true;
}

bool buildLiteralTable(std::span<const std::uint16_t> frequencies, LiteralEntry* table) {
    return buildTable(
        frequencies, kLiteralStates,
        [&](unsigned state, std::size_t symbol, int bits, unsigned delta) {
            table[state] = {std::uint8_t(bits), std::uint8_t(symbol), std::uint16_t(delta),
                            lowMask(unsigned(bits))};
        },
        [&](unsigned state) { table[state] = {}; });
}

/// Builds the table of `states` entries at `tableAt` in `tables`.
template <std::size_t N>
bool buildValueTable(std::span<const std::uint16_t> frequencies, unsigned states, ValueTables& tables,
                     unsigned tableAt, const std::array<std::uint8_t, N>& extraBits,
                     const std::array<std::uint32_t, N>& base) {
    return buildTable(
        frequencies, states,
        [&](unsigned state, std::size_t symbol, int bits, unsigned delta) {
            tables.set(tableAt + state, unsigned(bits) + extraBits[symbol], extraBits[symbol],
                       tableAt + delta, base[symbol]);
        },
        [&](unsigned state) { tables.set(tableAt + state, 0, 0, tableAt, 0); });
}

/// Reads a bit stream backwards from its end, keeping 56 to 63 bits at hand after each refill.
/// Reads stay at or above `lowest`: a refill fails once fewer than 7 bytes (the most one refill
/// steps back) lie below the current word, which costs one comparison and rejects no valid
/// stream, since a block's header lies between any of its streams and the source's first byte.
/// Loads are whole 8-byte words, so the stream must be followed by at least one readable byte.
///
/// The bits at hand are the 8-byte word at `position_`, whose low `count_` bits are unread. A
/// refill steps back over the bytes read since the last one; the caller then loads the word there
/// afresh, so nothing waits on the old word and the reader keeps no copy of it. The bits above
/// `count_` are already pulled; the callers mask them off each pull's result instead of clearing
/// them.
class BackwardBitReader {
public:
    /// `finalBits` (-7 to 0) is how many bits of the stream's last 8-byte word are padding: the
    /// encoder's count of bits it left pending, minus 8 rounded. The padding must be zero.
    bool start(int finalBits, const std::uint8_t* end, const std::uint8_t* lowest) {
        if (finalBits > 0 || finalBits < -7) {
            return false;
        }
        const std::size_t bytes = finalBits == 0 ? 7 : 8;
        if (static_cast<std::size_t>(end - lowest) < bytes) {
            return false;
        }
        lowestWord_ = lowest + kMaxRefillBytes;
        position_ = end - bytes;
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            last |= std::uint64_t(position_[i]) << (8 * i);
        }
        count_ = finalBits == 0 ? 56 : static_cast<unsigned>(64 + finalBits);
        return (last >> count_) == 0;
    }

    /// Tops the bits at hand up to at least 56: steps back by the whole bytes pulled since the
    /// last refill (count_ + 8 * bytes is then count_ | 56).
    bool refill() {
        if (position_ < lowestWord_) {
            return false;
        }
        refillUnchecked();
        return true;
    }

    /// How many refills in a row succeed from here (each steps back at most kMaxRefillBytes).
    std::size_t refillsLeft() const {
        return position_ < lowestWord_ ? 0 : std::size_t(position_ - lowestWord_) / kMaxRefillBytes + 1;
    }

    /// A refill that `refillsLeft` vouches for.
    void refillUnchecked() {
        position_ += static_cast<std::ptrdiff_t>(count_ >> 3) - 7;
        count_ |= 56;
    }

    /// The 8-byte word at hand since the last refill. Callers load it once per refill and keep
    /// it in a local, which keeps it in a register rather than in the reader.
    std::uint64_t word() const {
        std::uint64_t word;
        std::memcpy(&word, position_, 8);
        return word;
    }

    /// The next `n` bits in the low bits of the result, bits pulled before above them (n <= the
    /// bits at hand, which the callers' refill cadence ensures).
    std::uint32_t pull(std::uint64_t word, unsigned n) {
        count_ -= n;
        return static_cast<std::uint32_t>(word >> count_);
    }

private:
    static constexpr std::size_t kMaxRefillBytes = 7;

    unsigned count_ = 0;
    const std::uint8_t* position_ = nullptr;
    const std::uint8_t* lowestWord_ = nullptr; ///< the lowest position a refill may start from
};

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

inline std::uint8_t decodeLiteral(std::uint32_t& state, const LiteralEntry* table, BackwardBitReader& in,
                                  std::uint64_t word) {
    const LiteralEntry e = table[state];
    state = e.delta + (in.pull(word, e.bits) & e.mask);
    return e.symbol;
}

/// Decodes one L, M or D value; `state` indexes the shared value tables.
inline std::uint32_t decodeValue(std::uint32_t& state, const ValueTables& tables, BackwardBitReader& in,
                                 std::uint64_t word) {
    const std::uint32_t bits = in.pull(word, tables.totalBits[state]) & tables.totalMask[state];
    const std::uint32_t value = tables.base[state] + (bits & tables.valueMask[state]);
    state = tables.delta[state] + (bits >> tables.valueBits[state]);
    return value;
}

/// The fields of an LZFSE block header, whichever form carried them.
struct BlockHeader {
    std::uint32_t rawBytes = 0;
    std::uint32_t literalCount = 0;
    std::uint32_t matchCount = 0;
    std::uint32_t literalPayloadBytes = 0;
    std::uint32_t lmdPayloadBytes = 0;
    std::int32_t literalBits = 0;
    std::int32_t lmdBits = 0;
    std::array<std::uint16_t, 4> literalStates{};
    std::uint16_t lState = 0;
    std::uint16_t mState = 0;
    std::uint16_t dState = 0;
    std::array<std::uint16_t, kFrequencyCount> frequencies{}; // L, M, D, then literal symbols
    std::size_t headerBytes = 0;
};

std::uint16_t loadLE16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

bool readPlainHeader(std::span<const std::uint8_t> block, BlockHeader& h) {
    if (block.size() < kPlainHeaderBytes) {
        return false;
    }
    const std::uint8_t* b = block.data();
    h.rawBytes = loadLE32(b + 4);
    const std::uint32_t payloadBytes = loadLE32(b + 8);
    h.literalCount = loadLE32(b + 12);
    h.matchCount = loadLE32(b + 16);
    h.literalPayloadBytes = loadLE32(b + 20);
    h.lmdPayloadBytes = loadLE32(b + 24);
    h.literalBits = static_cast<std::int32_t>(loadLE32(b + 28));
    for (int i = 0; i < 4; ++i) {
        h.literalStates[i] = loadLE16(b + 32 + 2 * i);
    }
    h.lmdBits = static_cast<std::int32_t>(loadLE32(b + 40));
    h.lState = loadLE16(b + 44);
    h.mState = loadLE16(b + 46);
    h.dState = loadLE16(b + 48);
    for (int i = 0; i < kFrequencyCount; ++i) {
        h.frequencies[i] = loadLE16(b + 50 + 2 * i);
    }
    h.headerBytes = kPlainHeaderBytes;
    return std::uint64_t(payloadBytes) == std::uint64_t(h.literalPayloadBytes) + h.lmdPayloadBytes;
}

/// The packed header's frequency code, read from the low bits of `bits`: values 0-7 in 2 to 5
/// bits, 8-23 in 8 bits (0111 then 4 bits), 24-1047 in 14 bits (1111 then 10 bits).
std::uint16_t decodeFrequency(std::uint32_t bits, int& length) {
    static constexpr std::array<std::int8_t, 32> kLengths = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                             2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr std::array<std::uint8_t, 32> kValues = {0, 2, 1, 4, 0, 3, 1, 0, 0, 2, 1, 5, 0, 3, 1, 0,
                                                             0, 2, 1, 6, 0, 3, 1, 0, 0, 2, 1, 7, 0, 3, 1, 0};
    const std::uint32_t low = bits & 31;
    length = kLengths[low];
    if (length == 8) {
        return static_cast<std::uint16_t>(8 + ((bits >> 4) & 0xf));
    }
    if (length == 14) {
        return static_cast<std::uint16_t>(24 + ((bits >> 4) & 0x3ff));
    }
    return kValues[low];
}

std::uint32_t field(std::uint64_t word, int offset, int width) {
    return static_cast<std::uint32_t>((word >> offset) & ((std::uint64_t(1) << width) - 1));
}

bool readPackedHeader(std::span<const std::uint8_t> block, BlockHeader& h) {
    if (block.size() < kPackedHeaderFixedBytes) {
        return false;
    }
    const std::uint8_t* b = block.data();
    h.rawBytes = loadLE32(b + 4);
    const std::uint64_t w0 = loadLE64(b + 8);
    const std::uint64_t w1 = loadLE64(b + 16);
    const std::uint64_t w2 = loadLE64(b + 24);
    h.literalCount = field(w0, 0, 20);
    h.literalPayloadBytes = field(w0, 20, 20);
    h.matchCount = field(w0, 40, 20);
    h.literalBits = static_cast<std::int32_t>(field(w0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) {
        h.literalStates[i] = static_cast<std::uint16_t>(field(w1, 10 * i, 10));
    }
    h.lmdPayloadBytes = field(w1, 40, 20);
    h.lmdBits = static_cast<std::int32_t>(field(w1, 60, 3)) - 7;
    h.headerBytes = field(w2, 0, 32);
    h.lState = static_cast<std::uint16_t>(field(w2, 32, 10));
    h.mState = static_cast<std::uint16_t>(field(w2, 42, 10));
    h.dState = static_cast<std::uint16_t>(field(w2, 52, 10));
    if (h.headerBytes < kPackedHeaderFixedBytes || h.headerBytes > block.size()) {
        return false;
    }
    // The tables fill the rest of the header exactly, with fewer than 8 bits left over.
    const std::uint8_t* in = b + kPackedHeaderFixedBytes;
    const std::uint8_t* const end = b + h.headerBytes;
    std::uint32_t accumulator = 0;
    int count = 0;
    for (auto& frequency : h.frequencies) {
        while (in < end && count + 8 <= 32) {
            accumulator |= std::uint32_t(*in++) << count;
            count += 8;
        }
        int length = 0;
        frequency = decodeFrequency(accumulator, length);
        if (length > count) {
            return false;
        }
        accumulator >>= length;
        count -= length;
    }
    return count < 8 && in == end;
}

// The bit reader shifts by variable amounts several times per symbol; x86-64 processors with BMI2
// do that in one instruction instead of three, so the two decoding loops are built twice and the
// loader picks the version the processor runs. They are functions of their own that work on local
// copies of their state, which keeps the rest of the block's values out of their registers.
// ThreadSanitizer builds take one version: the loader's chooser would run instrumented before the
// sanitizer's runtime is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define FERNE_BIT_DECODING __attribute__((target_clones("bmi2", "default")))
#else
#define FERNE_BIT_DECODING
#endif

/// Decodes `count` literals (rounded up to a multiple of 4) with four interleaved states, four
/// symbols per refill (at most 40 bits). False when the stream runs out.
FERNE_BIT_DECODING bool decodeLiterals(BackwardBitReader in, const std::array<std::uint16_t, 4>& states,
                                       const LiteralEntry* table, std::uint8_t* literals,
                                       std::uint32_t count) {
    std::uint32_t state0 = states[0], state1 = states[1], state2 = states[2], state3 = states[3];
    for (std::uint32_t i = 0; i < count; i += 4) {
        if (!in.refill()) {
            return false;
        }
        const std::uint64_t word = in.word();
        literals[i + 0] = decodeLiteral(state0, table, in, word);
        literals[i + 1] = decodeLiteral(state1, table, in, word);
        literals[i + 2] = decodeLiteral(state2, table, in, word);
        literals[i + 3] = decodeLiteral(state3, table, in, word);
    }
    return true;
}

/// The L, M and D states, each an index into the shared value tables.
struct TripleStates {
    std::uint32_t l;
    std::uint32_t m;
    std::uint32_t d;
};

/// Where a block's copies stand: the output written, the next literal and the distance in force
/// (0 before the first).
struct CopyPosition {
    std::size_t written;
    const std::uint8_t* literal;
    std::size_t distance;
};

/// What the fast copy may do: write below `fastEnd` into `base` (which leaves the copy slack
/// inside the buffer and stays within the block's declared size), take literals up to
/// `literalsEnd`.
struct FastBounds {
    std::uint8_t* base;
    std::size_t fastEnd;
    const std::uint8_t* literalsEnd;
};

/// A triple the fast copy does not take.
struct PendingTriple {
    std::size_t literalLength;
    std::size_t matchLength;
};

/// Decodes up to `count` triples (at most the reader's `refillsLeft`), at most 14 + 17 + 23 bits
/// and one refill each, and copies each whose literals, output and distance are in range. Returns
/// how many it copied. When that is fewer than `count`, the next triple is decoded but not
/// copied: its lengths are in `pending` and its distance in `at.distance`.
FERNE_BIT_DECODING std::size_t runTriples(BackwardBitReader& reader, TripleStates& states,
                                          const ValueTables& tables, CopyPosition& at,
                                          const FastBounds& bounds, std::size_t count,
                                          PendingTriple& pending) {
    BackwardBitReader in = reader;
    std::uint32_t lState = states.l, mState = states.m, dState = states.d;
    std::size_t written = at.written;
    const std::uint8_t* literal = at.literal;
    std::size_t distance = at.distance;
    std::uint8_t* const base = bounds.base;
    const std::size_t fastEnd = bounds.fastEnd;
    const std::uint8_t* const literalsEnd = bounds.literalsEnd;
    std::size_t left = count;
    for (; left != 0; --left) {
        in.refillUnchecked();
        const std::uint64_t word = in.word();
        const std::size_t literalLength = decodeValue(lState, tables, in, word);
        const std::size_t matchLength = decodeValue(mState, tables, in, word);
        const std::size_t newDistance = decodeValue(dState, tables, in, word);
        distance = newDistance != 0 ? newDistance : distance;
        // The literals' array leaves room for the longest literal run past their end, so the
        // pointer stays inside it; a distance of 0 (none yet) wraps around and fails the test.
        const std::uint8_t* const nextLiteral = literal + literalLength;
        const std::size_t matchAt = written + literalLength;
        const std::size_t end = matchAt + matchLength;
        if (nextLiteral > literalsEnd || end > fastEnd || distance - 1 >= matchAt) [[unlikely]] {
            pending = {literalLength, matchLength};
            break;
        }
        copyWithSlack(base + written, literal, literalLength, matchLength, distance);
        written = end;
        literal = nextLiteral;
    }
    reader = in;
    states = {lState, mState, dState};
    at = {written, literal, distance};
    return count - left;
}

#undef FERNE_BIT_DECODING

BlockStatus decodeFSEBlock(Output& out, const BlockHeader& h, const std::uint8_t* payload,
                           std::span<const std::uint8_t> source, Scratch& scratch) {
    if (h.literalCount > kLiteralsPerBlock || h.matchCount > kMatchesPerBlock) {
        return BlockStatus::error;
    }
    for (auto state : h.literalStates) {
        if (state >= kLiteralStates) {
            return BlockStatus::error;
        }
    }
    if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates) {
        return BlockStatus::error;
    }
    const std::span<const std::uint16_t> frequencies(h.frequencies);
    ValueTables& valueTables = scratch.valueTables;
    if (!buildValueTable(frequencies.subspan(0, kLSymbols), kLStates, valueTables, kLTableAt, kLExtraBits,
                         kLBase) ||
        !buildValueTable(frequencies.subspan(kLSymbols, kMSymbols), kMStates, valueTables, kMTableAt,
                         kMExtraBits, kMBase) ||
        !buildValueTable(frequencies.subspan(kLSymbols + kMSymbols, kDSymbols), kDStates, valueTables,
                         kDTableAt, kDExtraBits, kDBase) ||
        !buildLiteralTable(frequencies.subspan(kLSymbols + kMSymbols + kDSymbols),
                           scratch.literalTable.data())) {
        return BlockStatus::error;
    }
    const std::uint8_t* const lowest = source.data();
    const std::uint8_t* const payloadEnd = payload + h.literalPayloadBytes + h.lmdPayloadBytes;
    // A whole stream has at least its end block after this one, room for the reader's word loads.
    if (source.data() + source.size() - payloadEnd < 4) {
        return BlockStatus::error;
    }

    BackwardBitReader in;
    if (!in.start(h.literalBits, payload + h.literalPayloadBytes, lowest) ||
        !decodeLiterals(in, h.literalStates, scratch.literalTable.data(), scratch.literals.data(),
                        h.literalCount)) {
        return BlockStatus::error;
    }

    if (!in.start(h.lmdBits, payloadEnd, lowest)) {
        return BlockStatus::error;
    }
    TripleStates states{kLTableAt + h.lState, kMTableAt + h.mState, kDTableAt + h.dState};
    const std::size_t blockEnd = out.written + h.rawBytes;
    const std::uint8_t* const literalsEnd = scratch.literals.data() + h.literalCount;
    const std::uint8_t* const literalsReadableEnd = scratch.literals.data() + scratch.literals.size();
    CopyPosition at{out.written, scratch.literals.data(), 0};
    const FastBounds bounds{out.base,
                            out.capacity >= kCopySlack ? std::min(blockEnd, out.capacity - kCopySlack) : 0,
                            literalsEnd};
    for (std::size_t remaining = h.matchCount; remaining > 0;) {
        const std::size_t count = std::min(remaining, in.refillsLeft());
        if (count == 0) {
            return BlockStatus::error;
        }
        PendingTriple pending{};
        const std::size_t copied = runTriples(in, states, scratch.valueTables, at, bounds, count, pending);
        remaining -= copied;
        if (copied == count) {
            continue;
        }
        // The triple the fast copy left is decoded; it goes through emit's checks.
        --remaining;
        if (pending.literalLength > static_cast<std::size_t>(literalsEnd - at.literal)) {
            return BlockStatus::error;
        }
        out.written = at.written;
        const auto status =
            emit(out, blockEnd, at.literal, static_cast<std::size_t>(literalsReadableEnd - at.literal),
                 pending.literalLength, pending.matchLength, at.distance);
        if (status != BlockStatus::done) {
            return status;
        }
        at.written = out.written;
        at.literal += pending.literalLength;
    }
    out.written = at.written;
    return out.written == blockEnd ? BlockStatus::done : BlockStatus::error;
}

} // namespace

std::size_t decodeLZFSE(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source) noexcept {
    if (destination.empty()) {
        return 0;
    }
    Output out{destination.data(), destination.size()};
    std::unique_ptr<Scratch> scratch;
    std::size_t at = 0;
    while (true) {
        const std::span<const std::uint8_t> block = source.subspan(at);
        if (block.size() < 4) {
            return 0;
        }
        BlockStatus status = BlockStatus::error;
        switch (loadLE32(block.data())) {
        case kEndOfStreamMagic:
            return out.written;
        case kRawMagic: {
            if (block.size() < 8) {
                return 0;
            }
            const std::size_t bytes = loadLE32(block.data() + 4);
            if (bytes > block.size() - 8) {
                return 0;
            }
            const std::size_t copied = std::min(bytes, out.capacity - out.written);
            if (copied > 0) {
                std::memcpy(out.base + out.written, block.data() + 8, copied);
            }
            out.written += copied;
            status = copied < bytes ? BlockStatus::full : BlockStatus::done;
            at += 8 + bytes;
            break;
        }
        case kLZVNMagic: {
            if (block.size() < 12) {
                return 0;
            }
            const std::size_t rawBytes = loadLE32(block.data() + 4);
            const std::size_t payloadBytes = loadLE32(block.data() + 8);
            if (payloadBytes > block.size() - 12) {
                return 0;
            }
            status = decodeLZVNBlock(out, out.written + rawBytes, block.subspan(12, payloadBytes),
                                     source.data() + source.size());
            at += 12 + payloadBytes;
            break;
        }
        case kPlainHeaderMagic:
        case kPackedHeaderMagic: {
            BlockHeader header;
            const bool read = loadLE32(block.data()) == kPlainHeaderMagic ? readPlainHeader(block, header)
                                                                          : readPackedHeader(block, header);
            if (!read || std::uint64_t(header.literalPayloadBytes) + header.lmdPayloadBytes >
                             block.size() - header.headerBytes) {
                return 0;
            }
            if (!scratch) {
                scratch.reset(new (std::nothrow) Scratch);
                if (!scratch) {
                    return 0;
                }
            }
            status = decodeFSEBlock(out, header, block.data() + header.headerBytes, source, *scratch);
            at += header.headerBytes + header.literalPayloadBytes + header.lmdPayloadBytes;
            break;
        }
        default:
            return 0;
        }
        if (status == BlockStatus::full) {
            return out.capacity;
        }
        if (status == BlockStatus::error) {
            return 0;
        }
    }
}

} // namespace platform::compression
