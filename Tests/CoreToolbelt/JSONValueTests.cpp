/*
 * Checks vtr::JSONValue from reading to writing: text or coding nodes become values, values are
 * compared, hashed, converted, redacted, copied and lent out as a coding tree, and the results are
 * matched against values built by hand. Most cases walk a table of rows and stream the row's name
 * or input into each check, so a failure says which row broke. The cases share no mutable state
 * and can run in any order; they have in common only the two helpers and the two spellings of one
 * word declared first. The last case covers the error texts of PartialJSONParser instead.
 */
#include "CoreToolbelt/JSON/JSONValue.h"
#include "CoreToolbelt/JSON/PartialJSONParser.h"
#include "CoreToolbelt/Optional.h"

#include "Platform/Coding/Coding.h"
#include "Platform/Foundation/Date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using vtr::JSONValue;
using Case = JSONValue::Case;
using platform::coding::DecodingError;
using platform::coding::EncodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;

// Uses a default JSONDecoder, so that decoder's own nesting limit applies. Cases that need another
// limit call JSONValue::parsing directly.
JSONValue parse(std::string_view text) {
    return JSONValue::parsing(text, JSONDecoder());
}

// Equality of objects ignores entry order, but a comparison of texts does not, so the keys are
// sorted to give each value one predictable spelling.
std::string sortedJSON(const JSONValue& value) {
    JSONEncoder encoder;
    encoder.outputFormatting = JSONEncoder::OutputFormatting::sortedKeys;
    return value.encoded(encoder);
}

// The two spellings take 5 and 6 bytes, so a byte-wise comparison or hash would tell them apart.
// The equality and key checks below depend on that difference.
const std::string nfc = "caf\xC3\xA9";  // "café", precomposed é
const std::string nfd = "cafe\xCC\x81"; // "café", e + combining acute

} // namespace

TEST(JSONValue, DecodesEachJSONValueAsItsCase) {
    struct Row {
        const char* json;
        JSONValue expected;
    };
    const std::vector<Row> rows = {
        {"1", JSONValue(1)},
        {"-7", JSONValue(-7)},
        {"1.5", JSONValue(1.5)},
        {"\"1\"", JSONValue("1")},
        {"9223372036854775807", JSONValue(std::numeric_limits<std::int64_t>::max())},
        {"9223372036854775808", JSONValue(9223372036854775808.0)}, // 2^63: beyond Int
        {"1e2", JSONValue(100)}, // integral numbers read as integers, whatever their spelling
        {"true", JSONValue(true)},
        {"false", JSONValue(false)},
        {"null", JSONValue()},
        {"{}", JSONValue(JSONValue::Object())},
        {"[]", JSONValue(JSONValue::Array())},
        {R"({"a":[1,"x",{"b":null}]})",
         JSONValue::object({{"a", JSONValue::array({1, "x", JSONValue::object({{"b", nullptr}})})}})},
    };
    // The kind is compared as well as the value, so a number that lands in the wrong case is
    // reported as such: "1e2" must give the integer 100, not the double 100.0.
    for (const auto& row : rows) {
        const JSONValue value = parse(row.json);
        EXPECT_EQ(value.kind(), row.expected.kind()) << row.json;
        EXPECT_EQ(value, row.expected) << row.json;
    }
    // A decoder that reads no floating-point number as an integer (CBOR) gives a whole one as a double.
    const JSONValue whole = JSONValue::array({2.0, 3});
    // Going through JSON text would lose the distinction under test, since an integral number is
    // read there as an integer. CBOR keeps 2.0 apart from 3, so the array must come back as one
    // double and one integer.
    const JSONValue decoded =
        platform::coding::CBORDecoder().decode<JSONValue>(platform::coding::CBOREncoder().encode(whole));
    EXPECT_EQ(decoded, whole);
}

TEST(JSONValue, RejectsWhatJSONCannotHoldAndNestingBeyondTheLimit) {
    // A coding tree from another format can hold nodes JSON has no case for.
    const platform::coding::Value uuidNode(platform::UUID{});
    // FAIL() returns from the test, so the checks on the error run only if decoding really threw.
    // An error of another type would escape the catch and fail the test too.
    try {
        platform::coding::decode<JSONValue>(uuidNode);
        FAIL() << "decoded a UUID node";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), "Value cannot be expressed in JSON");
    }

    // The JSON decoder's own limit stops the 100,000-deep array; with the decoder's limit
    // raised, the value's own limit stops a deeper one than it accepts.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_THROW(parse(deep), DecodingError);
    JSONDecoder lenient;
    // This limit has to stay at or above maximumDepth + 1. Both limits throw DecodingError, so
    // with a lower one the decoder would stop the text first and the next check would pass without
    // reaching the value's own limit.
    lenient.maxDepth = 2000;
    const std::size_t levels = JSONValue::maximumDepth + 1;
    EXPECT_THROW(JSONValue::parsing(std::string(levels, '[') + std::string(levels, ']'), lenient),
                 DecodingError);
    // The limit is inclusive: exactly maximumDepth nested arrays are accepted and one more is
    // refused.
    const std::size_t allowed = JSONValue::maximumDepth;
    EXPECT_NO_THROW(JSONValue::parsing(std::string(allowed, '[') + std::string(allowed, ']'), lenient));
}

TEST(JSONValue, EqualityAndHashAgree) {
    struct Row {
        const char* name;
        JSONValue a, b;
        bool equal;
    };
    // NaN differs from itself under IEEE 754, and the row built from it expects JSONValue to keep
    // that rule instead of treating two NaN values as the same document.
    const double nan = std::nan("");
    const std::vector<Row> rows = {
        {"integer is not double", JSONValue(1), JSONValue(1.0), false},
        {"zero and negative zero", JSONValue(0.0), JSONValue(-0.0), true},
        {"NaN equals nothing", JSONValue(nan), JSONValue(nan), false},
        {"NFC and NFD texts", JSONValue(nfc), JSONValue(nfd), true},
        {"different texts", JSONValue("cafe"), JSONValue(nfc), false},
        {"NFC and NFD keys", JSONValue::object({{nfc, 1}}), JSONValue::object({{nfd, 1}}), true},
        {"entry order", JSONValue::object({{"a", 1}, {"b", JSONValue::array({true})}}),
         JSONValue::object({{"b", JSONValue::array({true})}, {"a", 1}}), true},
        {"extra key", JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 1}}), false},
        {"value under a key", JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 2}}), false},
        {"element order", JSONValue::array({1, 2}), JSONValue::array({2, 1}), false},
        {"array length", JSONValue::array({1}), JSONValue::array({1, 1}), false},
        {"boolean is not integer", JSONValue(true), JSONValue(1), false},
        {"null and empty object", JSONValue(), JSONValue(JSONValue::Object()), false},
        {"empty text and null", JSONValue(""), JSONValue(), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.name;
        // Hashes are compared only for equal rows, because unequal values may legally collide. The
        // equal rows are the hard ones for a hash: 0.0 and -0.0 differ in their sign bit, the two
        // spellings of a text differ in bytes, and the two objects list their entries in opposite
        // order.
        if (row.equal) {
            EXPECT_EQ(row.a.hashValue(), row.b.hashValue()) << row.name;
        }
    }
    // Containers hash their contents: distinct documents hash apart.
    EXPECT_NE(JSONValue::array({1, 2}).hashValue(), JSONValue::array({2, 1}).hashValue());
    // A hash built from the keys alone, or from the size, would give both objects the same result.
    // These checks ask for more than the contract between equality and hash requires.
    EXPECT_NE(JSONValue::object({{"a", 1}}).hashValue(), JSONValue::object({{"a", 2}}).hashValue());
    EXPECT_NE(JSONValue(1).hashValue(), JSONValue(1.0).hashValue());

    // An object holds one of two equivalent keys, and finds it by either spelling.
    JSONValue::Object object{{nfc, 1}};
    // The key is already present in its other spelling, so set replaces the value 1 with 2 and
    // adds no second entry. The size stays 1, and looking up the first spelling finds 2.
    object.set(nfd, 2);
    EXPECT_EQ(object.size(), 1u);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer and find returns
    // null for a key it does not hold.
    ASSERT_NE(object.find(nfc), nullptr);
    EXPECT_EQ(*object.find(nfc), JSONValue(2));
}

TEST(JSONValue, EncodesAndReadsBack) {
    // The input covers escapes and empty containers on purpose. The escaped slash is read as a
    // plain one and escaped again on writing, so "a\/b" appears in the output as well.
    const JSONValue document = parse(R"({"s":"a\/b","i":-3,"d":2.5,"b":false,"n":null,"o":{},"a":[1,[]]})");
    EXPECT_EQ(sortedJSON(document), R"({"a":[1,[]],"b":false,"d":2.5,"i":-3,"n":null,"o":{},"s":"a\/b"})");
    EXPECT_EQ(parse(sortedJSON(document)), document);

    struct Model {
        std::string name;
        std::vector<std::int64_t> counts;
        // Ties each JSON key to a member, which is how decoded<Model> knows that "counts" fills
        // the vector.
        static auto codingFields() {
            using platform::coding::field;
            return platform::coding::fields(field("name", &Model::name), field("counts", &Model::counts));
        }
    };
    const auto model = JSONValue::object({{"name", "x"}, {"counts", JSONValue::array({1, 2})}})
                           .decoded<Model>(JSONEncoder(), JSONDecoder());
    EXPECT_EQ(model.name, "x");
    EXPECT_EQ(model.counts, (std::vector<std::int64_t>{1, 2}));
}

TEST(JSONValue, WritingFailuresAndTheDiagnosticText) {
    const JSONValue nan(std::nan(""));
    EXPECT_THROW(nan.encoded(JSONEncoder()), EncodingError);
    // NaN has no spelling in JSON, so encoding throws, while the diagnostic text has to work for
    // such a value too and reports the failure in words. Calling rfind with position 0 tests for a
    // prefix, leaving the wording after it open.
    EXPECT_EQ(nan.debugDescription().rfind("Invalid JSON: ", 0), 0u) << nan.debugDescription();

    // The byte 0xFF occurs nowhere in valid UTF-8. The failure surfaces as
    // OptionalUnwrapFailedError, not as the EncodingError that NaN causes, so a caller that
    // catches only EncodingError would miss it.
    const JSONValue notUTF8(std::string("\xFF"));
    try {
        notUTF8.encoded(JSONEncoder());
        FAIL() << "encoded invalid UTF-8";
    } catch (const vtr::OptionalUnwrapFailedError& error) {
        // The error carries a fixed function label together with this test's own file, given as
        // its last directory and file name. Moving or renaming the file changes the expected text.
        EXPECT_EQ(error.function, "encoded(to:)");
        EXPECT_EQ(error.file, "CoreToolbelt/JSONValueTests.cpp");
    }
    // Unlike the NaN case, there is no colon and no detail after the words.
    EXPECT_EQ(notUTF8.debugDescription(), "Invalid JSON");

    // The diagnostic form sorts keys, so "a" comes first although "b" was given first. It indents
    // by two spaces and puts a space on both sides of the colon.
    EXPECT_EQ(JSONValue::object({{"b", 1}, {"a", JSONValue::array({true})}}).debugDescription(),
              "{\n  \"a\" : [\n    true\n  ],\n  \"b\" : 1\n}");
}

TEST(JSONValue, ConvertsLooselyTypedValues) {
    using platform::Any;
    // Conversion follows the type of the input, not its numeric value: the float 2.0f stays a
    // double, whereas JSON text with an integral number gives an integer. Both map types are
    // accepted, the one with Any keys as long as those keys are strings.
    const std::vector<std::pair<Any, JSONValue>> converted = {
        {Any(nullptr), JSONValue()},
        {Any(std::string("t")), JSONValue("t")},
        {Any(true), JSONValue(true)}, // a Boolean is never the number 1
        {Any(2.5), JSONValue(2.5)},
        {Any(2.0f), JSONValue(2.0)},
        {Any(std::int64_t{7}), JSONValue(7)},
        {Any(std::uint8_t{7}), JSONValue(7)},
        {Any(std::vector<Any>{Any(1), Any(std::string("x"))}), JSONValue::array({1, "x"})},
        {Any(std::map<std::string, Any>{{"k", Any(false)}}), JSONValue::object({{"k", false}})},
        {Any(std::unordered_map<Any, Any>{{Any(std::string("k")), Any(1)}}), JSONValue::object({{"k", 1}})},
    };
    for (const auto& [input, expected] : converted) {
        const JSONValue value = JSONValue::converting(input);
        EXPECT_EQ(value, expected) << input.debugDescription();
        EXPECT_EQ(value.kind(), expected.kind()) << input.debugDescription();
    }

    const platform::Date date = platform::Date::fromTimeIntervalSince1970(0);
    struct Failure {
        const char* name;
        Any input;
        std::string description;
        std::string value;
    };
    // In the "third element" row the first two elements convert, the date at index 2 fails, and
    // the UUID after it is not what gets reported. The expected value is therefore the date's
    // description. The unsigned row uses 2^64 - 1, which lies above the largest 64-bit signed
    // integer, 2^63 - 1, and must be refused instead of wrapping.
    const std::vector<Failure> failures = {
        {"number keys", Any(std::unordered_map<Any, Any>{{Any(1), Any(1)}}),
         "Dictionary keys must be Strings to be represented in JSON", ""},
        {"date", Any(date), "Value cannot be expressed in JSON", Any(date).debugDescription()},
        {"third element", Any(std::vector<Any>{Any(1), Any(2), Any(date), Any(platform::UUID{})}),
         "Value cannot be expressed in JSON", Any(date).debugDescription()},
        {"unsigned beyond Int", Any(std::numeric_limits<std::uint64_t>::max()),
         "Value cannot be expressed in JSON", ""},
    };
    for (const auto& failure : failures) {
        try {
            JSONValue::converting(failure.input);
            // ADD_FAILURE records the problem and lets the loop go on, where FAIL would return and
            // leave the remaining rows unchecked.
            ADD_FAILURE() << failure.name;
        } catch (const EncodingError& error) {
            EXPECT_EQ(error.debugDescription(), failure.description) << failure.name;
            // The path is empty even for the element inside the array, so the error does not tell
            // where in the input the value was.
            EXPECT_TRUE(error.codingPath().empty()) << failure.name;
            // An empty value in the row means that the reported value is not compared.
            if (!failure.value.empty()) {
                EXPECT_EQ(error.valueDescription(), failure.value) << failure.name;
            }
        }
    }
}

TEST(JSONValue, RedactsTextsOutsideAllowedKeys) {
    const JSONValue document = parse(R"({"id":"abc","name":"Bo","n":3,"tags":["x"],"sub":{"id":"q","t":"w"},
        "long":"a text longer than sixteen characters","kept":null})");
    // Short texts become as many asterisks as they had characters, so "Bo" turns into "**", while
    // the 37-character one is replaced by a note of its length. Numbers and null pass unchanged,
    // the array under "tags" is masked element by element, and the allowed "id" is recognised
    // inside "sub" as well as at the top.
    const JSONValue expected = parse(R"({"id":"abc","name":"**","n":3,"tags":["*"],"sub":{"id":"q","t":"*"},
        "long":"<redacted string of length 37>","kept":null})");
    EXPECT_EQ(document.redacted({"id"}), expected);
    // A subtree under an allowed key stays whole.
    EXPECT_EQ(*document.redacted({"sub"}).asObject()->find("sub")->asObject()->find("t"), JSONValue("w"));
}

TEST(JSONValue, CopiesShareStorageUntilChanged) {
    JSONValue::Array array{1, JSONValue::object({{"k", "v"}})};
    JSONValue::Array copy = array;
    EXPECT_TRUE(copy.isIdentical(array));
    // Appending to a shared array first gives the copy storage of its own. The original keeps its
    // 2 elements and the copy has 3.
    copy.append(2);
    EXPECT_FALSE(copy.isIdentical(array));
    EXPECT_EQ(array.size(), 2u);
    EXPECT_EQ(copy.size(), 3u);
    // The elements themselves are still shared.
    EXPECT_TRUE(copy[1].asObject()->isIdentical(*array[1].asObject()));

    JSONValue text("abc");
    JSONValue textCopy = text;
    // The pointer gives write access to the text inside the value, so asking for it must separate
    // the copy first; otherwise "d" would show up in the original as well.
    textCopy.stringForUpdate()->append("d");
    EXPECT_EQ(text, JSONValue("abc"));
    EXPECT_EQ(textCopy, JSONValue("abcd"));
}

TEST(JSONValue, LendsTheTextsItAloneHoldsToItsCodingTree) {
    using platform::coding::Value;
    const std::string text = R"({"s":"a","i":-3,"d":2.5,"b":true,"n":null,"o":{"t":"x"},"a":["y",[],{}]})";
    // The checks below compare data() addresses to see whether a text was moved or copied. That
    // works only for bytes on the heap, since a short string kept in place changes its address
    // when the string object moves.
    const std::string big(4096, 'b'); // past any in-place storage of a string
    const JSONValue shared{std::string(big)};
    JSONValue document = parse(text);
    // A fresh text goes in, so document is its only holder. The next line adds a value that the
    // local variable shared also holds, which gives one text of each kind.
    document.objectForUpdate()->set("big", JSONValue(std::string(big)));
    document.objectForUpdate()->set("shared", shared);
    // Taken after the last change to document, as the address to recognise later in the tree and
    // again in the restored value.
    const char* bigBytes = document.asObject()->find("big")->asString()->data();
    JSONValue expected = parse(text);
    expected.objectForUpdate()->set("big", big);
    expected.objectForUpdate()->set("shared", big);

    // The tree is what encoding writes; the text held alone moves, the shared one is copied.
    document.readingCodingTree([&](const Value& tree) {
        EXPECT_EQ(tree, platform::coding::encodeToValue(expected));
        // The same address in the tree shows that the bytes were lent and not duplicated. The text
        // held twice must stay readable through its other holder during the read, which the next
        // line checks.
        EXPECT_EQ(tree.asObject().find("big")->getIf<std::string>()->data(), bigBytes);
        EXPECT_EQ(*shared.asString(), big);
        return 0;
    });
    EXPECT_EQ(document, expected);
    // After the read the value owns the very same bytes again, not an equal copy of them.
    EXPECT_EQ(document.asObject()->find("big")->asString()->data(), bigBytes);

    // A copy of the whole shares everything: nothing is lent, and a failing read leaves both whole.
    const JSONValue copy = document;
    // The lambda only throws, so without the explicit int its return type would be deduced as
    // void.
    EXPECT_THROW(document.readingCodingTree([&](const Value& tree) -> int {
        EXPECT_NE(tree.asObject().find("big")->getIf<std::string>()->data(), bigBytes);
        EXPECT_EQ(copy, expected);
        throw std::runtime_error("read failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(document, expected);
    EXPECT_EQ(copy, expected);

    // Nested texts move back to where they were, also after a read that throws.
    JSONValue nested = JSONValue::array({JSONValue::object({{"k", big}}), big, 1});
    EXPECT_THROW(
        nested.readingCodingTree([](const Value&) -> int { throw std::runtime_error("read failed"); }),
        std::runtime_error);
    // Compared with a value built afresh, since a text left behind in the tree would show here as
    // an empty or missing one.
    EXPECT_EQ(nested, JSONValue::array({JSONValue::object({{"k", big}}), big, 1}));
}

TEST(JSONValue, CaseAccessorsInCaseOrder) {
    using Paths = JSONValue::AllCasePaths;
    // The order of these rows is part of the test: row i must hold the case whose path has index
    // i. A new or moved case needs the same change here.
    const std::vector<std::pair<JSONValue, std::string_view>> values = {
        {JSONValue("s"), "string"},
        {JSONValue(1), "integer"},
        {JSONValue(1.0), "double"},
        {JSONValue(true), "boolean"},
        {JSONValue(JSONValue::Object()), "object"},
        {JSONValue(JSONValue::Array()), "array"},
        {JSONValue(), "null"},
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& [value, name] = values[i];
        const auto path = vtr::casePathOf(Paths::all, value);
        EXPECT_EQ(path.name, name);
        EXPECT_EQ(path.index, i);
        EXPECT_EQ(path.index, value.caseIndex());
    }
    // Extracting gives the payload only for the matching case and does not convert between
    // numbers, so the double path finds nothing in the integer 1. Embedding goes the other way,
    // from payload to value, and the null case takes an empty payload.
    EXPECT_EQ(Paths::string.extract(JSONValue("s")), std::optional<std::string>("s"));
    EXPECT_EQ(Paths::string.extract(JSONValue(1)), std::nullopt);
    EXPECT_EQ(Paths::integer.embed(4), JSONValue(4));
    EXPECT_EQ(Paths::double_.extract(JSONValue(1)), std::nullopt);
    EXPECT_EQ(Paths::null.embed({}), JSONValue());
    EXPECT_EQ(Paths::object.embed(JSONValue::Object{{"a", 1}}), JSONValue::object({{"a", 1}}));
}

TEST(PartialJSONParser, ErrorTexts) {
    using Error = vtr::PartialJSONParser::Error;
    // The texts are compared exactly, punctuation included: the one about partial completions has
    // no final period, unlike the others.
    const std::vector<std::pair<Error, std::string>> rows = {
        {Error::invalidCharacter("x", 4), "Invalid character 'x' at position 4."},
        {Error::invalidNumber("1.2.3"), "Invalid number: 1.2.3."},
        {Error::invalidLiteral("tru"), "Invalid literal: tru."},
        {Error::unexpectedEndOfInput(), "Unexpected end of input."},
        {Error::partialCompletionsNotSupported(), "Partial completions not supported"},
        {Error::unknownError(), "An unknown error occurred during parsing."},
    };
    for (const auto& [error, text] : rows)
        EXPECT_EQ(error.description(), text);
}
