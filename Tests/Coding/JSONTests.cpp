// JSON: the writer reproduces the platform encoder's bytes; the reader keeps integers, limits
// depth and turns every malformed document into a DecodingError.

#include "Tests/Coding/TestModel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace platform::coding;
using Fmt = JSONEncoder::OutputFormatting;
using codingtest::AllKinds;

namespace {

// The dereference relies on the literal being a valid UUID, because it runs during static
// initialisation, before a test could report a failure.
const platform::UUID kID = *platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Keys are deliberately out of order (b, a, d, c), so sorted output differs from insertion order.
// The slash and the nested empty containers exercise escaping and the pretty printer's form for
// empty values.
Value sample() {
    return Value(Object{{"b", Value(Array{1, 2.5, Value(Object{})})},
                        {"a", "x/y"},
                        {"d", Value(Array{})},
                        {"c", Value(Object{{"k", true}, {"j", nullptr}})}});
}

} // namespace

TEST(JSONWriter, MatchesFoundationOutputByteForByte) {
    struct Row {
        Value value;
        Fmt formatting;
        std::string expected;
    };
    // Byte order puts "B" (0x42) before "_" (0x5f) before "a" (0x61), and "a10" before "a2"
    // because digits are not compared as numbers; the two-byte é starts with 0xc3 and comes last.
    // Empty containers keep a blank line between their brackets when pretty printed. Four data
    // bytes give "AQIDBA==", padded to a multiple of four characters, and 0x7f is written raw
    // although it is a control character.
    const Row rows[] = {
        {sample(), Fmt::sortedKeys, R"({"a":"x\/y","b":[1,2.5,{}],"c":{"j":null,"k":true},"d":[]})"},
        {sample(), Fmt::sortedKeys | Fmt::withoutEscapingSlashes,
         R"({"a":"x/y","b":[1,2.5,{}],"c":{"j":null,"k":true},"d":[]})"},
        {sample(), Fmt::sortedKeys | Fmt::prettyPrinted,
         "{\n"
         "  \"a\" : \"x\\/y\",\n"
         "  \"b\" : [\n"
         "    1,\n"
         "    2.5,\n"
         "    {\n"
         "\n"
         "    }\n"
         "  ],\n"
         "  \"c\" : {\n"
         "    \"j\" : null,\n"
         "    \"k\" : true\n"
         "  },\n"
         "  \"d\" : [\n"
         "\n"
         "  ]\n"
         "}"},
        {Value::object(), Fmt::prettyPrinted, "{\n\n}"},
        {Value::array(), Fmt::prettyPrinted, "[\n\n]"},
        {Value(Array{Value(Array{})}), Fmt::none, "[[]]"},
        // Without sortedKeys our writer keeps insertion order.
        {Value(Object{{"z", 1}, {"a", 2}}), Fmt::none, R"({"z":1,"a":2})"},
        // Keys sort by their UTF-8 bytes.
        {Value(Object{{"b", 1}, {"a2", 2}, {"a10", 3}, {"_x", 4}, {"B", 5}, {"\xc3\xa9", 6}}),
         Fmt::sortedKeys, "{\"B\":5,\"_x\":4,\"a10\":3,\"a2\":2,\"b\":1,\"\xc3\xa9\":6}"},
        {Value("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xc3\xa9"), Fmt::none,
         "\"q\\\"b\\\\s\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xc3\xa9\""},
        {Value(std::string("nul\0x", 5)), Fmt::none, R"("nul\u0000x")"},
        {Value(kID), Fmt::none, R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")"},
        {Value(*platform::URL::fromString("https://example.com/a?b=c")), Fmt::none,
         R"("https:\/\/example.com\/a?b=c")"},
        {Value(platform::Date::fromTimeIntervalSinceReferenceDate(-1.25)), Fmt::none, "-1.25"},
        {Value(Data{1, 2, 3, 4}), Fmt::none, R"("AQIDBA==")"},
        {Value(Array{INT64_MIN, UINT64_MAX, 0, -1, true, false, nullptr}), Fmt::none,
         "[-9223372036854775808,18446744073709551615,0,-1,true,false,null]"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(JSONEncoder::write(row.value, row.formatting), row.expected);
    }
}

TEST(JSONWriter, DoublesPrintInTheirShortestRoundTripForm) {
    struct Row {
        double value;
        const char* text;
    };
    // The rows sit on both sides of each change of notation. 9007199254740992 is 2^53 and still
    // prints as plain digits, while the next double, 9007199254740994, switches to an exponent. At
    // the small end 0.0001 stays plain and 0.00001 becomes "1e-05", with at least two exponent
    // digits.
    const Row rows[] = {
        {0.1, "0.1"},
        {1.0, "1"},
        {-0.0, "-0"},
        {100.0, "100"},
        {-2.5, "-2.5"},
        {1e15, "1000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740994.0, "9.007199254740994e+15"},
        {1e16, "1e+16"},
        {123456789.125, "123456789.125"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(JSONEncoder::write(Value(row.value), Fmt::none), row.text) << row.text;
    }
}

TEST(JSONWriter, FloatsPrintWithTheirOwnShortestDigits) {
    // Widening to double first would show the rounding error of the float, giving
    // 0.10000000149011612 instead of 0.1.
    EXPECT_EQ(JSONEncoder().encode(0.1f), "0.1");
    EXPECT_EQ(JSONEncoder().encode(3.4028235e38f), "3.4028235e+38");
    // 16777217 is 2^24 + 1, which a float cannot hold, so the literal is already 16777216 on both
    // sides. The check is that the written digits read back as that same float.
    EXPECT_EQ(JSONDecoder().decode<float>(JSONEncoder().encode(16777217.0f)), 16777217.0f);
}

TEST(JSONWriter, NonFiniteDoubleIsAnEncodingErrorAtItsPath) {
    const Value tree(Object{{"list", Value(Array{1.0, std::numeric_limits<double>::quiet_NaN()})}});
    try {
        // NaN is the second element, so the expected path is the key followed by index 1. FAIL
        // leaves the test at once if nothing was thrown.
        JSONEncoder().write(tree);
        FAIL();
    } catch (const EncodingError& e) {
        EXPECT_EQ(e.debugDescription(), "Unable to encode Double.nan directly in JSON.");
        EXPECT_EQ(describe(e.codingPath()), "list.Index 1");
    }
    // Infinity is refused as well, here as the top-level value with no container around it.
    EXPECT_THROW(JSONEncoder().encode(-INFINITY), EncodingError);
}

TEST(JSONReader, EveryNodeKindRoundTrips) {
    // JSON carries UUID, URL, Date and Data as text or numbers; the decoder reads them back.
    const AllKinds value{"s\u00e9/\"",
                         INT64_MIN,
                         UINT64_MAX,
                         0.1,
                         true,
                         std::nullopt,
                         kID,
                         *platform::URL::fromString("file:///tmp/a%20b"),
                         platform::Date::fromTimeIntervalSince1970(1714566645.25),
                         Data{0, 255, 7},
                         {1, -2, 3},
                         {{"x", {true, false}}, {"y", {}}},
                         Value(Array{Value(Object{{"n", nullptr}}), 1.5, "t"})};
    // Layout and slash escaping may change the text but not the decoded value, so the same
    // expectation holds for each format.
    for (Fmt f : {Fmt::none, Fmt::prettyPrinted | Fmt::sortedKeys, Fmt::withoutEscapingSlashes}) {
        JSONEncoder encoder;
        encoder.outputFormatting = f;
        const std::string json = encoder.encode(value);
        EXPECT_EQ(JSONDecoder().decode<AllKinds>(json), value) << json;
    }
}

TEST(JSONReader, DoublesReadBackExactly) {
    // Every double the writer prints reads back bit for bit, far exponents included.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    // Only finite values are counted, so the loop ends after 20000 real checks however many bit
    // patterns are skipped.
    int checked = 0;
    while (checked < 20000) {
        // A xorshift generator: the fixed, nonzero seed gives the same sequence on every run, so a
        // failure can be repeated. A state of zero would stay zero forever.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double d = std::bit_cast<double>(state);
        // Bit patterns with all exponent bits set are infinities or NaN, which the writer refuses.
        if (!std::isfinite(d))
            continue;
        ++checked;
        const std::string text = JSONEncoder::write(Value(d), Fmt::none);
        const Value back = JSONDecoder().parse(text);
        // Decoding goes through decode<double> because a whole number may come back as an integer
        // node: 1.0 is written as "1". The ASSERT stops at the first mismatch instead of repeating
        // it thousands of times.
        ASSERT_EQ(JSONDecoder().decode<double>(back), d) << text;
    }
    EXPECT_EQ(JSONDecoder().decode<double>("1.3927926388013963e-143"), 1.3927926388013963e-143);
    // This number has far more digits than a 64-bit integer can hold, so it must become a double,
    // rounded the same way as strtod does it.
    EXPECT_EQ(JSONDecoder().decode<double>("518446744073709550618446744073709550616"),
              std::strtod("518446744073709550618446744073709550616", nullptr));
}

TEST(JSONReader, ANumberBeyondTheDoubleRangeIsDataCorruptedAtItsPath) {
    // The value 1e400 spelled out as 401 digits, so a number without an exponent is also tested
    // for range.
    const std::string huge = "1" + std::string(400, '0');
    struct Case {
        std::string json;
        std::string path;
        std::string number;
    };
    // The path names the place of the number, empty at the top level, and the message must quote
    // the number exactly as it was spelled, including the capital E and the plus sign.
    const Case cases[] = {
        {"1e400", "", "1e400"},
        {R"({"a":[1,-1.5E+309]})", "a.Index 1", "-1.5E+309"},
        {R"({"a":{"b":)" + huge + "}}", "a.b", huge},
    };
    for (const auto& c : cases) {
        try {
            JSONDecoder().parse(c.json);
            // The text is cut to 40 characters, because one of the cases is over 400 characters
            // long.
            ADD_FAILURE() << "accepted: " << c.json.substr(0, 40);
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(describe(e.codingPath()), c.path);
            EXPECT_EQ(e.debugDescription(), "Parsed JSON number <" + c.number + "> does not fit in Double.");
        }
    }
    // Too small a number is no error: it reads as the nearest double.
    EXPECT_EQ(JSONDecoder().decode<double>("1e-400"), 0.0);
    EXPECT_EQ(JSONDecoder().decode<double>("1.7976931348623157e308"), std::numeric_limits<double>::max());
}

TEST(JSONReader, DuplicateKeysKeepTheLastValue) {
    // The later "a" replaces 1 with 3 and leaves no second entry, so the result has two members.
    EXPECT_EQ(JSONDecoder().parse(R"({"a":1,"b":2,"a":3})"), Value(Object{{"a", 3}, {"b", 2}}));
    EXPECT_EQ(JSONDecoder().parse(R"({"a":1,"a":2})"), Value(Object{{"a", 2}}));
}

TEST(JSONReader, IntegersThatFitStayIntegers) {
    const JSONDecoder decoder;
    // The text decides the kind. Values down to INT64_MIN are integers, values up to UINT64_MAX
    // are unsigned, and one more, 18446744073709551616, becomes floating point. A fraction or an
    // exponent also forces floating point, even for whole values such as 1.0 and 1e2.
    EXPECT_EQ(decoder.parse("1").kind(), Value::Kind::integer);
    EXPECT_EQ(decoder.parse("-9223372036854775808").kind(), Value::Kind::integer);
    EXPECT_EQ(decoder.parse("18446744073709551615").kind(), Value::Kind::unsignedInteger);
    EXPECT_EQ(decoder.parse("18446744073709551616").kind(), Value::Kind::floatingPoint);
    EXPECT_EQ(decoder.parse("1.0").kind(), Value::Kind::floatingPoint);
    EXPECT_EQ(decoder.parse("1e2").kind(), Value::Kind::floatingPoint);
}

TEST(JSONReader, MalformedDocumentsAreDataCorruptedWithoutAValue) {
    // Well-formed JSON that is refused only because 600 nested arrays exceed the default depth
    // limit.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
    const std::string invalidUTF8 = "\"\xc3\x28\"";
    for (const std::string& bad :
         {std::string(""), std::string("   "), std::string("{"), std::string("[1,]"),
          std::string("{\"a\":1,}"), std::string("{'a':1}"), std::string("01"), std::string("[1] x"),
          std::string("nul"), std::string("\"\\x\""), std::string("/* c */ 1"), std::string("NaN"), deep,
          invalidUTF8, std::string("\"a\nb\"")}) {
        try {
            JSONDecoder().parse(bad);
            ADD_FAILURE() << "accepted: " << bad.substr(0, 40);
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(e.debugDescription(), "The given data was not valid JSON.");
            // Unlike a number out of range, a malformed document reports no path, and its message
            // is the same whatever the cause.
            EXPECT_TRUE(e.codingPath().empty());
        }
    }
    // The depth limit is a setting.
    JSONDecoder shallow;
    // Only containers count towards the depth: "[[1]]" has two levels, and the number inside adds
    // none.
    shallow.maxDepth = 2;
    EXPECT_NO_THROW(shallow.parse("[[1]]"));
    EXPECT_THROW(shallow.parse("[[[1]]]"), DecodingError);
}

TEST(JSONWriter, EscapesEachSpecialCharacterWhereverItStandsInALongText) {
    // Plain runs are copied a word at a time: a character that needs an escape must be found at
    // every position of a word, in the first word, a middle one and the short tail.
    const struct {
        // Some rows expect no escape: 0x7f, the space just above the last escaped control
        // character 0x1f, and the slash when its escaping is off. They catch a search that stops
        // at too many characters.
        char special;
        std::string escaped;
        Fmt formatting;
    } cases[] = {
        {'"', "\\\"", Fmt::none},       {'\\', "\\\\", Fmt::none},
        {'/', "\\/", Fmt::none},        {'/', "/", Fmt::withoutEscapingSlashes},
        {'\n', "\\n", Fmt::none},       {'\x01', "\\u0001", Fmt::none},
        {'\x1f', "\\u001f", Fmt::none}, {'\x7f', "\x7f", Fmt::none},
        {' ', " ", Fmt::none},
    };
    for (const auto& c : cases)
        for (std::size_t at = 0; at < 21; ++at) {
            // With eight-byte words, 21 characters make two whole words and a tail of five, so the
            // loop puts the character at every offset of each.
            std::string text(21, 'a');
            text[at] = c.special;
            // For position 9 this gives nine letters, the escaped form and eleven letters: 9 + 1 +
            // 11 = 21 source characters.
            const auto expected = "\"" + std::string(at, 'a') + c.escaped + std::string(20 - at, 'a') + "\"";
            EXPECT_EQ(JSONEncoder::write(Value(text), c.formatting), expected)
                << int(c.special) << " at " << at;
        }
}
