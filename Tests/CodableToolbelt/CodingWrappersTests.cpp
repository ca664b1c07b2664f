// The coding wrappers: decimals as text, image data URLs, ignore and empty-value wrappers,
// merged encoding, dates as integers, maps of text values and JSON inside text.

#include "Tests/CodableToolbelt/TestSupport.h"

#include "CodableToolbelt/Base64EncodedImageURL.h"
#include "CodableToolbelt/IgnoreEncodable.h"
#include "CodableToolbelt/IntEncodedDate.h"
#include "CodableToolbelt/JSONEncodedDictionary.h"
#include "CodableToolbelt/JSONString.h"
#include "CodableToolbelt/MergedEncodable.h"
#include "CodableToolbelt/NilIfEmptyDecodable.h"
#include "CodableToolbelt/StringEncodedDecimal.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace codabletest;
using namespace vtr;

namespace {
// The text goes through the encoder instead of being wrapped in quotes by hand, so quotes and
// backslashes inside it arrive escaped. The result is a complete JSON text, usable as a whole
// document, as a field's value or as the expected output.
std::string json(const std::string& text) {
    return JSONEncoder().encode(text);
}
} // namespace

// Each row goes from text to decimal and back, so the second column shows the canonical form:
// trailing zeros go ("12.50" gives "12.5"), exponents are written out ("1e3" gives "1000") and
// negative zero loses its sign.
TEST(StringEncodedDecimal, ReadsExactDecimalsFromTextAndWritesTheirCanonicalText) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The last row has 38 significant digits. A double holds about 17, so this row fails if the
    // value passes through floating point on either way.
    for (const auto& c :
         {Case{"12.5", "12.5"}, Case{"12.50", "12.5"}, Case{"-0.001", "-0.001"}, Case{"0", "0"},
          Case{"100", "100"}, Case{"1e3", "1000"}, Case{"0.1", "0.1"}, Case{"-0", "0"},
          Case{"12345678901234567890.123456789012345678", "12345678901234567890.123456789012345678"}}) {
        const auto d = JSONDecoder().decode<StringEncodedDecimal>(json(c.in));
        EXPECT_EQ(JSONEncoder().encode(d), json(c.out)) << c.in;
    }
    // Equality is by value: the two spellings must give equal decimals, not merely the same output
    // text.
    EXPECT_EQ(JSONDecoder().decode<StringEncodedDecimal>(R"("12.50")"),
              JSONDecoder().decode<StringEncodedDecimal>(R"("12.5")"));
    // The parts are significand 1, exponent -3 and a negative sign: 1 times 10 to the power -3 is
    // 0.001, then negated.
    EXPECT_EQ(*platform::Decimal::fromString("-0.001"), platform::Decimal::make(1, -3, true));
}

TEST(StringEncodedDecimal, TextThatIsNoNumberAndNonTextValuesFail) {
    // Several rows begin or end like a number ("12a", "1e", " 1", "1.2.3"). They fail because the
    // whole text must parse, with no trimming and no stopping at the first bad character.
    for (const auto* text : {"abc", "", "1.2.3", "12a", " 1", "1e", "-", "."}) {
        const auto error = decodeFailure<StringEncodedDecimal>(json(text));
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << text;
        // The message repeats the refused text unchanged, so for the empty text it ends right
        // after the colon and space.
        EXPECT_EQ(error.debugDescription(), std::string("Invalid decimal string: ") + text);
    }
    // A bare JSON number is refused for its kind before any decimal parsing, hence a type mismatch
    // and not corrupted data. Null is told apart from both.
    EXPECT_EQ(decodeFailure<StringEncodedDecimal>("12.5").kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(decodeFailure<StringEncodedDecimal>("null").kind(), DecodingError::Kind::valueNotFound);
}

TEST(StringEncodedDecimal, OptionalReadsNullAsNoneAndWritesNothingForNone) {
    using O = Keyed<StringEncodedOptionalDecimal>;
    EXPECT_FALSE(JSONDecoder().decode<O>(R"({"v":null})").v.wrappedValue);
    // None drops the key altogether, while a decimal of zero is a real value and must still be
    // written as "0".
    EXPECT_EQ(JSONEncoder().encode(O{}), "{}");
    EXPECT_EQ(JSONEncoder().encode(O{{platform::Decimal(0)}}), R"({"v":"0"})");
    EXPECT_EQ(StringEncodedOptionalDecimal{}, StringEncodedOptionalDecimal{});
    EXPECT_NE(StringEncodedOptionalDecimal{}, StringEncodedOptionalDecimal{platform::Decimal(0)});
    // Whether a value is present has to feed the hash, so that none and zero do not land on the
    // same one.
    EXPECT_NE(StringEncodedOptionalDecimal{}.hashValue(),
              StringEncodedOptionalDecimal{platform::Decimal(0)}.hashValue());
}

namespace {
// Both prefixes include the comma, so appending base64 text gives the full data URL.
const std::string pngPrefix = "data:image/png;base64,";
const std::string svgPrefix = "data:image/svg+xml;base64,";
const platform::coding::Data pngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
const std::string svgDocument = R"(<svg xmlns="http://www.w3.org/2000/svg"/>)";

// The characters are copied byte for byte with no check of their encoding, which lets a test build
// a payload that is not valid UTF-8.
std::string base64(std::string_view text) {
    return platform::coding::Data(std::vector<std::uint8_t>(text.begin(), text.end())).base64EncodedString();
}
} // namespace

TEST(Base64EncodedImageURL, DecodesTheFiveKindsAndWritesTheSameDataURLBack) {
    const std::string png = pngPrefix + pngSignature.base64EncodedString();
    const auto image = JSONDecoder().decode<Base64EncodedImageURL>(json(png));
    EXPECT_EQ(image, Base64EncodedImageURL::png(pngSignature));
    EXPECT_EQ(JSONEncoder().encode(image), json(png));

    const std::string svg = svgPrefix + base64(svgDocument);
    const auto drawing = JSONDecoder().decode<Base64EncodedImageURL>(json(svg));
    // The SVG kind carries its document as text, whereas the PNG above carries raw bytes, so here
    // base64 has to be undone and the bytes turned into text.
    EXPECT_EQ(drawing, Base64EncodedImageURL::svg(svgDocument));
    EXPECT_EQ(JSONEncoder().encode(drawing), json(svg));

    for (const auto* kind : {"jpeg", "gif", "webp"}) {
        // Four base64 characters stand for three bytes, too few for a real image. Decoding
        // therefore goes by the prefix and the base64 alone and does not inspect the picture.
        const std::string url = "data:image/" + std::string(kind) + ";base64,AAEC";
        EXPECT_EQ(JSONEncoder().encode(JSONDecoder().decode<Base64EncodedImageURL>(json(url))), json(url))
            << kind;
    }
    // The case position comes first in the hash: the same bytes as png and jpeg differ.
    EXPECT_NE(Base64EncodedImageURL::png(pngSignature).hashValue(),
              Base64EncodedImageURL::jpeg(pngSignature).hashValue());
    EXPECT_NE(Base64EncodedImageURL::png(pngSignature), Base64EncodedImageURL::jpeg(pngSignature));
}

// There are two kinds of refusal: a prefix that matches no format, reported with the prefix found,
// and a known prefix whose payload does not decode, reported with the format's name.
TEST(Base64EncodedImageURL, RefusesUnknownPrefixesAndPayloadsThatAreNotBase64) {
    struct Case {
        std::string text;
        std::string description;
    };
    const std::string unsupported = "Unsupported or missing image format in data URL. Found prefix: ";
    // The reported prefix ends at the first comma: "data:image/bmp;base64,Qk0=,x,y" gives
    // "data:image/bmp;base64". Without a comma the whole text is reported. The match is case
    // sensitive, so PNG in capitals is unknown, and one space inside a payload is enough to refuse
    // it.
    for (const auto& c :
         {Case{"data:image/PNG;base64,iVBORw0KGgo=", unsupported + "\"data:image/PNG;base64\""},
          Case{"data:image/bmp;base64,Qk0=", unsupported + "\"data:image/bmp;base64\""},
          Case{"", unsupported + "\"\""}, Case{"no comma here", unsupported + "\"no comma here\""},
          Case{"data:image/bmp;base64,Qk0=,x,y", unsupported + "\"data:image/bmp;base64\""},
          Case{svgPrefix + "PHN2Zz4 =", "Failed to decode base64 svg data URL"},
          Case{pngPrefix + "!!!!", "Failed to decode base64 png data URL"}}) {
        // The value sits in a field so that the error has a path to check. At the root the path
        // would be empty and prove nothing.
        const auto error = decodeFailure<Keyed<Base64EncodedImageURL>>(R"({"v":)" + json(c.text) + "}");
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << c.text;
        EXPECT_EQ(error.debugDescription(), c.description);
        EXPECT_EQ(describe(error.codingPath()), "v");
    }
    EXPECT_EQ(decodeFailure<Base64EncodedImageURL>("7").kind(), DecodingError::Kind::typeMismatch);
}

TEST(Base64EncodedImageURL, SVGBytesThatAreNotUTF8AreRepaired) {
    // The byte 0xFF can never occur in UTF-8, so this payload is valid base64 but not valid text.
    const std::string svg = svgPrefix + base64("<svg>\xff</svg>");
    const auto drawing = JSONDecoder().decode<Base64EncodedImageURL>(json(svg));
    // The bad byte is replaced by U+FFFD, which takes the three bytes EF BF BD in UTF-8, and
    // decoding goes on without an error.
    EXPECT_EQ(*drawing.svgText(), "<svg>\xEF\xBF\xBD</svg>");
    // The repair is lossy: one byte became three, so the written data URL is no longer the one
    // that was read.
    EXPECT_NE(JSONEncoder().encode(drawing), json(svg));
}

TEST(ResilientBase64EncodedImageURL, KeepsLinksAndUnknownTextAndWritesEachBack) {
    using R = ResilientBase64EncodedImageURL;
    struct Case {
        std::string text;
        const char* kind;
    };
    // An https link counts as remote whatever the case of its scheme, but a plain http link does
    // not. The last row has a known prefix with a broken payload, which the strict type refuses
    // and this one keeps as unknown text.
    for (const auto& c :
         {Case{pngPrefix + pngSignature.base64EncodedString(), "encoded"},
          Case{"https://cdn.example.com/a.png", "remote"}, Case{"HTTPS://cdn.example.com/a.png", "remote"},
          Case{"http://cdn.example.com/a.png", "unknown"}, Case{"/images/a.png", "unknown"},
          Case{"plain words", "unknown"}, Case{svgPrefix + "***", "unknown"}}) {
        const auto value = JSONDecoder().decode<R>(json(c.text));
        // A value that answers neither accessor is taken as unknown, so the order of the two
        // questions gives each value exactly one label.
        const char* kind = value.image() ? "encoded" : value.remoteURL() ? "remote" : "unknown";
        EXPECT_STREQ(kind, c.kind) << c.text;
        // Writing back must return the input unchanged for each kind, including the capitals in
        // "HTTPS".
        EXPECT_EQ(JSONEncoder().encode(value), json(c.text)) << c.text;
    }
    const auto words = JSONDecoder().decode<R>(json("plain words"));
    // The unknown case also stores the error the strict image type gave, so the reason for the
    // refusal is still there to read.
    EXPECT_EQ(words.unknownText()->error.debugDescription(),
              "Unsupported or missing image format in data URL. Found prefix: \"plain words\"");
    // Only text is treated leniently. Null is still an error.
    EXPECT_EQ(decodeFailure<R>("null").kind(), DecodingError::Kind::valueNotFound);

    // Unknown values compare texts only; cases never meet.
    const auto other = R::unknown("plain words", DecodingError::dataCorrupted({{}, "other", {}}));
    EXPECT_EQ(words, other);
    EXPECT_EQ(words.hashValue(), other.hashValue());
    EXPECT_NE(R::encoded(Base64EncodedImageURL::png(pngSignature)),
              R::remote(*platform::URL::fromString("https://a.example")));

    // The debug text gives the byte count in place of the contents, which keeps large images out
    // of logs.
    const auto big =
        R::encoded(Base64EncodedImageURL::png(platform::coding::Data(std::vector<std::uint8_t>(2048))));
    EXPECT_EQ(big.debugDescription(), "ResilientBase64EncodedImageURL.encoded(png(2048 bytes))");
    // SVG text is printed with its quote, backslash and line break escaped, so the description
    // stays on one line. The plain description also leaves out the type and case names that the
    // debug form carries.
    EXPECT_EQ(R::encoded(Base64EncodedImageURL::svg("a\"b\\\n")).description(), R"(svg("a\"b\\\n"))");
    EXPECT_EQ(R::remote(*platform::URL::fromString("https://a.example/x")).debugDescription(),
              "ResilientBase64EncodedImageURL.remote(https://a.example/x)");
}

namespace RD = vtr::ResilientDefault;

TEST(IgnoreWrappers, IgnoreDecodableReadsNothingAndIgnoreEncodableWritesNothing) {
    using D = Keyed<IgnoreDecodable<RD::Zero>>;
    // The value is not looked at, so even text in an integer field gives the policy's zero instead
    // of a type mismatch.
    for (const auto* document : {R"({"v":42})", R"({"v":"x"})", R"({"v":null})"})
        EXPECT_EQ(JSONDecoder().decode<D>(document).v.wrappedValue, 0) << document;
    // Ignoring applies to reading alone: a value set in code is written as usual.
    EXPECT_EQ(JSONEncoder().encode(D{{7}}), R"({"v":7})");
    // No keyed overload: an absent key is a missing required field.
    EXPECT_EQ(decodeFailure<D>("{}").kind(), DecodingError::Kind::keyNotFound);

    using E = Keyed<IgnoreEncodable<std::int64_t>>;
    EXPECT_EQ(JSONDecoder().decode<E>(R"({"v":42})").v.wrappedValue, 42);
    // The mirror image of the wrapper above: reading is strict, and a wrong kind fails as it would
    // without the wrapper.
    EXPECT_EQ(decodeFailure<E>(R"({"v":"x"})").kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(JSONEncoder().encode(E{{42}}), "{}");

    // Checked while compiling, so a wrapper that stops meeting the concept breaks the build and
    // not a run.
    static_assert(IgnoreDecodableProtocol<IgnoreDecodable<RD::Zero>>);
    EXPECT_EQ(IgnoreEncodable<std::int64_t>{3}.hashValue(), IgnoreEncodable<std::int64_t>{3}.hashValue());
    // A default-made wrapper already holds the policy's value, here 0.
    EXPECT_EQ(IgnoreDecodable<RD::Zero>{}, IgnoreDecodable<RD::Zero>{0});
}

TEST(NilIfEmptyWrappers, BlankTextReadsAsAbsent) {
    using N = NilIfEmptyDecodable<std::string>;
    struct Case {
        const char* text;
        std::optional<std::string> value;
    };
    // Blank covers Unicode white space too: the no-break space, the ideographic space and the line
    // separator. The zero width space is not white space, so it is kept. Text with anything else
    // in it keeps its outer spaces, as "  a " shows.
    for (const auto& c :
         {Case{"", std::nullopt}, Case{"   ", std::nullopt}, Case{"\t\n", std::nullopt},
          Case{"\u00a0\u3000\u2028", std::nullopt}, Case{"  a ", "  a "}, Case{"\u200b", "\u200b"}}) {
        EXPECT_EQ(JSONDecoder().decode<N>(json(c.text)).wrappedValue, c.value) << c.text;
    }
    EXPECT_EQ(decodeFailure<N>("null").kind(), DecodingError::Kind::valueNotFound);
    // Unlike the optional decimal, which drops its key, this wrapper writes none as an explicit
    // null.
    EXPECT_EQ(JSONEncoder().encode(Keyed<N>{}), R"({"v":null})");
    // The blank rule works on reading only. Two spaces set in code are written as they are, and
    // would read back as absent.
    EXPECT_EQ(JSONEncoder().encode(N{"  "}), R"("  ")");
}

TEST(NilIfEmptyWrappers, EmptyCollectionsAreNotWrittenAndNullReadsAsEmpty) {
    using L = Keyed<NilIfEmptyEncodable<std::vector<std::int64_t>>>;
    // An empty list removes the key, where a plain vector field would write an empty array.
    EXPECT_EQ(JSONEncoder().encode(L{}), "{}");
    EXPECT_EQ(JSONEncoder().encode(L{{{1, 2, 3}}}), R"({"v":[1,2,3]})");
    // Null becomes an empty list, so users of the field never have to tell the two apart.
    EXPECT_TRUE(JSONDecoder().decode<L>(R"({"v":null})").v.wrappedValue.empty());
    EXPECT_EQ(JSONDecoder().decode<L>(R"({"v":[4]})").v.wrappedValue, (std::vector<std::int64_t>{4}));

    using M = Keyed<NilIfEmptyEncodable<std::map<std::string, std::int64_t>>>;
    EXPECT_EQ(JSONEncoder().encode(M{}), "{}");
    EXPECT_EQ(JSONEncoder().encode(M{{{{"a", 1}}}}), R"({"v":{"a":1}})");
    EXPECT_TRUE(JSONDecoder().decode<M>(R"({"v":null})").v.wrappedValue.empty());

    using S = Keyed<NilIfEmptyEncodable<std::set<std::int64_t>>>;
    EXPECT_EQ(JSONEncoder().encode(S{}), "{}");
    // The set orders its elements, so 2 and 1 are written as 1 and 2.
    EXPECT_EQ(JSONEncoder().encode(S{{{2, 1}}}), R"({"v":[1,2]})");
    EXPECT_TRUE(JSONDecoder().decode<S>(R"({"v":null})").v.wrappedValue.empty());

    using V = NilIfEmptyEncodable<std::vector<std::int64_t>>;
    EXPECT_EQ(V{{1}}, V{{1}});
    EXPECT_EQ(V{{1}}.hashValue(), V{{1}}.hashValue());
}

namespace {
// Pair and Other share just the key "b", so a merge of the two has exactly one conflict, while "a"
// and "c" each come from one side.
struct Pair {
    std::int64_t a = 0;
    std::int64_t b = 0;
    static auto codingFields() { return fields(field("a", &Pair::a), field("b", &Pair::b)); }
};
struct Other {
    std::int64_t b = 0;
    std::int64_t c = 0;
    static auto codingFields() { return fields(field("b", &Other::b), field("c", &Other::c)); }
};
// The default argument is evaluated at each call, so a merge that names no encoder gets a fresh
// one with default settings, not one shared between tests.
template <typename L, typename R>
MergedEncodable<L, R> merged(L left, R right, MergedEncodableConflictStrategy strategy,
                             std::shared_ptr<const JSONEncoder> encoder = std::make_shared<JSONEncoder>()) {
    return {std::move(left), std::move(right), strategy, std::move(encoder)};
}
using Strategy = MergedEncodableConflictStrategy;
} // namespace

TEST(MergedEncodable, MergesTopLevelKeysUnderEachConflictStrategy) {
    // The key "b" is 2 on the left and 3 on the right. The chosen strategy decides its value,
    // while its place between "a" and "c" stays the same.
    EXPECT_EQ(JSONEncoder().encode(merged(Pair{1, 2}, Other{3, 4}, Strategy::preferLeft)),
              R"({"a":1,"b":2,"c":4})");
    EXPECT_EQ(JSONEncoder().encode(merged(Pair{1, 2}, Other{3, 4}, Strategy::preferRight)),
              R"({"a":1,"b":3,"c":4})");

    // Holds what had been written by the time encoding failed, so the test can look at partial
    // output as well as the error.
    Value root;
    const auto error = encodeFailure(
        Keyed<MergedEncodable<Pair, Other>>{merged(Pair{1, 2}, Other{3, 4}, Strategy::errorOnConflict)},
        root);
    EXPECT_EQ(error.valueDescription(), "b");
    EXPECT_EQ(error.debugDescription(), "Duplicate root key 'b' when merging");
    // The path names the field that holds the merge. The clashing key is not part of it and is
    // found in the value description instead.
    EXPECT_EQ(describe(error.codingPath()), "v");
    // The conflict must be found before the first merged key is written. Writing while checking
    // would leave "a" behind here.
    EXPECT_EQ(JSONEncoder::write(root, JSONEncoder::OutputFormatting::none), "{}") << "nothing written";

    using Map = std::map<std::string, std::int64_t>;
    // With no key in common the strategy must make no difference, and an empty half adds nothing
    // and is not an error.
    for (const auto strategy : {Strategy::preferLeft, Strategy::preferRight, Strategy::errorOnConflict}) {
        EXPECT_EQ(sortedJSON(merged(Map{{"a", 1}}, Map{{"z", 2}}, strategy)), R"({"a":1,"z":2})");
        EXPECT_EQ(sortedJSON(merged(Map{}, Other{3, 4}, strategy)), R"({"b":3,"c":4})");
        EXPECT_EQ(sortedJSON(merged(Pair{1, 2}, Map{}, strategy)), R"({"a":1,"b":2})");
    }
    // Only top-level keys meet: the same inner key is no conflict, and a whole object wins.
    using Nested = std::map<std::string, Map>;
    EXPECT_EQ(
        sortedJSON(merged(Nested{{"x", {{"k", 1}}}}, Nested{{"y", {{"k", 2}}}}, Strategy::errorOnConflict)),
        R"({"x":{"k":1},"y":{"k":2}})");
    // The right-hand object replaces the left one whole: the inner "k" is gone, not joined with
    // "j".
    EXPECT_EQ(sortedJSON(merged(Nested{{"x", {{"k", 1}}}}, Nested{{"x", {{"j", 2}}}}, Strategy::preferRight)),
              R"({"x":{"j":2}})");
}

TEST(MergedEncodable, HalvesMustBeObjectsAndUseTheWrappersEncoder) {
    using List = std::vector<std::int64_t>;
    Value root;
    const auto listError = encodeFailure(
        Keyed<MergedEncodable<List, Pair>>{merged(List{1}, Pair{}, Strategy::preferLeft)}, root);
    EXPECT_EQ(listError.debugDescription(), "MergedEncodable requires a keyed root object");
    // The wrapper sits under "v", yet this error carries no path, unlike the conflict error. The
    // value description is what tells which half was wrong.
    EXPECT_TRUE(listError.codingPath().empty());
    EXPECT_EQ(listError.valueDescription(), "Array<Int>");

    // Both halves are lists, but of different element types, so the type named in the error shows
    // which one was checked first.
    const auto bothLists =
        encodeFailure(merged(List{1}, std::vector<std::string>{"x"}, Strategy::preferLeft), root);
    EXPECT_EQ(bothLists.valueDescription(), "Array<Int>") << "the left half goes first";

    // A bare text half surfaces as a DecodingError even though this is an encode call, so the test
    // catches that type directly. An exception of another type would escape and fail the test.
    try {
        JSONEncoder().encode(merged(std::string("bare"), Pair{}, Strategy::preferLeft));
        ADD_FAILURE() << "a bare text half was accepted";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }

    // The two encoders disagree about dates on purpose. The result shows 5, a count of seconds, so
    // the halves were encoded with the wrapper's own encoder and not with the outer one, whose
    // strategy is ISO 8601.
    auto halves = std::make_shared<JSONEncoder>();
    halves->dateEncodingStrategy = DateEncodingStrategy::secondsSince1970();
    using Dated = std::map<std::string, platform::Date>;
    JSONEncoder outer;
    outer.dateEncodingStrategy = DateEncodingStrategy::iso8601();
    EXPECT_EQ(outer.encode(merged(Dated{{"at", platform::Date::fromTimeIntervalSince1970(5)}}, Pair{},
                                  Strategy::preferLeft, halves)),
              R"({"at":5,"a":0,"b":0})");
}

TEST(IntEncodedDate, CodesWholeSecondsSince1970TruncatingTowardZero) {
    EXPECT_EQ(JSONDecoder().decode<IntEncodedDate>("0").wrappedValue,
              platform::Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(JSONDecoder().decode<IntEncodedDate>("-86400").wrappedValue,
              platform::Date::fromTimeIntervalSince1970(-86400));
    EXPECT_EQ(JSONEncoder().encode(IntEncodedDate{platform::Date::fromTimeIntervalSince1970(1.9)}), "1");
    // Truncation goes toward zero: -1.9 becomes -1, where rounding down would give -2.
    EXPECT_EQ(JSONEncoder().encode(IntEncodedDate{platform::Date::fromTimeIntervalSince1970(-1.9)}), "-1");
    // Reading does not truncate as writing does: a fractional number is refused, and so is a
    // number inside text.
    EXPECT_THROW(JSONDecoder().decode<IntEncodedDate>("1.5"), DecodingError);
    EXPECT_THROW(JSONDecoder().decode<IntEncodedDate>(R"("5")"), DecodingError);
    EXPECT_EQ(decodeFailure<IntEncodedDate>("null").kind(), DecodingError::Kind::valueNotFound);

    using O = Keyed<IntEncodedOptionalDate>;
    EXPECT_FALSE(JSONDecoder().decode<O>(R"({"v":null})").v.wrappedValue);
    EXPECT_EQ(JSONEncoder().encode(O{}), "{}");
}

TEST(IntEncodedDate, DatesBeyondA64BitIntegerFailToEncode) {
    // A signed 64-bit integer ends near 9.22e18, so 1e19 is out of range on both sides, and NaN
    // and the infinities have no integer at all. Converting such a double is undefined behaviour
    // in C++, so the range has to be checked before the conversion.
    for (const double seconds :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 1e19, -1e19}) {
        Value root;
        const auto error =
            encodeFailure(Keyed<IntEncodedDate>{{platform::Date::fromTimeIntervalSince1970(seconds)}}, root);
        EXPECT_EQ(describe(error.codingPath()), "v") << seconds;
    }
}

TEST(JSONEncodedDictionary, ReadsTextsNumbersAndBooleansAndWritesTexts) {
    using D = JSONEncodedDictionary<std::string, std::int64_t>;
    // The text "5", the number 7 and the whole number 3.0 become integers. The boolean, the
    // object, the null, the array and the text "x" have no integer reading, and their entries are
    // dropped without failing the rest.
    const auto d =
        JSONDecoder().decode<D>(R"({"a":"5","b":7,"c":3.0,"d":true,"e":{},"f":null,"g":[1],"h":"x"})");
    EXPECT_EQ(d.wrappedValue, (JSONEncodedMap<std::string, std::int64_t>{{"a", 5}, {"b", 7}, {"c", 3}}));
    // Values go out as texts even when they came in as numbers. Reading accepts texts, so the
    // output can be read again.
    EXPECT_EQ(sortedJSON(D{{{"b", 7}}}), R"({"b":"7"})");
    // Leniency covers the entries and not the container: a root that is not an object fails with
    // one message whatever its kind, null included.
    for (const auto* document : {"[1]", R"("x")", "3", "true", "null"}) {
        const auto error = decodeFailure<D>(document);
        EXPECT_EQ(error.debugDescription(), "Expected dictionary to decode JSON object.") << document;
    }

    using T = JSONEncodedDictionary<std::string, std::string>;
    // A number read as text takes the decoder's own spelling, not the document's: 1e300 comes back
    // as "1e+300".
    EXPECT_EQ(JSONDecoder().decode<T>(R"({"n":2.5,"m":1e300,"b":false})").wrappedValue,
              (JSONEncodedMap<std::string, std::string>{{"n", "2.5"}, {"m", "1e+300"}, {"b", "false"}}));
    // A number no double holds is refused where the document is read, never kept as some text.
    const auto beyond = decodeFailure<T>(R"({"n":2.5,"m":1e400})");
    EXPECT_EQ(beyond.kind(), DecodingError::Kind::dataCorrupted);
    // The largest double is about 1.8e308, so 1e400 overflows. That fails the whole document and
    // names the key, while an entry that merely does not convert is dropped.
    EXPECT_EQ(describe(beyond.codingPath()), "m");

    // Integer keys "1" and "01" are the same key: one entry remains.
    using I = JSONEncodedDictionary<std::int64_t, bool>;
    // The key "x" is no integer and drops out, which leaves the two spellings of 1. Just the size
    // is checked, so the test does not settle whose value stays.
    EXPECT_EQ(JSONDecoder().decode<I>(R"({"1":true,"01":"false","x":true})").wrappedValue.size(), 1u);
    // The same entries in a different insertion order must be equal and hash alike, so the hash
    // may not depend on the order of iteration.
    const D ab{{{"a", 1}, {"b", 2}}};
    const D ba{{{"b", 2}, {"a", 1}}};
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(ab.hashValue(), ba.hashValue());
}

TEST(JSONEncodedDictionary, OptionalReadsNullAndNonObjectsAsNoMapAndWritesNull) {
    using O = JSONEncodedOptionalDictionary<std::string, std::int64_t>;
    // Documents that make the plain dictionary fail give no map here, and no error.
    for (const auto* document : {"null", "[1]", R"("x")"})
        EXPECT_FALSE(JSONDecoder().decode<O>(document).wrappedValue) << document;
    // None is written as null with its key kept, unlike the optional decimal and date, which leave
    // the key out.
    EXPECT_EQ(JSONEncoder().encode(Keyed<O>{}), R"({"v":null})");
    EXPECT_EQ(JSONEncoder().encode(O{{{{"k", 1}}}}), R"({"k":"1"})");
}

namespace {
// Two different tags print alike: their texts collide as object keys.
struct Tag {
    // Equality and hash use the full text, so two tags can live side by side in one map even when
    // their descriptions match.
    std::string raw;
    friend bool operator==(const Tag&, const Tag&) = default;
    std::size_t hashValue() const { return platform::hashValue(raw); }
};
} // namespace

// A specialization has to stand in a namespace that encloses the template, so it cannot go into
// the unnamed namespace above. It must also come before the first use with Tag.
template <>
struct vtr::LosslessText<Tag> {
    // Deliberately lossy: only the first character is kept, so "ab" and "ac" both become "a".
    static std::string description(const Tag& tag) { return tag.raw.substr(0, 1); }
    static std::optional<Tag> fromDescription(std::string_view text) { return Tag{std::string(text)}; }
};

TEST(JSONEncodedDictionary, KeysWhoseTextsCollideFailToEncode) {
    using D = Keyed<JSONEncodedDictionary<Tag, std::int64_t>>;
    Value root;
    // Both keys turn into "a". One entry would silently overwrite the other in the output, so
    // encoding fails and reports the shared text.
    const auto error = encodeFailure(D{{{{Tag{"ab"}, 1}, {Tag{"ac"}, 2}}}}, root);
    EXPECT_EQ(error.valueDescription(), "a");
    EXPECT_EQ(describe(error.codingPath()), "v");
}

TEST(JSONString, ReadsJSONInsideTextAndReportsTextThatIsNotJSON) {
    ReportingDecoder decoder;
    // The document is a JSON text whose content is itself JSON. Decoding takes off the outer
    // quoting first and then parses {"a":1}.
    const auto object = decoder.decode<JSONString>(R"("{\"a\":1}")");
    EXPECT_EQ(object.wrappedValue, JSONValue::object({{"a", 1}}));
    EXPECT_EQ(JSONEncoder().encode(object), R"("{\"a\":1}")");
    EXPECT_TRUE(decoder.reports.empty());

    // The three ways to be wrong are text that is not JSON, a number, and an object that was not
    // put inside text. Each gives no value and one report, and none of them throws.
    for (const auto* document : {R"("not json")", "5", R"({"a":1})"}) {
        ReportingDecoder reporting;
        EXPECT_FALSE(
            reporting.decode<Keyed<JSONString>>(std::string(R"({"v":)") + document + "}").v.wrappedValue);
        // An assertion, not an expectation: the next line reads the first report and must not run
        // when there is none.
        ASSERT_EQ(reporting.reports.size(), 1u) << document;
        EXPECT_EQ(reporting.reports[0].typeName, "JSONString");
    }
    // Null means absent and is no error, so the handler is not called.
    ReportingDecoder nulls;
    EXPECT_FALSE(nulls.decode<JSONString>("null").wrappedValue);
    EXPECT_TRUE(nulls.reports.empty());
    EXPECT_FALSE(JSONDecoder().decode<JSONString>("7").wrappedValue) << "no handler: dropped silently";

    EXPECT_EQ(JSONEncoder().encode(Keyed<JSONString>{}), "{}");
    // Escaping happens twice. The inner encoding turns the slash into backslash and slash; the
    // outer one then doubles that backslash and escapes the slash again, which gives three
    // backslashes before it.
    EXPECT_EQ(JSONEncoder().encode(JSONString{JSONValue::array({1, "x/y"})}), R"("[1,\"x\\\/y\"]")");
}
