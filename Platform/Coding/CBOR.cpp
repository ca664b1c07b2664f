/*
 * Converts a Value tree to CBOR bytes and back. Writing is one recursive walk in which writeItem
 * emits a head, then the content, appending to a single buffer. Reading checks the size limit
 * first, then runs a Reader whose cursor moves forward only: readItem splits each head and hands
 * containers, tags and simple values to their own readers, which recurse through readItem for
 * nested elements. The reads share the cursor and a pointer to the current coding path, and the
 * first broken rule throws with both in the error.
 */
#include "Platform/Coding/CBOR.h"

#include "Platform/Coding/CodingPathLink.h"
#include "Platform/Foundation/ByteWords.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace platform::coding {

namespace {

// These numbers go on the wire as the top three bits of an item's first byte, so their values are
// fixed.
enum Major : std::uint8_t {
    unsignedInt = 0,
    negativeInt = 1,
    byteString = 2,
    textString = 3,
    array = 4,
    map = 5,
    tag = 6,
    simple = 7
};

// Writer and reader share these numbers; a tag added for writing also needs a case in readTagged,
// which refuses the ones it does not list.
constexpr std::uint64_t tagEpochDate = 1;
constexpr std::uint64_t tagURI = 32;
constexpr std::uint64_t tagUUID = 37;

// ---- writing ----

void writeHead(Bytes& out, std::uint8_t major, std::uint64_t value) {
    // The major type fills the top three bits and leaves five for the value or its width. The text
    // length 500 becomes 0x79 0x01 0xf4: 3 << 5 is 0x60, plus 25 for two bytes to follow.
    const auto m = static_cast<std::uint8_t>(major << 5);
    // The low five bits 24 to 27 announce 1, 2, 4 or 8 following bytes, so only smaller values fit
    // in the head: 23 is 0x17, but 24 is 0x18 0x18.
    if (value < 24) {
        out.push_back(static_cast<std::uint8_t>(m | value));
    } else if (value <= 0xff) {
        out.push_back(m | 24);
        out.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xffff) {
        out.push_back(m | 25);
        for (int s = 8; s >= 0; s -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> s));
    } else if (value <= 0xffffffffu) {
        out.push_back(m | 26);
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> s));
    } else {
        out.push_back(m | 27);
        for (int s = 56; s >= 0; s -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> s));
    }
}

void writeDouble(Bytes& out, double d) {
    // 0xfb is major type 7 with 27 in the low bits, a 64-bit float. Doubles are not narrowed, so
    // even 1.0 takes nine bytes.
    out.push_back(0xfb);
    const auto bits = std::bit_cast<std::uint64_t>(d);
    for (int s = 56; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(bits >> s));
}

void writeText(Bytes& out, std::string_view s) {
    // The head counts bytes, not characters: "é" is written as 0x62 0xc3 0xa9.
    writeHead(out, textString, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

void writeItem(Bytes& out, const Value& v) {
    switch (v.kind()) {
    case Value::Kind::null:
        out.push_back(0xf6);
        return;
    case Value::Kind::boolean:
        out.push_back(*v.getIf<bool>() ? 0xf5 : 0xf4);
        return;
    case Value::Kind::integer: {
        const std::int64_t i = *v.getIf<std::int64_t>();
        if (i >= 0) {
            writeHead(out, unsignedInt, static_cast<std::uint64_t>(i));
        } else {
            // CBOR stores a negative integer n as -1 - n, so -1 becomes 0 and -500 becomes 499.
            // Adding one before negating keeps INT64_MIN from overflowing.
            writeHead(out, negativeInt, static_cast<std::uint64_t>(-(i + 1)));
        }
        return;
    }
    case Value::Kind::unsignedInteger:
        // Shares its major type with non-negative signed integers, so 5 gives the same byte
        // whichever kind held it.
        writeHead(out, unsignedInt, *v.getIf<std::uint64_t>());
        return;
    case Value::Kind::floatingPoint:
        writeDouble(out, *v.getIf<double>());
        return;
    case Value::Kind::string:
        writeText(out, *v.getIf<std::string>());
        return;
    case Value::Kind::uuid: {
        // The tag is a head of its own in front of the item it marks. Here the bytes start 0xd8
        // 0x25 for tag 37, then 0x50 for a 16-byte string.
        writeHead(out, tag, tagUUID);
        const auto& bytes = v.getIf<platform::UUID>()->bytes();
        writeHead(out, byteString, bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    case Value::Kind::url:
        writeHead(out, tag, tagURI);
        writeText(out, v.getIf<platform::URL>()->absoluteString());
        return;
    case Value::Kind::date:
        // Seconds go out as a double, which keeps fractions; the reader also takes whole numbers
        // under this tag.
        writeHead(out, tag, tagEpochDate);
        writeDouble(out, v.getIf<platform::Date>()->timeIntervalSince1970());
        return;
    case Value::Kind::data: {
        const auto& bytes = v.getIf<Data>()->bytes;
        writeHead(out, byteString, bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    case Value::Kind::array:
        writeHead(out, array, v.asArray().size());
        for (const auto& element : v.asArray())
            writeItem(out, element);
        return;
    case Value::Kind::object:
        // The count is of pairs, not of keys plus values, and the pairs follow in the object's own
        // order, unsorted.
        writeHead(out, map, v.asObject().size());
        for (const auto& [key, element] : v.asObject()) {
            writeText(out, key);
            writeItem(out, element);
        }
        return;
    }
}

// ---- reading ----

bool isValidUTF8(const std::uint8_t* p, std::size_t n) {
    // At each turn of the outer loop, i stands at the start of a character.
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, the common text, go eight bytes at a time.
        for (; i + sizeof(bytewords::Word) <= n && !bytewords::nonASCII(bytewords::load(p + i));
             i += sizeof(bytewords::Word)) {
        }
        // The word loop also stops when fewer than eight bytes are left or a later byte of the
        // word is not ASCII, so the byte at i may still be ASCII and is then taken singly.
        if (i == n)
            return true;
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The whole sequence must lie inside the text before its continuation bytes are read.
        if (i + len > n)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // Indexed by sequence length, this refuses characters written longer than needed: 0xc0
        // 0x80 decodes to 0, below the 0x80 that two bytes require. The same test refuses
        // surrogates, such as 0xed 0xa0 0x80 for 0xd800.
        static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

double halfToDouble(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    double value;
    if (exponent == 0) {
        // Exponent 0 has no implied leading bit, so 0x0001 is 2^-24. Zero falls out of the same
        // formula.
        value = std::ldexp(mantissa, -24);
    } else if (exponent != 31) {
        // The implied leading bit is 1024 on the ten-bit mantissa scale: 0x3e00 has exponent 15
        // and mantissa 512, giving 1536 * 2^-10 = 1.5.
        value = std::ldexp(mantissa + 1024, exponent - 25);
    } else {
        value = mantissa == 0 ? INFINITY : NAN;
    }
    // Negating the finished value, rather than the mantissa, keeps the sign of zero: 0x8000 gives
    // -0.0.
    return (h & 0x8000) ? -value : value;
}

// A Reader serves one document. A throw leaves the cursor and path pointer where they stood, with
// the path links already destroyed, so it must not be used again after a failure.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, std::size_t maxDepth) : bytes_(bytes), maxDepth_(maxDepth) {}

    Value readDocument() {
        Value v = readItem(0);
        if (pos_ != bytes_.size())
            fail("unexpected bytes after the top-level item");
        return v;
    }

private:
    DecodingError corrupted(const std::string& reason) const {
        // The path is copied out here, while the stack frames holding its links still exist. The
        // position is the cursor's, so a bad head at byte 0 is reported at byte 1, once it has
        // been consumed.
        return DecodingError::dataCorrupted(
            {detail::materialize(at_),
             "The given data was not valid CBOR: " + reason + " at byte " + std::to_string(pos_) + ".",
             {}});
    }

    // Being noreturn lets value-returning switches end in a call to it.
    [[noreturn]] void fail(const std::string& reason) const { throw corrupted(reason); }

    // The subtraction cannot wrap, since the cursor moves only after a check that the bytes are
    // there.
    std::size_t remaining() const { return bytes_.size() - pos_; }

    std::uint8_t byte() {
        if (remaining() < 1)
            fail("unexpected end of data");
        return bytes_[pos_++];
    }

    std::uint64_t bigEndian(std::size_t n) {
        // Checked for all n bytes at once, so a cut-off number leaves the cursor at its first
        // byte.
        if (remaining() < n)
            fail("unexpected end of data");
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | bytes_[pos_ + i];
        pos_ += n;
        return v;
    }

    // The argument of an item head; indefinite lengths and reserved values are refused.
    std::uint64_t argument(std::uint8_t info) {
        // Longer forms than necessary are accepted: 0x18 0x05 reads as 5, just as 0x05 does.
        if (info < 24)
            return info;
        switch (info) {
        case 24:
            return bigEndian(1);
        case 25:
            return bigEndian(2);
        case 26:
            return bigEndian(4);
        case 27:
            return bigEndian(8);
        case 31:
            fail("indefinite lengths are not accepted");
        default:
            fail("reserved additional information " + std::to_string(info));
        }
    }

    std::size_t length(std::uint64_t declared, std::size_t minimumItemSize) {
        // Dividing avoids the overflow that multiplying a huge declared length could cause. It
        // also bounds what callers reserve: with 10 bytes left, a map may declare at most 5 pairs.
        if (declared > remaining() / minimumItemSize)
            fail("length " + std::to_string(declared) + " exceeds the data");
        return static_cast<std::size_t>(declared);
    }

    // The result is a view into the input, not a copy. The cursor moves only after validation, so
    // an encoding error names the start of the text.
    std::string_view text(std::uint64_t declared) {
        const std::size_t n = length(declared, 1);
        const auto* p = bytes_.data() + pos_;
        if (!isValidUTF8(p, n))
            fail("text is not valid UTF-8");
        pos_ += n;
        return {reinterpret_cast<const char*>(p), n};
    }

    Value readItem(std::size_t depth) {
        const std::uint8_t initial = byte();
        const auto major = static_cast<std::uint8_t>(initial >> 5);
        const auto info = static_cast<std::uint8_t>(initial & 0x1f);

        // Must come before argument(): under this major type 25 to 27 mean floats, and 31 is a
        // break.
        if (major == simple)
            return readSimple(info);
        // A container or tag past the depth limit breaks that limit, however its length is written.
        if (major == array || major == map || major == tag)
            enter(depth + 1);
        const std::uint64_t arg = argument(info);
        switch (major) {
        case unsignedInt:
            return Value(arg);
        case negativeInt:
            // INT64_MAX itself is allowed, since -1 - INT64_MAX is exactly INT64_MIN.
            if (arg > static_cast<std::uint64_t>(INT64_MAX))
                fail("negative integer out of range");
            return Value(-1 - static_cast<std::int64_t>(arg));
        case byteString: {
            const std::size_t n = length(arg, 1);
            Data data(std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                                bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n)));
            pos_ += n;
            return Value(std::move(data));
        }
        case textString:
            return Value(text(arg));
        case array:
            return readArray(arg, depth + 1);
        case map:
            return readMap(arg, depth + 1);
        case tag:
            return readTagged(arg);
        }
        fail("unknown major type");
    }

    Value readSimple(std::uint8_t info) {
        switch (info) {
        case 20:
            return Value(false);
        case 21:
            return Value(true);
        case 22:
            return Value();
        case 25:
            return Value(halfToDouble(static_cast<std::uint16_t>(bigEndian(2))));
        case 26:
            return Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(4)))));
        case 27:
            return Value(std::bit_cast<double>(bigEndian(8)));
        // A break only ends an indefinite-length item, and argument() refuses those.
        case 31:
            fail("unexpected break");
        default:
            fail("unsupported simple value " + std::to_string(info));
        }
    }

    void enter(std::size_t depth) const {
        // The limit itself is allowed: at 128, the 129th nested level fails. This also bounds the
        // recursion and so the stack used.
        if (depth > maxDepth_)
            throw CBORLimitError(CBORLimitError::Limit::depth,
                                 corrupted("nesting deeper than " + std::to_string(maxDepth_)));
    }

    Value readArray(std::uint64_t declared, std::size_t depth) {
        // Each element takes at least one byte.
        const std::size_t n = length(declared, 1);
        Array result;
        result.reserve(n);
        const detail::PathLink* outer = at_;
        for (std::size_t i = 0; i < n; ++i) {
            const detail::PathLink link = detail::PathLink::forIndex(outer, i);
            at_ = &link;
            result.push_back(readItem(depth));
        }
        // The last link died with its loop turn, so the path must return to the parent's before
        // anything else reads it.
        at_ = outer;
        return Value(std::move(result));
    }

    Value readMap(std::uint64_t declared, std::size_t depth) {
        // A pair takes at least two bytes, one for the key's head and one for the value.
        const std::size_t n = length(declared, 2);
        Object result;
        result.reserve(n);
        const detail::PathLink* outer = at_;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t initial = byte();
            if ((initial >> 5) != textString)
                fail("map keys must be text");
            const std::string_view key = text(argument(initial & 0x1f));
            const detail::PathLink link = detail::PathLink::forKey(outer, key);
            at_ = &link;
            Value value = readItem(depth);
            // Restored before the next key is read, so that a bad key is reported at the map and
            // not under the previous entry.
            at_ = outer;
            result.appendUnchecked(std::string(key), std::move(value));
        }
        if (hasDuplicateKey(result))
            fail("duplicate map key");
        return Value(std::move(result));
    }

    // Checked once the whole map is read, so that an error inside a value comes first. The
    // messages' small maps are compared pairwise in place; a larger one is sorted aside.
    static bool hasDuplicateKey(const Object& object) {
        // Sixteen entries cost at most 120 comparisons and no allocation.
        constexpr std::size_t pairwiseUpTo = 16;
        if (object.size() <= pairwiseUpTo) {
            for (auto a = object.begin(); a != object.end(); ++a)
                for (auto b = object.begin(); b != a; ++b)
                    if (a->first == b->first)
                        return true;
            return false;
        }
        // Views of the keys are sorted, which leaves the object's own order alone and brings equal
        // keys side by side.
        std::vector<std::string_view> keys;
        keys.reserve(object.size());
        for (const auto& entry : object)
            keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

    Value readTagged(std::uint64_t tagNumber) {
        // The content is read here rather than through readItem, so a tag cannot wrap an array, a
        // map or another tag.
        const std::uint8_t initial = byte();
        const auto major = static_cast<std::uint8_t>(initial >> 5);
        const auto info = static_cast<std::uint8_t>(initial & 0x1f);
        switch (tagNumber) {
        case tagUUID: {
            if (major != byteString)
                fail("a UUID must be a byte string");
            if (argument(info) != 16)
                fail("a UUID must be 16 bytes");
            // The head only declares 16 bytes; the copy needs them to be present.
            if (remaining() < 16)
                fail("unexpected end of data");
            platform::UUID::Bytes raw{};
            std::memcpy(raw.data(), bytes_.data() + pos_, 16);
            pos_ += 16;
            return Value(platform::UUID(raw));
        }
        case tagURI: {
            if (major != textString)
                fail("a URL must be text");
            const std::string_view s = text(argument(info));
            auto url = platform::URL::fromString(s);
            if (!url)
                fail("invalid URL");
            return Value(std::move(*url));
        }
        case tagEpochDate: {
            double seconds;
            if (major == unsignedInt) {
                seconds = static_cast<double>(argument(info));
            } else if (major == negativeInt) {
                // Computed as a double, so arguments beyond the signed 64-bit range are accepted
                // here, with rounding for large ones.
                seconds = -1.0 - static_cast<double>(argument(info));
            } else if (major == simple && info >= 25 && info <= 27) {
                // The range check on info leaves only the three float widths, so the value holds a
                // double and the pointer is not null.
                seconds = *readSimple(info).getIf<double>();
            } else {
                fail("a date must be a number");
            }
            // Floats can carry infinity or NaN, which name no moment in time.
            if (!std::isfinite(seconds))
                fail("a date must be finite");
            return Value(platform::Date::fromTimeIntervalSince1970(seconds));
        }
        default:
            fail("unsupported tag " + std::to_string(tagNumber));
        }
    }

    // A view only: the caller's bytes must outlive the Reader.
    std::span<const std::uint8_t> bytes_;
    std::size_t maxDepth_;
    std::size_t pos_ = 0;
    // Where the item being read sits; the links live on the stack of the reads above it.
    const detail::PathLink* at_ = nullptr;
};

} // namespace

void CBOREncoder::write(const Value& tree, Bytes& out) {
    // Appends, leaving what the buffer already holds in place.
    writeItem(out, tree);
}

Bytes CBOREncoder::write(const Value& tree) {
    Bytes out;
    out.reserve(256);
    writeItem(out, tree);
    return out;
}

Value CBORDecoder::parse(std::span<const std::uint8_t> bytes) const {
    // Checked before a byte is read, hence the empty coding path in the error. A document of
    // exactly maxSize bytes passes.
    if (bytes.size() > maxSize) {
        throw CBORLimitError(CBORLimitError::Limit::size,
                             DecodingError::dataCorrupted(
                                 {{},
                                  "The given data was not valid CBOR: " + std::to_string(bytes.size()) +
                                      " bytes exceed the limit of " + std::to_string(maxSize) + ".",
                                  {}}));
    }
    return Reader(bytes, maxDepth).readDocument();
}

} // namespace platform::coding
