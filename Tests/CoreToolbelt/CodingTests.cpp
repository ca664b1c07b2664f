/*
 * Checks the JSON form of small wrapper values in both directions. Either, Milliseconds and
 * Redacted add nothing to the text of what they hold, so the expected output is that of the bare
 * value. EmptyValue writes an empty object and ignores what it reads.
 */
#include "CoreToolbelt/Either.h"
#include "CoreToolbelt/EmptyValue.h"
#include "CoreToolbelt/Milliseconds.h"
#include "CoreToolbelt/Redacted.h"

#include "Platform/Coding/Coding.h"
#include "Platform/Coding/JSON.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;

TEST(CoreValueCoding, EitherTriesLeftThenRight) {
    using E = vtr::Either<std::int64_t, std::string>;
    EXPECT_EQ(JSONDecoder().decode<E>("5"), E::left(5));
    EXPECT_EQ(JSONDecoder().decode<E>("\"x\""), E::right("x"));
    try {
        // A boolean is neither an integer nor a string, so both attempts fail and the error has to
        // carry the two causes.
        JSONDecoder().decode<E>("true");
        FAIL() << "expected EitherCodableError";
    } catch (const vtr::EitherCodableError& error) {
        EXPECT_THROW(std::rethrow_exception(error.leftError), platform::coding::DecodingError);
        EXPECT_THROW(std::rethrow_exception(error.rightError), platform::coding::DecodingError);
    }
    using Same = vtr::Either<std::int64_t, double>;
    EXPECT_TRUE(JSONDecoder().decode<Same>("5").isLeft()); // both could: left wins
    // No case tag is written, so the case is found again on reading only by trying left, then
    // right.
    EXPECT_EQ(JSONEncoder().encode(E::right("x")), JSONEncoder().encode(std::string("x")));
    EXPECT_EQ(JSONEncoder().encode(E::left(7)), "7");
}

TEST(CoreValueCoding, EmptyValueAcceptsAnything) {
    EXPECT_EQ(JSONEncoder().encode(vtr::EmptyValue()), "{}");
    for (const char* json : {"[1,2]", "3", "null", "{\"a\":1}"})
        EXPECT_NO_THROW(JSONDecoder().decode<vtr::EmptyValue>(json)) << json;
}

TEST(CoreValueCoding, MillisecondsAndRedactedAreTransparent) {
    EXPECT_EQ(JSONEncoder().encode(vtr::Milliseconds(250)), "250");
    EXPECT_EQ(JSONDecoder().decode<vtr::Milliseconds>("250"), vtr::Milliseconds(250));
    // The slash and quotes need care in JSON text, so equal output shows the wrapped string goes
    // through the same escaping.
    EXPECT_EQ(JSONEncoder().encode(vtr::Redacted<std::string>{"a/b \"c\""}),
              JSONEncoder().encode(std::string("a/b \"c\"")));
    EXPECT_EQ(JSONDecoder().decode<vtr::Redacted<std::string>>("\"x\""), vtr::Redacted<std::string>{"x"});
}
