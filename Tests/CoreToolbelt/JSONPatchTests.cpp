/*
 * Checks decoding JSON patches, applying them to documents and the errors they give. Small helpers
 * parse the text, apply the patch with default coders and build expected errors. A large table
 * covers the operations, and separate tests cover path text, wire form, storage sharing, depth
 * limits and allocation. Throughout, applying returns a new document and must leave the caller's
 * as it was, even after a failure halfway through.
 */
#include "CoreToolbelt/JSON/JSONPatch.h"

#include "Platform/Coding/Coding.h"

#include <gtest/gtest.h>

// The sanitizers' allocators call hooks on every allocation; other builds count nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FERNE_COUNTS_ALLOCATIONS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
#endif

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using vtr::JSONPatch;
using vtr::JSONValue;
using Error = JSONPatch::Error;
using Path = JSONPatch::Path;
using Element = Path::Element;
using Operation = JSONPatch::Operation;
using Type = JSONPatch::ExpectedType;
using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;

// Throws DecodingError on malformed text, so a mistyped literal fails the test that uses it.
JSONValue parse(std::string_view text) {
    return JSONValue::parsing(text, JSONDecoder());
}

JSONPatch decodePatch(std::string_view text) {
    return JSONDecoder().decode<JSONPatch>(text);
}

// Returns the patched document as a separate value. A JSONPatch::Error passes through to the
// caller, which the tests rely on.
JSONValue apply(const JSONPatch& patch, const JSONValue& document) {
    return patch.applied(document, JSONEncoder(), JSONDecoder());
}

Element key(std::string k) {
    return Element::key(std::move(k));
}
Element index(std::int64_t i) {
    return Element::index(i);
}

// The found type is always "JSONValue" here, so the expectations differ just in the list of
// accepted types, whose order has to match too.
Error invalidType(std::vector<Type> expected) {
    return Error::InvalidType{std::move(expected), "JSONValue"};
}
// Takes the operation as an optional because an out-of-bounds append reports none. The path is
// whatever part of it the failing operation reports, not necessarily the full path.
Error outOfBounds(std::int64_t i, std::int64_t count, std::optional<Operation> operation,
                  std::vector<Element> path) {
    return Error::IndexOutOfBounds{i, count, operation, Path{std::move(path)}};
}
Error keyNotFound(std::string k) {
    return Error::KeyNotFound{std::move(k)};
}
// Sub-patch failures carry the underlying error; the table compares their case only.
const Error invalidSubPatch = Error::InvalidSubPatch{};

} // namespace

TEST(JSONPatch, AppliesEachOperationOrFailsWithItsError) {
    struct Row {
        const char* document;
        const char* patch;
        // The alternative held decides the outcome wanted: text means the patch must succeed, an
        // Error means it must throw.
        std::variant<const char*, Error> expected; // the patched document's JSON, or the error
    };
    // An out-of-bounds add reports replace as its operation, so the add rows expect this value as
    // well.
    const auto replace = Operation::replace;
    // Out-of-bounds errors carry different paths. Setting and removing report what is left from
    // the failing index on, so "/a/5/b" gives 5 and "b", whereas append and truncate report the
    // full path. An index equal to the count is allowed when setting and extends the array: "/2"
    // on [1,2] works and "/3" fails. Append does not extend that way, so "/a/1" on a one-element
    // array fails. Truncate drops the fraction of its length towards zero: 2.9 becomes 2 and -0.5
    // becomes 0.
    const std::vector<Row> rows = {
        // add and replace set; missing steps create containers for the element after them
        {"{}", R"({"o":"add","p":"/a/b/0","v":1})", R"({"a":{"b":[1]}})"},
        {"{}", R"({"o":"add","p":"/a/0/b","v":1})", R"({"a":[{"b":1}]})"},
        {"null", R"({"o":"add","p":"/0","v":"x"})", R"(["x"])"},
        {"null", R"({"o":"add","p":"/1","v":"x"})", outOfBounds(1, 0, replace, {index(1)})},
        {"null", R"({"o":"add","p":"/-1","v":"x"})", outOfBounds(-1, 0, replace, {index(-1)})},
        {"null", R"({"o":"add","p":"/a/b","v":1})", R"({"a":{"b":1}})"},
        {"[1,2]", R"({"o":"add","p":"/0","v":9})", "[9,2]"},
        {"[1,2]", R"({"o":"add","p":"/2","v":9})", "[1,2,9]"},
        {"[1,2]", R"({"o":"add","p":"/3","v":9})", outOfBounds(3, 2, replace, {index(3)})},
        {"[1,2]", R"({"o":"add","p":"/-1","v":9})", outOfBounds(-1, 2, replace, {index(-1)})},
        {R"({"a":[1]})", R"({"o":"add","p":"/a/5/b","v":1})",
         outOfBounds(5, 1, replace, {index(5), key("b")})},
        {R"({"a":[1]})", R"({"o":"add","p":"/a/b","v":1})", invalidType({Type::object})},
        {R"({"a":[1]})", R"({"o":"add","p":"/a/b/c","v":1})", keyNotFound("b")},
        {R"({"a":{}})", R"({"o":"add","p":"/a/-","v":1})", R"({"a":{"-":1}})"},
        {R"({"0":"x"})", R"({"o":"add","p":"/0","v":"y"})", R"({"0":"y"})"},
        {R"("text")", R"({"o":"add","p":"/0","v":1})", invalidType({Type::array})},
        {R"({"a":1})", R"({"o":"replace","p":"/a","v":2})", R"({"a":2})"},
        {R"({"a":1})", R"({"o":"replace","p":"","v":[5]})", "[5]"},
        {R"({"a":1})", R"({"o":"add","p":"/a","v":null})", R"({"a":null})"},
        {R"({"a/b":{"~1":[0,1,2,3,4,5,6,7]}})", R"({"o":"add","p":"a~1b/~01/007","v":"x"})",
         R"({"a/b":{"~1":[0,1,2,3,4,5,6,"x"]}})"},
        {R"({"a/b":{"~1":[]}})", R"({"o":"add","p":"a~1b/~01/007","v":"x"})",
         outOfBounds(7, 0, replace, {index(7)})},
        // append
        {R"({"a":"x"})", R"({"o":"append","p":"/a","v":"y"})", R"({"a":"xy"})"},
        {R"({"a":"x"})", R"({"o":"append","p":"/b","v":"y"})", R"({"a":"x","b":"y"})"},
        {"{}", R"({"o":"append","p":"/a/b","v":"y"})", R"({"a":{"b":"y"}})"},
        {R"({"a":"x"})", R"({"o":"append","p":"/a","v":5})", invalidType({Type::string})},
        {R"({"a":null})", R"({"o":"append","p":"/a","v":1})",
         invalidType({Type::array, Type::string, Type::object})},
        {R"({"a":{}})", R"({"o":"append","p":"/a","v":"x"})", invalidType({Type::object})},
        {R"({"m":{"k":1,"s":{"z":1}}})", R"({"o":"append","p":"/m","v":{"s":{"y":2},"n":3}})",
         R"({"m":{"k":1,"s":{"y":2},"n":3}})"},
        {R"({"a":[1]})", R"({"o":"append","p":"/a","v":[2,3]})", R"({"a":[1,2,3]})"},
        {R"({"a":[1]})", R"({"o":"append","p":"/a","v":2})", R"({"a":[1,2]})"},
        {R"({"a":[1]})", R"({"o":"append","p":"/a","v":[[2]]})", R"({"a":[1,[2]]})"},
        {R"({"a":[1]})", R"({"o":"append","p":"/a/1","v":2})",
         outOfBounds(1, 1, std::nullopt, {key("a"), index(1)})},
        {R"({"a":{"0":"x"}})", R"({"o":"append","p":"/a/0","v":"y"})", R"({"a":{"0":"xy"}})"},
        {R"({"a":"x"})", R"({"o":"append","p":"/a/0","v":"y"})", invalidType({Type::anyValue})},
        {R"({"a":1})", R"({"o":"append","p":"/a/b","v":"y"})", invalidType({Type::object})},
        // truncate: characters are grapheme clusters; the length is checked before the path
        {R"({"t":"héllo"})", R"({"o":"truncate","p":"/t","v":2})", R"({"t":"hé"})"},
        {R"({"t":"héllo"})", R"({"o":"truncate","p":"/t","v":2.9})", R"({"t":"hé"})"},
        {R"({"t":"héllo"})", R"({"o":"truncate","p":"/t","v":10})", R"({"t":"héllo"})"},
        {R"({"t":"héllo"})", R"({"o":"truncate","p":"/t","v":0})", R"({"t":""})"},
        {R"({"t":"e\u0301x"})", R"({"o":"truncate","p":"/t","v":1})", R"({"t":"e\u0301"})"},
        {R"({"t":[1,2,3]})", R"({"o":"truncate","p":"/t","v":1})", R"({"t":[1]})"},
        {R"({"t":[1,2,3]})", R"({"o":"truncate","p":"/t","v":-0.5})", R"({"t":[]})"},
        {R"({"t":"héllo"})", R"({"o":"truncate","p":"/t","v":"2"})", invalidType({Type::integer})},
        {R"({"t":"héllo"})", R"({"o":"truncate","p":"/u","v":"2"})", invalidType({Type::integer})},
        {R"({"t":"héllo"})", R"({"o":"truncate","p":"/u","v":2})", keyNotFound("u")},
        {R"({"t":true})", R"({"o":"truncate","p":"/t","v":2})", invalidType({Type::string, Type::array})},
        {R"({"t":[1]})", R"({"o":"truncate","p":"/t","v":-1})",
         outOfBounds(-1, 1, Operation::truncate, {key("t")})},
        {R"({"t":"héllo"})", R"({"o":"truncate","p":"/t","v":-2})",
         outOfBounds(-2, 5, Operation::truncate, {key("t")})},
        {R"({"t":[1]})", R"({"o":"truncate","p":"/t","v":1e300})", invalidType({Type::integer})},
        // remove
        {"{}", R"({"o":"remove","p":"/a/b"})", R"({"a":{}})"},
        {"{}", R"({"o":"remove","p":"/a/0"})", R"({"a":{}})"}, // an object, whatever comes next
        {R"({"y":1})", R"({"o":"remove","p":"/x"})", R"({"y":1})"},
        {R"({"a":1})", R"({"o":"remove","p":""})", "null"},
        {"[1,2]", R"({"o":"remove","p":"/0"})", "[2]"},
        {"[[1,2]]", R"({"o":"remove","p":"/0/1"})", "[[1]]"},
        {R"({"0":1,"1":2})", R"({"o":"remove","p":"/0"})", R"({"1":2})"},
        {"[1]", R"({"o":"remove","p":"/5"})", outOfBounds(5, 1, Operation::remove, {index(5)})},
        {"[1]", R"({"o":"remove","p":"/-1"})", outOfBounds(-1, 1, Operation::remove, {index(-1)})},
        {"[1]", R"({"o":"remove","p":"/a"})", invalidType({Type::object})},
        {R"({"a":1})", R"({"o":"remove","p":"/a/0"})", invalidType({Type::array})},
        // patch: sub-patches under the base path, in order, errors passed on unwrapped
        {R"({"items":[{}]})", R"({"o":"patch","p":"/items/0","v":[{"o":"replace","p":"/name","v":"n"}]})",
         R"({"items":[{"name":"n"}]})"},
        {"{}", R"({"o":"patch","v":[{"o":"add","p":"a","v":1},{"o":"add","p":"b","v":2}]})",
         R"({"a":1,"b":2})"},
        {R"({"a":"x"})", R"({"o":"patch","p":"/a","v":[{"o":"append","v":"y"},{"o":"append","v":"z"}]})",
         R"({"a":"xyz"})"},
        {R"({"a":{}})",
         R"({"o":"patch","p":"/a","v":[{"o":"patch","p":"b","v":[{"o":"add","p":"c","v":1}]}]})",
         R"({"a":{"b":{"c":1}}})"},
        {"{}", R"({"o":"patch","p":"/a","v":[{"o":"add","p":"1","v":1}]})",
         outOfBounds(1, 0, replace, {index(1)})},
        {"{}", R"({"o":"patch","v":[{"o":"append","v":1}]})", Error::MissingPath{}},
        {R"({"a":1})", R"({"o":"patch","p":"/a","v":[]})", R"({"a":1})"},
        // a sub-patch's JSON null is a value, read directly as on the wire
        {R"({"a":1})", R"({"o":"patch","v":[{"o":"replace","p":"a","v":null}]})", R"({"a":null})"},
        {"{}", R"({"o":"patch","p":"/a","v":[{"o":"bogus","p":"x","v":1}]})", invalidSubPatch},
        {"{}", R"({"o":"patch","p":"/a","v":{"o":"add","p":"x","v":1}})", invalidSubPatch},
        {"{}", R"({"o":"patch","p":"/a","v":[{"o":"add","c":1.5,"v":1}]})", invalidSubPatch},
        {"{}", R"({"o":"patch","p":"/a"})", Error::MissingValue{}},
        // what each operation needs, in the order it checks
        {"{}", R"({"p":"/a","v":1})", Error::MissingOperation{}},
        {"{}", R"({"o":"add","p":"/a"})", Error::MissingValue{}},
        {"{}", R"({"o":"add","v":1})", Error::MissingPath{}},
        {"{}", R"({"o":"add"})", Error::MissingValue{}},
        {"{}", R"({"o":"remove"})", Error::MissingPath{}},
        {"{}", R"({"o":"truncate"})", Error::MissingPath{}},
        {"{}", R"({"o":"append"})", Error::MissingValue{}},
    };
    for (const auto& row : rows) {
        const std::string name = std::string(row.document) + " <- " + row.patch;
        const JSONValue document = parse(row.document);
        // Stays outside the try because even the rows with bad sub-patches must decode: their "v"
        // is kept as plain JSON and read as patches only when applied.
        const JSONPatch patch = decodePatch(row.patch);
        try {
            const JSONValue result = apply(patch, document);
            if (auto* expected = std::get_if<const char*>(&row.expected))
                EXPECT_EQ(result, parse(*expected)) << name << " gave " << result.debugDescription();
            else
                ADD_FAILURE() << name << " gave " << result.debugDescription();
        } catch (const Error& error) {
            if (auto* expected = std::get_if<Error>(&row.expected)) {
                // The underlying error has no fixed expectation, so it is enough that the case
                // matches and that a cause is attached.
                if (expected->getIf<Error::InvalidSubPatch>()) {
                    // ASSERT and not EXPECT, since the next check dereferences the same pointer. A
                    // failure here ends the test, and the rows after it are not run.
                    ASSERT_NE(error.getIf<Error::InvalidSubPatch>(), nullptr)
                        << name << ": " << error.description();
                    EXPECT_NE(error.getIf<Error::InvalidSubPatch>()->underlyingError, nullptr) << name;
                } else {
                    EXPECT_TRUE(error == *expected)
                        << name << ": " << error.description() << ", expected " << expected->description();
                }
            } else {
                ADD_FAILURE() << name << ": " << error.description();
            }
        }
        // Runs after success and failure alike, so a patch that fails partway is held to the same
        // promise.
        EXPECT_EQ(document, parse(row.document)) << name << ": the caller's document changed";
    }
}

TEST(JSONPatch, PathTextForm) {
    struct Row {
        const char* text;
        std::vector<Element> elements;
        const char* written;
    };
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Unescaping must read "~01" as "~0" followed by 1, giving "~1"; replacing in the wrong order
    // would turn it into a slash. A part is an index if it is a whole signed integer that fits 64
    // bits, so 9223372036854775808, one past the maximum, stays a key, as do "1.5", "1a" and " 1".
    // Writing normalises: 007 becomes 7, -0 becomes 0, and empty parts and the leading slash
    // vanish.
    const std::vector<Row> rows = {
        {"a~1b/~01/007", {key("a/b"), key("~1"), index(7)}, "a~1b/~01/7"},
        {"/a/0", {key("a"), index(0)}, "a/0"},
        {"", {}, ""},
        {"/", {}, ""},
        {"//a//b/", {key("a"), key("b")}, "a/b"},
        {"~0~1/~10", {key("~/"), key("/0")}, "~0~1/~10"},
        {"+5/-3/-0", {index(5), index(-3), index(0)}, "5/-3/0"},
        {"9223372036854775807/-9223372036854775808",
         {index(INT64_MAX), index(min)},
         "9223372036854775807/-9223372036854775808"},
        {"9223372036854775808/1.5/+/-/1a/ 1",
         {key("9223372036854775808"), key("1.5"), key("+"), key("-"), key("1a"), key(" 1")},
         "9223372036854775808/1.5/+/-/1a/ 1"},
    };
    for (const auto& row : rows) {
        const Path path = Path::parse(row.text);
        EXPECT_EQ(path, Path{row.elements}) << row.text;
        EXPECT_EQ(path.string(), row.written) << row.text;
    }
    // A key of digits is written as those digits and reads back as an index.
    EXPECT_EQ(Path::parse(Path{{key("12")}}.string()), Path{{index(12)}});
    // Both are written as "1", yet they compare unequal, because an element's kind is part of its
    // identity.
    EXPECT_NE(Path{{key("1")}}, Path{{index(1)}});
}

TEST(JSONPatch, WireForm) {
    // The fields come in a different order from the written form, and the unknown "x" has to be
    // skipped.
    const JSONPatch full = decodePatch(R"({"x":true,"v":{"k":[1]},"p":"/a/0","o":"append","c":3})");
    EXPECT_EQ(full.channel, 3);
    EXPECT_EQ(full.operation, Operation::append);
    EXPECT_EQ(full.path, (Path{{key("a"), index(0)}}));
    EXPECT_EQ(full.value(), parse(R"({"k":[1]})"));
    // The encoder writes the fields as c, o, p, v and escapes the slash in the path, which is why
    // the expected text holds a\/0.
    EXPECT_EQ(JSONEncoder().encode(full), R"({"c":3,"o":"append","p":"a\/0","v":{"k":[1]}})");

    // Null means absent for the channel, operation and path but not for the value, so encoding
    // again keeps "v" and drops the other three.
    const JSONPatch nulls = decodePatch(R"({"c":null,"o":null,"p":null,"v":null})");
    EXPECT_EQ(nulls.channel, std::nullopt);
    EXPECT_EQ(nulls.operation, std::nullopt);
    EXPECT_EQ(nulls.path, std::nullopt);
    ASSERT_TRUE(nulls.value().has_value()); // JSON null is a value
    EXPECT_TRUE(nulls.value()->isNull());
    EXPECT_EQ(JSONEncoder().encode(nulls), R"({"v":null})");

    const JSONPatch empty = decodePatch("{}");
    EXPECT_FALSE(empty.value().has_value());
    EXPECT_EQ(JSONEncoder().encode(empty), "{}");

    // Covers an unknown operation, a wrong type for each of o, p and c, a fractional channel and a
    // top level that is no object. A mistake in one field rejects the whole patch.
    for (const char* bad :
         {R"({"o":"move"})", R"({"o":1})", R"({"p":1})", R"({"c":"1"})", R"({"c":1.5})", "[]"})
        EXPECT_THROW(decodePatch(bad), DecodingError) << bad;
}

TEST(JSONPatch, CopiesOnlyThePatchedPath) {
    // "sibling" lies off the patched path, while "meta" lies beside it within "message", so
    // sharing can be checked at both depths.
    const JSONValue document =
        parse(R"({"sibling":{"big":[1,2,3]},"message":{"parts":["a"],"meta":{"k":1}}})");
    const JSONValue patched =
        apply(decodePatch(R"({"o":"append","p":"/message/parts/0","v":"b"})"), document);

    // Checks the contents before the storage, as sharing would mean little if the patch had gone
    // to the wrong place.
    EXPECT_EQ(patched, parse(R"({"sibling":{"big":[1,2,3]},"message":{"parts":["ab"],"meta":{"k":1}}})"));
    EXPECT_EQ(document, parse(R"({"sibling":{"big":[1,2,3]},"message":{"parts":["a"],"meta":{"k":1}}})"));
    // These refer into the two documents, which therefore have to outlive every check below.
    const auto& before = *document.asObject();
    const auto& after = *patched.asObject();
    // Untouched subtrees are the caller's storage, on and off the path.
    EXPECT_TRUE(after.find("sibling")->asObject()->isIdentical(*before.find("sibling")->asObject()));
    const auto& messageBefore = *before.find("message")->asObject();
    const auto& messageAfter = *after.find("message")->asObject();
    // Comparing storage is the point: an equal but needlessly copied "meta" would pass a
    // comparison by value.
    EXPECT_TRUE(messageAfter.find("meta")->asObject()->isIdentical(*messageBefore.find("meta")->asObject()));
    // Containers on the path are copies.
    EXPECT_FALSE(after.isIdentical(before));
    EXPECT_FALSE(messageAfter.isIdentical(messageBefore));
    // The array is on the path as well. Were it shared, the "ab" written for the patched document
    // would show up in the caller's.
    EXPECT_FALSE(messageAfter.find("parts")->asArray()->isIdentical(*messageBefore.find("parts")->asArray()));
}

TEST(JSONPatch, FailureLeavesTheDocumentAsItWas) {
    // The first sub-patch changes the working copy before the second fails.
    const JSONValue document = parse(R"({"a":{"x":1},"b":[1]})");
    // Adding "/a/y" succeeds, then index 9 fails on an array of count 1. If the first step had
    // written to shared storage, the caller would see "y" after the error.
    const JSONPatch patch =
        decodePatch(R"({"o":"patch","v":[{"o":"add","p":"/a/y","v":2},{"o":"add","p":"/b/9","v":0}]})");
    EXPECT_THROW(apply(patch, document), Error);
    EXPECT_EQ(document, parse(R"({"a":{"x":1},"b":[1]})"));
}

TEST(JSONPatch, ReadsSubPatchesOfAnotherShapeThroughTheCoders) {
    // A channel held as a double is not the plain shape; encoding writes it as the integer 2.
    const JSONValue subPatch = JSONValue::object({{"c", 2.0}, {"o", "add"}, {"p", "k"}, {"v", 1}});
    // Built in code so that the double reaches the patch as it is, with no decoder in between to
    // change how the channel is held.
    const JSONPatch patch(std::nullopt, Operation::patch, Path{}, JSONValue::array({subPatch}));
    // The sub-patch applies normally although its channel is a double, so an unusual number form
    // must not be mistaken for a malformed patch.
    EXPECT_EQ(apply(patch, JSONValue::object({})), JSONValue::object({{"k", 1}}));
}

TEST(JSONPatch, TruncateRejectsALengthWithoutAnInteger) {
    const double infinity = std::numeric_limits<double>::infinity();
    // The last length is 2^63, one more than the largest 64-bit integer, so converting it without
    // a range check would be undefined. NaN and the infinities have no integer value at all.
    for (double length : {std::nan(""), infinity, -infinity, 9223372036854775808.0}) {
        // JSON text has no form for NaN or infinity, so these patches are constructed directly
        // instead of being decoded.
        const JSONPatch patch(std::nullopt, Operation::truncate, Path{{key("t")}}, JSONValue(length));
        try {
            apply(patch, JSONValue::object({{"t", "abc"}}));
            ADD_FAILURE() << length;
        } catch (const Error& error) {
            EXPECT_TRUE(error == invalidType({Type::integer})) << length << ": " << error.description();
        }
    }
}

TEST(JSONPatch, DepthStaysBounded) {
    // Paths that would build a document deeper than decoding accepts fail: a path text that long
    // does not decode, and nested patches whose paths add up fail as a sub-patch.
    std::string longPath;
    // The <= adds one turn, so the path has maximumDepth + 1 elements, the smallest number that
    // has to be refused.
    for (std::size_t i = 0; i <= JSONValue::maximumDepth; ++i)
        longPath += "/a";
    EXPECT_THROW(decodePatch(R"({"o":"add","p":")" + longPath + R"(","v":1})"), DecodingError);

    // The bomb: 200 nested patches, each 100 keys deeper, would build a document 20,000 deep.
    std::string hundredKeys;
    for (int i = 0; i < 100; ++i)
        hundredKeys += "/k";
    // The innermost patch has no path of its own. The loop wraps it from the inside out, and the
    // target path is the sum of the wrappers' paths: 200 times 100 keys.
    std::string bomb = R"({"o":"add","v":1})";
    for (int level = 0; level < 200; ++level)
        bomb = R"({"o":"patch","p":")" + hundredKeys + R"(","v":[)" + bomb + "]}";
    try {
        // The bomb has to decode, since each path text is only 100 elements long. A DecodingError
        // from decodePatch would not be caught below and would fail the test; only applying may
        // refuse it.
        apply(decodePatch(bomb), JSONValue::object({}));
        FAIL() << "the nested patches applied";
    } catch (const Error& error) {
        ASSERT_NE(error.getIf<Error::InvalidSubPatch>(), nullptr) << error.description();
        // The limit is reported as a decoding problem inside the sub-patch error, so the kind of
        // cause is checked as well as the outer case.
        EXPECT_THROW(std::rethrow_exception(error.getIf<Error::InvalidSubPatch>()->underlyingError),
                     DecodingError);
    }

    // A sub-patch's own path text of that length fails as a sub-patch.
    try {
        // The outer patch decodes because the long path is still an ordinary string within "v". It
        // is read as a path, and refused, only while applying.
        apply(decodePatch(R"({"o":"patch","v":[{"o":"add","p":")" + longPath + R"(","v":1}]})"), JSONValue());
        FAIL() << "the long sub-patch path applied";
    } catch (const Error& error) {
        EXPECT_NE(error.getIf<Error::InvalidSubPatch>(), nullptr) << error.description();
    }

    // Patches nested deeper than the limit, built in code where no decoder bounds them.
    JSONValue nested = JSONValue::object({{"o", "add"}, {"v", 1}});
    // Each turn adds an object and an array around the last patch, and there are maximumDepth + 1
    // turns. No paths are involved, so it is the nesting of the patches alone that has to be
    // stopped.
    for (std::size_t level = 0; level <= JSONValue::maximumDepth; ++level)
        nested = JSONValue::object({{"o", "patch"}, {"v", JSONValue::array({nested})}});
    const JSONPatch deepest(std::nullopt, Operation::patch, Path{}, JSONValue::array({nested}));
    try {
        // Must end in an error rather than exhaust the stack, since applying descends into one
        // nested patch after another.
        apply(deepest, JSONValue());
        FAIL() << "patches nested past the limit applied";
    } catch (const Error& error) {
        EXPECT_NE(error.getIf<Error::InvalidSubPatch>(), nullptr) << error.description();
    }

    // Nesting too deep for the JSON decoder fails while decoding.
    std::string deep = R"({"o":"add","p":"a","v":1})";
    // Each turn adds two levels of brackets, about 4,000 in all, so the text is refused before a
    // patch exists.
    for (int level = 0; level < 2000; ++level)
        deep = R"({"o":"patch","v":[)" + deep + "]}";
    EXPECT_THROW(decodePatch(deep), DecodingError);
}

// Joins count copies of the text and gives an empty string for zero. Reserving the full size first
// avoids repeated growth, which matters for the four million characters built further down.
std::string repeated(std::string_view text, std::size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

TEST(JSONPatch, APathTextIsReadOnlyUpToTheElementPastItsLimit) {
    const std::size_t limit = JSONValue::maximumDepth;
    // The limit is inclusive: exactly that many elements parse, and one more gives no path at all
    // instead of a shortened one.
    EXPECT_EQ(Path::parse(repeated("/a", limit), limit)->elements.size(), limit);
    EXPECT_EQ(Path::parse(repeated("/a", limit + 1), limit), std::nullopt);
    // Empty parts are no elements.
    EXPECT_EQ(Path::parse("//" + repeated("a//", limit) + "//", limit)->elements.size(), limit);
    // Three elements fit a limit of 3, and the result is the same as from the overload without a
    // limit; with a limit of 2 the third element makes it fail.
    EXPECT_EQ(Path::parse("a~1b/~01/007", 3), Path::parse("a~1b/~01/007"));
    EXPECT_EQ(Path::parse("a~1b/~01/007", 2), std::nullopt);

    // Decoding applies the same boundary. The trailing slash leaves an empty part, which does not
    // count, so this path has exactly the permitted number of elements.
    EXPECT_NO_THROW(decodePatch(R"({"o":"add","p":")" + repeated("a/", limit) + R"(","v":1})"));
    EXPECT_THROW(decodePatch(R"({"o":"add","p":")" + repeated("a/", limit + 1) + R"(","v":1})"),
                 DecodingError);
}

#ifdef FERNE_COUNTS_ALLOCATIONS
// The hooks are plain function pointers and cannot capture, so the switch and the total live at
// namespace scope. Both are atomic because an allocation on another thread would call the hooks
// too.
std::atomic<bool> countingAllocations{false};
std::atomic<std::size_t> allocatedBytes{0};

// Measures the bytes requested while a huge path is refused. A parser that collected the elements
// first and checked their number afterwards would still throw, so only the allocation total tells
// the two apart.
TEST(JSONPatch, AHugePathTextCostsNoMoreThanItsText) {
    // Two million elements: read whole, they would take some forty bytes each.
    const auto patch = R"({"o":"add","p":")" + repeated("a/", 2'000'000) + R"(","v":1})";
    // The static makes installation happen once, even if the test is repeated in one process. The
    // hooks stay in place afterwards, and the flag keeps them from counting outside the measured
    // call.
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void*, std::size_t size) {
                if (countingAllocations.load(std::memory_order_relaxed))
                    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
            },
            [](const volatile void*) {});
        return true;
    }();
    ASSERT_TRUE(installed);
    // Cleared before the switch goes on, so that building the text and installing the hooks are
    // left out of the total.
    allocatedBytes = 0;
    countingAllocations = true;
    EXPECT_THROW(decodePatch(patch), DecodingError);
    // Switched off straight after the measured call, before the comparison can allocate anything
    // for a failure message.
    countingAllocations = false;
    // The text has about four million bytes, so the bound is about 32 million. Two million
    // elements of forty bytes would need 80 million and exceed it.
    EXPECT_LT(allocatedBytes.load(), 8 * patch.size());
}
#endif

TEST(JSONPatch, ErrorsDescribeThemselves) {
    // The accepted types are listed in the order given, under their descriptive names and not
    // those of the enumerators.
    EXPECT_EQ(Error(invalidType({Type::array, Type::string})).description(),
              "Invalid type: expected [Array<JSONValue>, String], found JSONValue.");
    // The path in the message uses the escaped text form, so the key "a/b" appears as a~1b and
    // cannot be read as two elements.
    EXPECT_EQ(Error(outOfBounds(3, 2, Operation::replace, {key("a/b"), index(3)})).description(),
              "Index 3 out of bounds for count 2 (operation replace, path \"a~1b/3\").");
    EXPECT_EQ(Error(keyNotFound("b")).description(), "Key not found: b.");
    // Pins the numeric code and the domain, so reordering the error cases in a way that changes
    // this number fails here.
    EXPECT_EQ(Error(Error::MissingOperation{}).code(), 5);
    EXPECT_EQ(Error(Error::MissingOperation{}).domain(), "CoreToolbelt.JSONPatch.Error");
}
