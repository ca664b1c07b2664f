// CBOR: round trips of every node kind, the wire forms of the tagged kinds, and a strict reader
// that turns every malformed document into a DecodingError with its path.

#include "Tests/Coding/TestModel.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace platform::coding;
using codingtest::AllKinds;

namespace {

const platform::UUID kID = *platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

} // namespace

TEST(CBOR, EveryNodeKindRoundTrips) {
    const AllKinds value{"s\u00e9",
                         INT64_MIN,
                         UINT64_MAX,
                         -0.1,
                         false,
                         std::nullopt,
                         kID,
                         *platform::URL::fromString("https://example.com/a?b=c"),
                         platform::Date::fromTimeIntervalSince1970(-12.5),
                         Data{0, 255},
                         {0, 23, 24, 255, 256, 65535, 65536, 4294967296, -1, -25},
                         {{"x", {true}}, {"", {}}},
                         Value(Array{nullptr, Value(Object{{"k", Value(Data{})}}), 1e300})};
    const Bytes bytes = CBOREncoder().encode(value);
    EXPECT_EQ(CBORDecoder().decode<AllKinds>(bytes), value);
    // The tree itself survives too, tags included.
    const Value tree = encodeToValue(value);
    EXPECT_EQ(CBORDecoder().parse(CBOREncoder::write(tree)), tree);
}

TEST(CBOR, WireFormsOfScalarsAndTags) {
    struct Row {
        Value value;
        const char* bytes;
    };
    const Row rows[] = {
        {Value(0), "00"},
        {Value(23), "17"},
        {Value(24), "18 18"},
        {Value(-1), "20"},
        {Value(-500), "39 01f3"},
        {Value(UINT64_MAX), "1b ffffffffffffffff"},
        {Value(INT64_MIN), "3b 7fffffffffffffff"},
        {Value(1.5), "fb 3ff8000000000000"},
        {Value(true), "f5"},
        {Value(), "f6"},
        {Value("a"), "61 61"},
        {Value(Data{1, 2}), "42 0102"},
        {Value(kID), "d8 25 50 e621e1f8c36c495a93fc0c247a3e6e5f"},
        {Value(*platform::URL::fromString("https://a.b/")), "d8 20 6c 68747470733a2f2f612e622f"},
        {Value(platform::Date::fromTimeIntervalSince1970(1)), "c1 fb 3ff0000000000000"},
        {Value(Array{1, Value(Object{{"a", 2}})}), "82 01 a1 6161 02"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CBOREncoder::write(row.value), hex(row.bytes)) << row.bytes;
        EXPECT_EQ(CBORDecoder().parse(hex(row.bytes)), row.value) << row.bytes;
    }
    // Shorter float forms and integer dates read as well.
    EXPECT_EQ(CBORDecoder().parse(hex("f9 3c00")), Value(1.0));
    EXPECT_EQ(CBORDecoder().parse(hex("fa 3fc00000")), Value(1.5));
    EXPECT_EQ(CBORDecoder().parse(hex("c1 1a 00000064")),
              Value(platform::Date::fromTimeIntervalSince1970(100)));
}

TEST(CBOR, ModelMessagesKeepUUIDsAndURLsAsTaggedValues) {
    const codingtest::Request request{codingtest::RequestID(kID),
                                      codingtest::Content(codingtest::Echo{"m", 1}),
                                      platform::URL::fromString("https://x.test/")};
    const Value tree = CBORDecoder().parse(CBOREncoder().encode(request));
    EXPECT_EQ(tree.asObject().find("id")->kind(), Value::Kind::uuid);
    EXPECT_EQ(tree.asObject().find("origin")->kind(), Value::Kind::url);
    EXPECT_EQ(CBORDecoder().decode<codingtest::Request>(tree), request);
}

TEST(CBOR, TextReadsWhateverMixOfASCIIRunsAndLongerCharacters) {
    for (const std::string text : {"aaaaaaaa", "aaaaaaaa\u00e9", "aaaaaaa\u00e9aaaaaaaa",
                                   "\u00e9aaaaaaaaaaaaaaaa\u4e2d", "aaaaaaaaaaaaaaa\U0001F600"}) {
        const Value value(text);
        EXPECT_EQ(CBORDecoder().parse(CBOREncoder::write(value)), value) << text;
    }
}

TEST(CBOR, MalformedDocumentsAreDataCorruptedAtTheirPath) {
    struct Row {
        std::string bytes;
        const char* path;
    };
    const std::string deep = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "81 ";
        return s + "01";
    }();
    // A map of 18 entries: "a" to "q", then "a" again.
    const std::string manyKeys = [] {
        std::string s = "b2";
        char entry[16];
        for (int key = 'a'; key <= 'q'; ++key) {
            std::snprintf(entry, sizeof entry, " 61 %02x 01", key);
            s += entry;
        }
        return s + " 61 61 01";
    }();
    const Row rows[] = {
        {"", ""},                                 // no item
        {"9f 01 ff", ""},                         // indefinite array
        {"5f 41 00 ff", ""},                      // indefinite byte string
        {"a1 61 61 7f 61 61 ff", "a"},            // indefinite text under "a"
        {"62 c3 28", ""},                         // invalid UTF-8
        {"63 ed a0 80", ""},                      // encoded surrogate
        {"62 c0 80", ""},                         // overlong NUL
        {"69 61 61 61 61 61 61 61 c3 28", ""},    // invalid UTF-8 across the first eight bytes
        {"6a 61 61 61 61 61 61 61 61 c0 80", ""}, // invalid UTF-8 after eight ASCII bytes
        {"a2 61 61 01 61 61 02", ""},             // duplicate key
        {"a3 61 61 01 61 62 02 61 61 03", ""},    // duplicate key, not next to its twin
        {manyKeys, ""},                           // duplicate key in a larger map
        {"a2 61 61 01 61 61 a1 61 62 f7", "a.b"}, // a bad value is found before the duplicate key
        {"a1 01 01", ""},                         // non-text key
        {"1c", ""},                               // reserved additional information
        {"ff", ""},                               // stray break
        {"f7", ""},                               // undefined
        {"f8 20", ""},                            // two-byte simple value
        {"d8 26 41 00", ""},                      // unsupported tag
        {"c0 61 61", ""},                         // date-time strings are not accepted
        {"d8 25 41 00", ""},                      // UUID of one byte
        {"d8 25 01", ""},                         // UUID that is no byte string
        {"d8 20 63 25 7a 7a", ""},                // unparseable URL
        {"c1 63 616263", ""},                     // date as text
        {"c1 fb 7ff8000000000000", ""},           // NaN date
        {"01 01", ""},                            // trailing bytes
        {"1b 0000", ""},                          // truncated argument
        {"7a ffffffff", ""},                      // text longer than the data
        {"9b ffffffffffffffff", ""},              // absurd element count
        {"bb ffffffffffffffff", ""},              // absurd entry count
        {"3b ffffffffffffffff", ""},              // negative integer below Int64
        {"a1 61 61 82 01 9f", "a.Index 1"},       // the path reaches the bad element
        {"81 a1 61 62 c0", "Index 0.b"},          // break-free but reserved simple value deep inside
        {deep, ""},                               // nesting beyond the limit (path holds the indices)
    };
    for (const auto& row : rows) {
        try {
            CBORDecoder().parse(hex(row.bytes));
            ADD_FAILURE() << "accepted: " << row.bytes.substr(0, 40);
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted) << row.bytes;
            // Only the nesting breaks a limit; everything else is plainly malformed.
            EXPECT_EQ(dynamic_cast<const CBORLimitError*>(&e) != nullptr, row.bytes == deep) << row.bytes;
            if (row.bytes != deep) {
                EXPECT_EQ(describe(e.codingPath()), row.path) << row.bytes;
            }
            EXPECT_NE(e.debugDescription().find("not valid CBOR"), std::string::npos);
        }
    }
}

TEST(CBOR, SizeAndDepthLimitsAreSettingsAndNamedApartFromMalformedData) {
    enum class Outcome { accepted, malformed, tooDeep, tooLarge };
    struct Row {
        const char* name;
        std::size_t maxDepth;
        std::size_t maxSize;
        std::string bytes;
        Outcome outcome;
    };
    const std::string uuid = "d8 25 50 00112233445566778899aabbccddeeff";
    const auto repeat = [](std::string_view unit, int times) {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += unit;
        return s;
    };
    const Row rows[] = {
        {"within the size limit", 128, 3, "82 01 02", Outcome::accepted},
        {"past the size limit", 128, 3, "63 616263", Outcome::tooLarge},
        {"two levels", 2, 1024, "81 81 01", Outcome::accepted},
        {"three levels", 2, 1024, "81 81 81 01", Outcome::tooDeep},
        {"a map as the third level", 2, 1024, "81 81 a0", Outcome::tooDeep},
        {"a tag is a level", 2, 1024, "81 " + uuid, Outcome::accepted},
        {"a tag as the third level", 2, 1024, "81 81 " + uuid, Outcome::tooDeep},
        {"an unknown tag within the limit", 2, 1024, "81 c6 01", Outcome::malformed},
        {"an unknown tag past the limit", 2, 1024, "81 81 c6 01", Outcome::tooDeep},
        {"an indefinite array within the limit", 2, 1024, "81 9f ff", Outcome::malformed},
        {"an indefinite array past the limit", 2, 1024, "81 81 9f ff", Outcome::tooDeep},
        {"nested indefinite arrays stop at the first", 2, 1024, repeat("9f ", 1000), Outcome::malformed},
    };
    for (const auto& row : rows) {
        CBORDecoder decoder;
        decoder.maxDepth = row.maxDepth;
        decoder.maxSize = row.maxSize;
        Outcome outcome = Outcome::accepted;
        try {
            decoder.parse(hex(row.bytes));
        } catch (const CBORLimitError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted) << row.name;
            outcome = e.limit() == CBORLimitError::Limit::depth ? Outcome::tooDeep : Outcome::tooLarge;
        } catch (const DecodingError&) {
            outcome = Outcome::malformed;
        }
        EXPECT_EQ(outcome, row.outcome) << row.name;
    }
}

TEST(CBOR, FloatsWhereTheModelHoldsAnIntegerAreTypeMismatches) {
    // {"message": "m", "count": <number>}
    const std::string prefix = "a2 67 6d657373616765 61 6d 65 636f756e74 ";
    for (const char* number : {"fb 3ff0000000000000", "f9 3c00", "fa 40000000"}) { // 1.0, 1.0, 2.0
        try {
            CBORDecoder().decode<codingtest::Echo>(hex(prefix + number));
            ADD_FAILURE() << "accepted " << number;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch) << number;
            EXPECT_EQ(describe(e.codingPath()), "count") << number;
            EXPECT_EQ(e.debugDescription(),
                      "Expected to decode Int but found a floating-point number instead.");
        }
    }
    try {
        CBORDecoder().decode<codingtest::Echo>(hex(prefix + "1b 8000000000000000"));
        ADD_FAILURE() << "accepted 2^63 as Int";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(e.debugDescription(), "Integer <9223372036854775808> does not fit in Int.");
    }
    // JSON has one kind of number: a whole one reads as an integer there.
    EXPECT_EQ(JSONDecoder().decode<codingtest::Echo>(R"({"message": "m", "count": 1.0})").count, 1);
}
