// Property lists: what the binary writer produces reads back equal through both readers' forms, and
// a reader that refuses what is not a property list of bounded size and depth.

#include "Tests/Coding/TestModel.h"

#include "Platform/Coding/PropertyList.h"

#include <gtest/gtest.h>

using namespace platform::coding;
using codingtest::AllKinds;

namespace {

// The unsigned field stops at INT64_MAX because the writer refuses UINT64_MAX, as a later test
// shows. The list steps through integers that need more and more bytes, up to 2^32, plus a
// negative one. Nulls, an empty key and empty containers are included because they are easily
// lost.
AllKinds everyKind() {
    return AllKinds{"s\u00e9",
                    INT64_MIN,
                    INT64_MAX,
                    -0.1,
                    false,
                    std::nullopt,
                    *platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                    *platform::URL::fromString("https://example.com/a?b=c#d"),
                    platform::Date::fromTimeIntervalSince1970(1700000000.25),
                    Data{0, 255},
                    {0, 255, 65536, 4294967296, -1},
                    {{"x", {true}}, {"", {}}},
                    Value(Array{nullptr, Value(Object{{"k", Value(Data{})}}), 1e300})};
}

// Builds a document whose containers are exactly depth levels deep, for a depth of at least 1. The
// dictionary is the first level, so the loops start at 1: nested(3) has two arrays inside the
// dictionary, and the innermost true adds no level.
std::string nested(std::size_t depth) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
    for (std::size_t i = 1; i < depth; ++i)
        text += "<array>";
    text += "<true/>";
    for (std::size_t i = 1; i < depth; ++i)
        text += "</array>";
    return text + "</dict></plist>";
}

} // namespace

TEST(PropertyList, EveryNodeKindRoundTripsInBothForms) {
    const auto value = everyKind();
    const auto binary = PropertyListEncoder().encode(value);
    // The decoder is never told the format. It gets the binary and the XML document through the
    // same call, so the two prefix checks prove that both forms were really produced.
    EXPECT_TRUE(binary.starts_with("bplist00"));
    EXPECT_EQ(PropertyListDecoder().decode<AllKinds>(binary), value);

    PropertyListEncoder xml;
    xml.outputFormat = PropertyListEncoder::OutputFormat::xml;
    const auto text = xml.encode(value);
    EXPECT_TRUE(text.starts_with("<?xml")) << text;
    // The XML form keeps whole seconds of a date; everything else survives.
    auto withoutFraction = value;
    // The quarter second of 1700000000.25 is dropped on purpose, so the comparison can still cover
    // all the other fields.
    withoutFraction.date = platform::Date::fromTimeIntervalSince1970(1700000000);
    EXPECT_EQ(PropertyListDecoder().decode<AllKinds>(text), withoutFraction);
}

TEST(PropertyList, WriterRefusesWhatAPropertyListCannotHold) {
    // A lone string is refused because of its place at the top level; the same type is accepted as
    // a field of a record.
    EXPECT_THROW(PropertyListEncoder().encode(std::string("top-level text")), EncodingError);
    EXPECT_THROW(PropertyListEncoder().encode(std::map<std::string, std::uint64_t>{{"u", UINT64_MAX}}),
                 EncodingError);
}

TEST(PropertyList, ReaderRefusesAnythingButABoundedDictionary) {
    PropertyListDecoder small;
    // The limit is kept low so that a short document can pass it; the same decoder is used again
    // below for the size refusal.
    small.maxSize = 64;
    const auto fits = PropertyListEncoder().encode(std::map<std::string, int>{{"a", 1}});
    // If the encoded document outgrew the limit, the next check would fail for the wrong reason,
    // so the test stops here instead.
    ASSERT_LE(fits.size(), 64u);
    using Counts = std::map<std::string, int>;
    EXPECT_EQ(small.decode<Counts>(fits), (Counts{{"a", 1}}));

    struct Refusal {
        const char* what;
        std::string bytes;
        PropertyListDecoder decoder;
        const char* detail;
    };
    // The detail is filled in only where a limit is the cause. In the size row, the hundred
    // letters alone already exceed 64 bytes. The depth row uses 129 levels, one more than the
    // default allows.
    const Refusal refusals[] = {
        {"garbage", "bplist00\x01\x02", {}, ""},
        {"empty", "", {}, ""},
        {"an array at the top",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>",
         {},
         ""},
        {"longer than the limit",
         PropertyListEncoder().encode(std::map<std::string, std::string>{{"a", std::string(100, 'x')}}),
         small, "longer than 64 bytes"},
        {"deeper than the limit", nested(129), {}, "nesting deeper than 128"},
    };
    for (const auto& refusal : refusals) {
        try {
            refusal.decoder.parse(refusal.bytes);
            ADD_FAILURE() << refusal.what << " was read";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << refusal.what;
            EXPECT_TRUE(error.debugDescription().starts_with("The given data was not a valid property list."))
                << refusal.what;
            // Searching for an empty detail succeeds at position 0, so rows without one are
            // checked only by kind and by the start of the message.
            EXPECT_NE(error.debugDescription().find(refusal.detail), std::string::npos) << refusal.what;
        }
    }
    // The counterpart of the refusal at 129 levels: exactly 128 are still accepted, which pins the
    // limit from both sides.
    EXPECT_NO_THROW(PropertyListDecoder().parse(nested(128)));
}
