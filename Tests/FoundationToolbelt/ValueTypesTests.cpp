// Text, date and e-mail value types: ISO 8601 and two-second dates, attributable text, e-mail
// fields.

#include "FoundationToolbelt/AttributableText.h"
#include "FoundationToolbelt/EmailFields.h"
#include "FoundationToolbelt/ISO8601Date.h"

#include "Platform/Coding/Coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace platform::coding;
using platform::Date;
using vtr::ISO8601Date;
using vtr::SecondPrecisionDate;

namespace {
// 2024-05-01T12:30:45Z
constexpr double may1 = 1714566645;

// The strategy settles how a bare JSON number is read: as seconds since 1970 in most tests here,
// since 2001 with the decoder's default.
JSONDecoder decoderWith(DateDecodingStrategy strategy) {
    JSONDecoder decoder;
    decoder.dateDecodingStrategy = std::move(strategy);
    return decoder;
}
} // namespace

TEST(ISO8601Date, ReadsTextWithAndWithoutFractionsAndTheDecodersOwnDates) {
    struct Case {
        const char* json;
        double seconds;
    };
    const auto seconds1970 = decoderWith(DateDecodingStrategy::secondsSince1970());
    // Offsets are taken off to reach UTC: 14:30:45+0200 is 12:30:45, and 12:30:45.5-0130 is
    // 14:00:45.5, which is 5400.5 seconds after may1. The bare number goes through the decoder's
    // strategy instead of the text parser.
    for (const auto& c :
         {Case{R"("2024-05-01T12:30:45.123Z")", may1 + 0.123}, Case{R"("2024-05-01T12:30:45Z")", may1},
          Case{R"("2024-05-01T14:30:45+0200")", may1}, Case{R"("2024-05-01T12:30:45.5-0130")", may1 + 5400.5},
          Case{"1714566645", may1}, Case{R"("1970-01-01T00:00:00Z")", 0}}) {
        EXPECT_EQ(seconds1970.decode<ISO8601Date>(c.json).wrappedValue,
                  Date::fromTimeIntervalSince1970(c.seconds))
            << c.json;
    }
    // The decoder's own rule comes first: deferredToDate reads a number as seconds since 2001.
    EXPECT_EQ(JSONDecoder().decode<ISO8601Date>("0").wrappedValue,
              Date::fromTimeIntervalSinceReferenceDate(0));
}

TEST(ISO8601Date, WritesMillisecondsInUTCAndRoundTrips) {
    EXPECT_EQ(JSONEncoder().encode(ISO8601Date{Date::fromTimeIntervalSince1970(may1 + 0.123)}),
              R"("2024-05-01T12:30:45.123Z")");
    // The three decimals are written even when they are zero.
    EXPECT_EQ(JSONEncoder().encode(ISO8601Date{Date::fromTimeIntervalSince1970(may1)}),
              R"("2024-05-01T12:30:45.000Z")");
    // Half a second before 1970 belongs to the second 23:59:59 with 500 milliseconds, so the split
    // has to round down and not towards zero.
    EXPECT_EQ(JSONEncoder().encode(ISO8601Date{Date::fromTimeIntervalSince1970(-0.5)}),
              R"("1969-12-31T23:59:59.500Z")");
    // 0.9996 rounds to 1000 milliseconds, which must carry into the seconds: 45 becomes 46, not
    // 45.1000.
    EXPECT_EQ(JSONEncoder().encode(ISO8601Date{Date::fromTimeIntervalSince1970(may1 + 0.9996)}),
              R"("2024-05-01T12:30:46.000Z")");
    // A leap day and both ends of the four-digit years have to come back character for character.
    for (const auto* text :
         {R"("2024-02-29T23:59:59.999Z")", R"("0001-01-01T00:00:00.000Z")", R"("9999-12-31T23:59:59.001Z")"})
        EXPECT_EQ(JSONEncoder().encode(JSONDecoder().decode<ISO8601Date>(text)), text);

    // NaN and infinity are no points in time, and 1e15 seconds is about 31.7 million years, far
    // beyond a four-digit year in either direction.
    for (const double seconds :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e15, -1e15}) {
        EXPECT_THROW(JSONEncoder().encode(ISO8601Date{Date::fromTimeIntervalSince1970(seconds)}),
                     EncodingError)
            << seconds;
    }
}

TEST(ISO8601Date, TextThatIsNoDateNamesTheTextAndTheParseError) {
    // In turn: no date, no time of day, month 13, 29 February in a common year, a colon in the
    // offset, and a decimal point without digits.
    for (const auto* text : {"yesterday", "2024-05-01", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                             "2024-05-01T12:30:45+02:00", "2024-05-01T12:30:45."}) {
        try {
            // Encoding the text first turns it into a quoted JSON string.
            JSONDecoder().decode<ISO8601Date>(JSONEncoder().encode(std::string(text)));
            ADD_FAILURE() << "decoded " << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            const std::string prefix =
                "Invalid ISO8601 date: " + std::string(text) + "; parse error: Cannot parse " + text;
            // Comparing the prefix alone leaves the parser free to add further detail after it.
            EXPECT_EQ(error.debugDescription().substr(0, prefix.size()), prefix);
        }
    }
    try {
        // A Boolean is neither a date for the decoder's strategy nor text, so the error is about
        // the type and names String, the last form tried.
        JSONDecoder().decode<ISO8601Date>("true");
        ADD_FAILURE() << "decoded a Boolean";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(error.expectedType(), "String");
    }
}

TEST(SecondPrecisionDate, RoundsToAWholeMultipleOfTwoSeconds) {
    const auto decoder = decoderWith(DateDecodingStrategy::secondsSince1970());
    struct Case {
        const char* json;
        double seconds;
    };
    // The value is halved, rounded and doubled, with halves going away from zero: 1001.0 gives
    // 500.5, then 501, then 1002, and -1001.0 gives -1002. 1002.9 gives 501.45 and falls back to
    // 1002, while 1003.1 gives 501.55 and rises to 1004.
    for (const auto& c : {Case{"1000.9", 1000}, Case{"1001.0", 1002}, Case{"1002.9", 1002},
                          Case{"1003.1", 1004}, Case{"-1001.0", -1002}}) {
        EXPECT_EQ(decoder.decode<SecondPrecisionDate>(c.json).wrappedValue,
                  Date::fromTimeIntervalSince1970(c.seconds))
            << c.json;
    }
    JSONEncoder encoder;
    encoder.dateEncodingStrategy = DateEncodingStrategy::secondsSince1970();
    const auto unrounded = Date::fromTimeIntervalSince1970(1003.1);
    // Rounding belongs to decoding. The encoder writes 1003.1 as it is, and reading that back
    // yields 1004.
    const std::string written = encoder.encode(SecondPrecisionDate{unrounded});
    EXPECT_EQ(written, encoder.encode(unrounded)) << "written unchanged";
    EXPECT_EQ(decoder.decode<SecondPrecisionDate>(written).wrappedValue,
              Date::fromTimeIntervalSince1970(1004));
    // Unlike ISO8601Date, this type has no text form to fall back on; the decoder's strategy alone
    // decides.
    EXPECT_THROW(decoder.decode<SecondPrecisionDate>(R"("x")"), DecodingError);
}

TEST(TextAndEmailValues, CompareAndHashByCaseAndEveryField) {
    using vtr::AttributableText;
    const auto plain = AttributableText::text("Hi");
    const auto attributed = AttributableText::attributedText(platform::AttributedString("Hi"));
    // Same characters, different case: the case takes part in both equality and hash.
    EXPECT_NE(plain, attributed);
    EXPECT_NE(plain.hashValue(), attributed.hashValue());
    // Two appended pieces with the same attributes must equal one piece holding the whole text,
    // while the bold variant below must not.
    platform::AttributedString split("H");
    split.append("i");
    EXPECT_EQ(AttributableText::attributedText(split), attributed) << "equal runs merge";
    EXPECT_NE(AttributableText::attributedText(platform::AttributedString("Hi", {{"bold", "true"}})),
              attributed);

    EXPECT_EQ(vtr::allEmailClients(),
              (std::array{vtr::EmailClient::mail, vtr::EmailClient::gmail, vtr::EmailClient::outlook}));

    using Attachment = vtr::EmailFields::Attachment;
    const vtr::EmailFields a{
        {"a@example.com"}, std::nullopt, "Body", {Attachment{Data{1, 2}, "image/png", "a.png"}}};
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    // One changed byte inside an attachment is enough to make the whole value differ.
    b.attachments[0].data = Data{1, 3};
    EXPECT_NE(a, b);
    auto c = a;
    // The original has nullopt here, so this sets an empty subject against a missing one.
    c.subject = "";
    EXPECT_NE(a, c) << "an absent subject equals only an absent subject";
    EXPECT_NE(a.hashValue(), c.hashValue());
}
