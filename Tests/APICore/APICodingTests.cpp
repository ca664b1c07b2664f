/*
 * Pins the JSON rules of the shared APICoding encoder and decoder: which date spellings are read,
 * how failures are reported, how keys and dates are written, and what is logged when a list drops
 * an element. Date cases travel as raw JSON through decodedSeconds into Stamped and come back as
 * seconds since 1970. The logging test reads a recorder shared by the program, so it has to clear
 * it before decoding.
 */
#include "APICore/APICoding.h"
#include "APICore/BackendDateParser.h"
#include "APICore/ErrorBodies.h"
#include "CodableToolbelt/ResilientDecodableArray.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Coding/Codable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::coding::DecodingError;

struct Stamped {
    platform::Date at;
    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("at", &Stamped::at));
    }
};

// The value is spliced in as raw JSON, so a text date must bring its own quotes: 42 arrives as a
// number and decodes, while "42" arrives as a string and is refused.
double decodedSeconds(const std::string& value) {
    return vtr::APICoding::decoder().decode<Stamped>(R"({"at":)" + value + "}").at.timeIntervalSince1970();
}

TEST(APICodingTest, DatesDecodeFromNumbersAndTheSixTextFormsInUTC) {
    struct Case {
        std::string json;
        double seconds;
    };
    // Texts without a zone are read as UTC, and an offset is subtracted: 12:30:45.123+0200 is
    // 10:30:45.123 UTC, 7200 seconds below the zoneless row. A bare day means its midnight.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"1.5", 1.5},
        {R"("2024-05-01T12:30:45.123")", 1714566645.123},
        {R"("2024-05-01T12:30:45.123+0200")", 1714559445.123},
        {R"("2024-05-01T12:30:45.123Z")", 1714566645.123},
        {R"("2024-05-01T12:30:45.123-08:00")", 1714595445.123},
        {R"("2024-05-01T12:30:45")", 1714566645},
        {R"("2024-05-01T12:30:45Z")", 1714566645},
        {R"("2024-05-01T12:30:45-08:00")", 1714595445},
        {R"("2024-05-01 12:30:45.123+0000")", 1714566645.123},
        {R"("2024-05-01 12:30:45.123Z")", 1714566645.123},
        {R"("2024-05-01")", 1714521600},
        {R"("2024-02-29")", 1709164800},
        {R"("2000-02-29")", 951782400},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(decodedSeconds(c.json), c.seconds) << c.json;
    }
}

TEST(APICodingTest, UnreadableDateTextsFailAsCorruptedAndOtherKindsWithTheTextReadError) {
    // Near misses here include two fraction digits instead of three, a colonless offset without
    // milliseconds, 29 February in a common year, second 60 and offset minutes of 60. The slash in
    // 2024-05-1/ comes just before 0 in ASCII, so it catches a loose digit check.
    for (const std::string text :
         {R"("42")", R"("2024-05-01T12:30:45.12")", R"("2024-05-01T12:30:45+0200")",
          R"("2024-05-01 12:30:45")", R"("2023-02-29")", R"("2024-05-01T24:00:00")", R"("2024-05-01x")",
          R"("")", R"("2024-05-1/")", R"("2024-05-01T12:30:60")", R"("2024-05-01T12:30:45.123+0260")",
          R"("2024-05-01T12:30:45.123+02:60")", R"("2024-05-01T12:30:45.123+02:0")"}) {
        try {
            decodedSeconds(text);
            ADD_FAILURE() << text << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << text;
            EXPECT_EQ(error.context().debugDescription, "Unable to decode date string") << text;
            // The single path element places the error at the date field, not at the enclosing
            // object.
            EXPECT_EQ(error.context().codingPath.size(), 1u) << text;
        }
    }
    for (const std::string value : {"true", "{}", "[]"}) {
        try {
            decodedSeconds(value);
            ADD_FAILURE() << value << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << value;
            EXPECT_NE(error.context().debugDescription, "Unable to decode date string");
        }
    }
}

TEST(APICodingTest, EachFormReadsOnlyItsOwnPattern) {
    using vtr::BackendDateForm;
    // The parser is called with one form at a time, because a decoded date cannot show which form
    // matched it.
    EXPECT_TRUE(vtr::parseBackendDate("2024-05-01T12:30:45Z", BackendDateForm::internetDateTime));
    EXPECT_FALSE(vtr::parseBackendDate("2024-05-01T12:30:45Z", BackendDateForm::secondsNoZone));
    EXPECT_FALSE(vtr::parseBackendDate("2024-05-01T12:30:45.123Z", BackendDateForm::internetDateTime));
    EXPECT_FALSE(
        vtr::parseBackendDate("2024-05-01 12:30:45.123+0000", BackendDateForm::millisecondsWithOffset));
    EXPECT_FALSE(vtr::parseBackendDate("2024-05-01T12:30:45+02:00", BackendDateForm::millisecondsWithOffset));
}

TEST(APICodingTest, EncoderWritesSnakeCaseKeysAndDatesAsSeconds) {
    EXPECT_EQ(vtr::APICoding::encoder().encode(vtr::CloudflareError{"x", "dc"}),
              R"({"cf_details":"x","type":"dc"})");
    // A missing optional is left out rather than written as null, and the slash is written
    // escaped.
    EXPECT_EQ(vtr::APICoding::encoder().encode(vtr::CloudflareError{"a/b", std::nullopt}),
              R"({"cf_details":"a\/b"})");
    EXPECT_EQ(vtr::APICoding::encoder().encode(Stamped{platform::Date::fromTimeIntervalSince1970(1.5)}),
              R"({"at":1.5})");
}

TEST(APICodingTest, SnakeAndCamelWireKeysBothFillTheField) {
    for (const auto* json : {R"({"cf_details":"x"})", R"({"cfDetails":"x"})"}) {
        EXPECT_EQ(vtr::APICoding::decoder().decode<vtr::CloudflareError>(json).cfDetails, "x") << json;
    }
}

TEST(APICodingTest, EveryDroppedElementIsOneErrorRecordOnTheAPILog) {
    // Earlier tests may have logged to this recorder, and the count of one below would include
    // their records.
    vtr::testhooks::programRecorder()->clear();
    using List = vtr::ResilientDecodableArray<vtr::CloudflareError>;
    // The middle element has no cf_details and cannot be built, so three elements give two values
    // and one log record.
    const auto list =
        vtr::APICoding::decoder().decode<List>(R"([{"cf_details":"a"},{"type":"t"},{"cf_details":"c"}])");
    EXPECT_EQ(list.wrappedValue.size(), 2u);
    const auto records = vtr::testhooks::programRecorder()->entriesOn("api");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Cannot decode object of type ResilientDecodableArray<CloudflareError>");
    EXPECT_EQ(records[0].level, vtr::LogLevel::error);
    EXPECT_TRUE(records[0].error.has_value());
}

struct FakeResponse {
    std::optional<std::string> header;
    std::optional<std::string> value(std::string_view name) const {
        EXPECT_EQ(name, "x-vtr-request-id");
        return header;
    }
};

TEST(APICodingTest, RequestIDComesFromTheHeaderUnchanged) {
    // An absent header gives no id, while an empty one gives an id with empty text.
    EXPECT_FALSE(vtr::convoraRequestID(FakeResponse{}));
    EXPECT_EQ(vtr::convoraRequestID(FakeResponse{" abc "})->rawValue, " abc ");
    EXPECT_EQ(vtr::convoraRequestID(FakeResponse{""})->rawValue, "");
}

} // namespace
