// Lenient decoding: lists that drop bad elements, enumerations and keys that keep unknown
// values, URLs that keep their text, and fields with defaults.

#include "Tests/CodableToolbelt/TestSupport.h"
#include "Tests/Support/ScopedEnvironment.h"

#include "CodableToolbelt/ResilientCodableDictionary.h"
#include "CodableToolbelt/ResilientCodableEnum.h"
#include "CodableToolbelt/ResilientDecodableArray.h"
#include "CodableToolbelt/ResilientDefault.h"
#include "CodableToolbelt/ResilientURL.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace codabletest;
using namespace vtr;
namespace RD = vtr::ResilientDefault;

namespace {

using Ints = ResilientDecodableArray<std::int64_t>;

// The enumerators have no explicit values, so the numbers 200 and 410 come from the raw value
// table and must not be taken from the enumerators themselves.
enum class Status { ok, gone };
// The parameter is unnamed because its type alone selects this overload. An enumerator left out of
// the table would have no raw value to be read from or written as.
constexpr auto codingRawValues(Status) {
    return rawValues(std::pair{Status::ok, 200}, std::pair{Status::gone, 410});
}

// Puts three kinds of leniency into one model: a list that drops bad elements, an enumeration that
// keeps unknown values, and fields that fall back to a default.
struct Probe {
    Ints items;
    ResilientDefaultValueDecodable<RD::UnknownCase<Color, RD::EmptyString>> color;
    ResilientDefaultValueDecodable<RD::False> flag;
    static auto codingFields() {
        return fields(field("items", &Probe::items), field("color", &Probe::color),
                      field("flag", &Probe::flag));
    }
};

} // namespace

TEST(ResilientDecoding, ProbeModelDropsBadElementsKeepsUnknownCasesAndWritesBackWhatItRead) {
    ReportingDecoder decoder;
    // The second item has the wrong kind, "teal" is not a known colour, and "flag" is absent, so
    // each field has to recover in its own way.
    const auto probe = decoder.decode<Probe>(R"({"items":[1,"x",3],"color":"teal"})");
    EXPECT_EQ(probe.items.wrappedValue, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(probe.color.wrappedValue.debugDescription(), "ResilientCodableEnum<Color>.unknown(teal)");
    EXPECT_TRUE(probe.flag.isDefaultValue);
    // The unknown colour survives the round trip. The dropped item does not, and the flag is left
    // out because its value was a default.
    EXPECT_EQ(JSONEncoder().encode(probe), R"({"items":[1,3],"color":"teal"})");

    ASSERT_EQ(decoder.reports.size(), 1u);
    EXPECT_EQ(decoder.reports[0].typeName, "ResilientDecodableArray<Int>");
    const auto error = decodingError(decoder.reports[0].error);
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    // The index is the element's position in the document, counted from zero, not its position
    // among the survivors.
    EXPECT_EQ(describe(error.codingPath()), "items.Index 1");
}

TEST(ResilientDecoding, ArrayKeepsGoodElementsInOrderAndReportsEachDroppedOne) {
    struct Case {
        const char* json;
        std::vector<std::int64_t> kept;
        std::size_t reports;
    };
    // In the last row null and 2.5 are not integers, so 2 and 4 stay and two reports are made. A
    // null element counts as bad and is not passed over quietly.
    for (const auto& c : {Case{"[1,\"x\",3]", {1, 3}, 1}, Case{"[\"a\",null,{}]", {}, 3}, Case{"[]", {}, 0},
                          Case{"[null,2,2.5,4]", {2, 4}, 2}}) {
        // A fresh decoder for each row keeps reports from an earlier row out of the count.
        ReportingDecoder decoder;
        EXPECT_EQ(decoder.decode<Ints>(c.json).wrappedValue, c.kept) << c.json;
        EXPECT_EQ(decoder.reports.size(), c.reports) << c.json;
    }
    // Encoding writes the survivors as a plain array.
    EXPECT_EQ(JSONEncoder().encode(ReportingDecoder().decode<Ints>("[1,true,3]")), "[1,3]");
}

TEST(ResilientDecoding, WithoutAHandlerOfTheRightFormBadElementsGoSilently) {
    JSONDecoder plain;
    EXPECT_EQ(plain.decode<Ints>("[1,\"x\"]").wrappedValue, (std::vector<std::int64_t>{1}));
    JSONDecoder wrongForm;
    // The user info can hold values of different types, so the entry's type has to be checked
    // before use. One that is not a handler counts as no handler and does not fail the decoding.
    wrongForm.userInfo[onDecodeErrorKey()] = std::string("not a handler");
    EXPECT_EQ(wrongForm.decode<Ints>("[\"x\",2]").wrappedValue, (std::vector<std::int64_t>{2}));
    JSONDecoder emptyHandler;
    // This entry has the right type but nothing to call, so it has to be tested for emptiness as
    // well.
    emptyHandler.userInfo[onDecodeErrorKey()] = DecodeErrorHandler();
    EXPECT_EQ(emptyHandler.decode<Ints>("[\"x\",2]").wrappedValue, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(onDecodeErrorKey().rawValue, "com.veltra.chat.onDecodeErrorKey");
}

TEST(ResilientDecoding, ArrayThatIsNoListFailsWithTheContainerErrorAndNoReport) {
    for (const auto* json : {"{}", "null", "3"}) {
        ReportingDecoder decoder;
        // Nothing can be salvaged when the value is not a list, so the error goes to the caller.
        // It is not reported as well, which would count one failure twice.
        EXPECT_THROW(decoder.decode<Ints>(json), DecodingError) << json;
        EXPECT_TRUE(decoder.reports.empty()) << json;
    }
}

namespace {
// An unkeyed container that cannot move past its second element.
struct StuckContainer {
    // An empty optional marks an element that fails to decode.
    std::vector<std::optional<std::int64_t>> elements;
    std::size_t index = 0;
    std::optional<std::size_t> count() const { return elements.size(); }
    bool isAtEnd() const { return index >= elements.size(); }
    std::size_t currentIndex() const { return index; }
    template <typename T>
    T decode() {
        // The skip loop asks for this type to step over an element that failed. Refusing it at
        // index 1, before the index moves, imitates a container that is stuck there.
        if constexpr (std::is_same_v<T, vtr::detail::AlwaysDecodable>) {
            if (index == 1)
                throw DecodingError::dataCorrupted({{}, "stuck", {}});
            ++index;
            return {};
        } else {
            if (!elements[index])
                throw DecodingError::dataCorrupted({{}, "bad", {}});
            // The index moves only on success. After a failure it still points at the bad element,
            // which is why the caller has to skip it.
            return *elements[index++];
        }
    }
};
} // namespace

TEST(ResilientDecoding, SkipLoopEndsKeepingWhatWasDecodedWhenTheContainerCannotMoveOn) {
    // The 1 decodes and moves the index to 1. The empty element fails there, the skip fails too,
    // and the loop must end. The 3 is never reached, and retrying without an end would hang the
    // test.
    StuckContainer container{{1, std::nullopt, 3}};
    int failures = 0;
    const auto result = vtr::detail::decodeResilientElements<std::int64_t>(
        container, [&](std::exception_ptr) { ++failures; });
    EXPECT_EQ(result, (std::vector<std::int64_t>{1}));
    // The bad element is counted, but the failed attempt to skip it is not reported as a second
    // failure.
    EXPECT_EQ(failures, 1);
}

TEST(ResilientDecoding, EnumKeepsUnknownRawValuesAndTellsKnownFromUnknown) {
    using E = ResilientCodableEnum<Color>;
    const auto teal = JSONDecoder().decode<E>(R"("teal")");
    EXPECT_FALSE(teal.isKnown());
    EXPECT_EQ(teal.rawValue(), "teal");
    EXPECT_EQ(teal.description(), "teal");
    EXPECT_EQ(JSONEncoder().encode(teal), R"("teal")");
    EXPECT_EQ(JSONDecoder().decode<E>(R"("green")"), E::known(Color::green));
    // Building from a raw value looks it up first, so "red" becomes the known case and not an
    // unknown one.
    EXPECT_EQ(E("red").debugDescription(), "ResilientCodableEnum<Color>.known(red)");

    // Any text is accepted, but the kind still has to match the raw type: a number or null fails.
    EXPECT_EQ(decodeFailure<E>("5").kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(decodeFailure<E>("null").kind(), DecodingError::Kind::valueNotFound);

    // An unknown value made by hand is not looked up, so it stays unknown even with a known raw
    // value, and it must differ from the known case in equality and in hash.
    EXPECT_NE(E::unknown("red"), E::known(Color::red));
    EXPECT_NE(E::unknown("red").hashValue(), E::known(Color::red).hashValue());
    EXPECT_EQ(E::unknown("x").hashValue(), E::unknown("x").hashValue());
    EXPECT_EQ(E::fromStringValue("red"), E::known(Color::red));
    EXPECT_EQ(E::unknown("zz").stringValue(), "zz");
    // As a coding key, an unknown text value has a string form and no integer form.
    EXPECT_FALSE(E::unknown("zz").intValue());
}

TEST(ResilientDecoding, EnumOverIntegerRawValuesKeepsUnknownIntegers) {
    using E = ResilientCodableEnum<Status>;
    EXPECT_EQ(JSONDecoder().decode<E>("410"), E::known(Status::gone));
    // 418 is neither 200 nor 410, so it is kept as unknown and written back as the same number.
    const auto teapot = JSONDecoder().decode<E>("418");
    EXPECT_FALSE(teapot.isKnown());
    EXPECT_EQ(teapot.rawValue(), 418);
    EXPECT_EQ(JSONEncoder().encode(teapot), "418");
    EXPECT_EQ(JSONEncoder().encode(E(Status::ok)), "200");
    EXPECT_EQ(teapot.debugDescription(), "ResilientCodableEnum<Status>.unknown(418)");
    EXPECT_EQ(E::unknown(200), E::unknown(200));
    EXPECT_NE(E::unknown(200), E::known(Status::ok));
    // The digits are right but the kind is text, and no conversion is attempted.
    EXPECT_EQ(decodeFailure<E>(R"("410")").kind(), DecodingError::Kind::typeMismatch);
    // The enumeration itself codes as its integer and refuses one it does not know.
    EXPECT_EQ(JSONDecoder().decode<Status>("200"), Status::ok);
    EXPECT_EQ(decodeFailure<Status>("418").debugDescription(),
              "Cannot initialize Status from invalid Int value 418");
}

TEST(ResilientDecoding, DictionaryKeepsUnknownKeysLeavesNullsOutAndFailsOnABadValue) {
    using D = ResilientCodableDictionary<Color, std::int64_t>;
    using K = ResilientCodableEnum<Color>;
    // "red" matches a colour, "z" is kept as an unknown key, and "green" is left out because its
    // value is null.
    const auto d = JSONDecoder().decode<D>(R"({"red":1,"z":2,"green":null})");
    EXPECT_EQ(d.values, (decltype(d.values){{K::known(Color::red), 1}, {K::unknown("z"), 2}}));
    EXPECT_EQ(sortedJSON(d), R"({"red":1,"z":2})");

    // A value of the wrong kind fails the whole dictionary, unlike the resilient list, which would
    // drop it. The path names the key at fault.
    const auto bad = decodeFailure<D>(R"({"red":"x"})");
    EXPECT_EQ(bad.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(describe(bad.codingPath()), "red");
    EXPECT_EQ(decodeFailure<D>("[]").kind(), DecodingError::Kind::typeMismatch);

    // Keys are those the container presents, after the decoder's key conversion.
    JSONDecoder snake;
    snake.keyDecodingStrategy = KeyDecodingStrategy::convertFromSnakeCase();
    // "new_key" is converted to "newKey" before the lookup, so an unknown key keeps the converted
    // spelling and not the one in the document.
    EXPECT_EQ(snake.decode<D>(R"({"new_key":3})").values.count(K::unknown("newKey")), 1u);

    D same = d;
    EXPECT_EQ(same.hashValue(), d.hashValue());
}

TEST(ResilientDecoding, URLKeepsTextThatIsNoUsableURL) {
    struct Case {
        const char* text;
        bool valid;
    };
    // A mailto address is a well-formed URL and still counts as invalid, so parsing alone is not
    // enough. The scheme is compared without regard to case, as "SMS" shows, and a relative path
    // has no scheme at all.
    for (const auto& c : {Case{"https://example.com/a?b=1", true}, Case{"tel:+1-555-0100", true},
                          Case{"SMS:5550100", true}, Case{"mailto:a@example.com", false},
                          Case{"not a url at all", false}, Case{"/relative/path", false}}) {
        // The encoder makes the document, so its slashes are escaped just as the later output will
        // escape them and the two can be compared exactly.
        const std::string json = JSONEncoder().encode(std::string(c.text));
        const auto url = JSONDecoder().decode<ResilientURL>(json);
        EXPECT_EQ(url.isValid(), c.valid) << c.text;
        EXPECT_EQ(url.description(), c.text);
        EXPECT_EQ(JSONEncoder().encode(url), json) << "written back byte for byte: " << c.text;
    }
    EXPECT_EQ(ResilientURL("https://example.com").debugDescription(),
              "ResilientURL.valid(https://example.com)");
    // The debug text of an invalid value also gives the reason it was refused.
    EXPECT_EQ(ResilientURL("a b").debugDescription(),
              "ResilientURL.invalid(a b, Cannot parse a b: it is not a URL.)");

    // Invalid values compare their texts only; valid never equals invalid.
    auto first = ResilientURL("x y");
    EXPECT_EQ(first, ResilientURL("x y"));
    EXPECT_EQ(first.hashValue(), ResilientURL("x y").hashValue());
    EXPECT_NE(ResilientURL("https://a.example"), ResilientURL("a b"));
    EXPECT_EQ(decodeFailure<ResilientURL>("3").kind(), DecodingError::Kind::typeMismatch);
}

namespace {
// The wrapper goes inside a field because a default for an absent key can only be seen with an
// object around it.
template <typename P>
using Defaulted = Keyed<ResilientDefaultValueDecodable<P>>;

// Each default construction takes the next number, while a copy keeps the number of its source.
// Different serials therefore prove separate constructions.
int trivialInits = 0;
struct Counted {
    int serial = ++trivialInits;
    static Counted decode(const Decoder&) { return {}; }
    void encode(Encoder&) const {}
};
} // namespace

TEST(ResilientDefaults, AbsentOrNullGivesTheDefaultAndAWrongKindStillFails) {
    using F = Defaulted<RD::False>;
    struct Case {
        const char* json;
        bool value;
        bool isDefault;
    };
    // The first and last rows both hold false. Only the flag tells a default from a false that was
    // really sent.
    for (const auto& c : {Case{"{}", false, true}, Case{R"({"v":null})", false, true},
                          Case{R"({"v":true})", true, false}, Case{R"({"v":false})", false, false}}) {
        const auto f = JSONDecoder().decode<F>(c.json);
        EXPECT_EQ(f.v.wrappedValue, c.value) << c.json;
        EXPECT_EQ(f.v.isDefaultValue, c.isDefault) << c.json;
    }
    // A default stands in for a missing value, not for a wrong one.
    EXPECT_EQ(decodeFailure<F>(R"({"v":"x"})").kind(), DecodingError::Kind::typeMismatch);
    EXPECT_TRUE(JSONDecoder().decode<Defaulted<RD::True>>("{}").v.wrappedValue);
    EXPECT_EQ(JSONDecoder().decode<Defaulted<RD::Zero>>("{}").v.wrappedValue, 0);
    EXPECT_FALSE(JSONDecoder().decode<Defaulted<RD::Nil<std::string>>>("{}").v.wrappedValue);
}

TEST(ResilientDefaults, ADefaultIsNotWrittenBackButAnExplicitValueIs) {
    using F = Defaulted<RD::EmptyArray<std::int64_t>>;
    const auto absent = JSONDecoder().decode<F>("{}");
    EXPECT_EQ(JSONEncoder().encode(absent), "{}");
    // An empty list that was sent equals the default, but it is remembered as explicit and is
    // written back, so the document's shape is preserved.
    const auto explicitEmpty = JSONDecoder().decode<F>(R"({"v":[]})");
    EXPECT_FALSE(explicitEmpty.v.isDefaultValue);
    EXPECT_EQ(JSONEncoder().encode(explicitEmpty), R"({"v":[]})");
    // A value set in code counts as explicit too.
    EXPECT_EQ(JSONEncoder().encode(F{{1, 2}}), R"({"v":[1,2]})");

    // Equality and hashing look at the value only.
    EXPECT_EQ(absent.v, explicitEmpty.v);
    // The default flag is left out of equality and hash, so two equal wrappers can still encode
    // differently, as the two above do.
    EXPECT_EQ(absent.v.hashValue(), explicitEmpty.v.hashValue());

    using S = Defaulted<RD::EmptySet<std::int64_t>>;
    EXPECT_EQ(JSONDecoder().decode<S>(R"({"v":[2,1,2]})").v.wrappedValue, (std::set<std::int64_t>{1, 2}));
    using M = Defaulted<RD::EmptyDictionary<std::string, std::int64_t>>;
    EXPECT_TRUE(JSONDecoder().decode<M>("{}").v.wrappedValue.empty());
    EXPECT_EQ(JSONDecoder().decode<Defaulted<RD::EmptyString>>(R"({"v":""})").v.isDefaultValue, false);
}

TEST(ResilientDefaults, LocaleCurrentFollowsTheUsersSettingsAtEachDefault) {
    using L = Defaulted<RD::LocaleCurrent>;
    {
        // The inner scope ends this override before the next one begins, so the two settings do
        // not overlap.
        testsupport::ScopedEnvironment all("LC_ALL", "nl_NL.UTF-8");
        EXPECT_EQ(JSONDecoder().decode<L>("{}").v.wrappedValue, platform::Locale("nl_NL"));
    }
    testsupport::ScopedEnvironment all("LC_ALL", "de_CH.UTF-8");
    const auto defaulted = JSONDecoder().decode<L>(R"({"v":null})");
    // The same process saw nl_NL a moment ago, so the locale has to be looked up at each default
    // and not cached. The ".UTF-8" part does not belong to the identifier.
    EXPECT_EQ(defaulted.v.wrappedValue, platform::Locale("de_CH"));
    EXPECT_TRUE(defaulted.v.isDefaultValue);
    const auto sent = JSONDecoder().decode<L>(R"({"v":{"identifier":"fr_CA"}})");
    EXPECT_EQ(sent.v.wrappedValue, platform::Locale("fr_CA"));
    EXPECT_EQ(JSONEncoder().encode(sent), R"({"v":{"identifier":"fr_CA"}})");
    // The default locale is not written out. Reading this output again takes whatever locale is
    // current at that time.
    EXPECT_EQ(JSONEncoder().encode(defaulted), "{}");
}

TEST(ResilientDefaults, TrivialInitMakesAFreshValueEachTime) {
    using F = Defaulted<RD::TrivialInit<Counted>>;
    const auto a = JSONDecoder().decode<F>("{}");
    const auto b = JSONDecoder().decode<F>("{}");
    // The default has to be constructed anew for each decoding. A single stored default would be
    // copied and give the same serial twice.
    EXPECT_NE(a.v.wrappedValue.serial, b.v.wrappedValue.serial);
}

TEST(ResilientDefaults, UnknownCaseAndEmptyResilientArrayBuildOnTheLenientTypes) {
    using C = Defaulted<RD::UnknownCase<Color, RD::EmptyString>>;
    using E = ResilientCodableEnum<Color>;
    // The policy inside supplies the raw value, here empty text, and it is wrapped as unknown
    // without matching it against the colours.
    EXPECT_EQ(JSONDecoder().decode<C>("{}").v.wrappedValue, E::unknown(""));
    EXPECT_EQ(JSONDecoder().decode<C>(R"({"v":"red"})").v.wrappedValue, E::known(Color::red));
    EXPECT_EQ(JSONDecoder().decode<C>(R"({"v":"blue"})").v.wrappedValue, E::unknown("blue"));

    using Z = Defaulted<RD::UnknownCase<Status, RD::Zero>>;
    // The same holds for integer raw values: the inner policy gives 0, which is neither 200 nor
    // 410.
    EXPECT_EQ(JSONDecoder().decode<Z>("{}").v.wrappedValue, ResilientCodableEnum<Status>::unknown(0));
    EXPECT_EQ(JSONDecoder().decode<Z>(R"({"v":410})").v.wrappedValue,
              ResilientCodableEnum<Status>(Status::gone));

    using A = Defaulted<RD::EmptyResilientArray<std::int64_t>>;
    EXPECT_TRUE(JSONDecoder().decode<A>("{}").v.wrappedValue.empty());
    EXPECT_TRUE(JSONDecoder().decode<A>(R"({"v":null})").v.isDefaultValue);
    ReportingDecoder decoder;
    // The outer value belongs to the default wrapper and the inner one to the resilient list,
    // hence the doubled access.
    EXPECT_EQ(decoder.decode<A>(R"({"v":[1,"x"]})").v.wrappedValue.wrappedValue,
              (std::vector<std::int64_t>{1}));
    // The handler is still reached through the default wrapper, so the bad element is dropped but
    // not lost without notice.
    EXPECT_EQ(decoder.reports.size(), 1u);
}
