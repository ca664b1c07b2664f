/*
 * Pins the edge behavior of several small value types: milliseconds made from durations, text and
 * arithmetic, redacted wrappers, link-opening options, a seeded random generator and hashable
 * geometry. The tests are independent and share no state. Most compare a result with a fixed
 * expected value, chosen where rounding, overflow, sign or letter case could go wrong.
 */
#include "CoreToolbelt/HashableGeometry.h"
#include "CoreToolbelt/Milliseconds.h"
#include "CoreToolbelt/OpenURLWithOptionsActionOptions.h"
#include "CoreToolbelt/Redacted.h"
#include "CoreToolbelt/SeededRandomNumberGenerator.h"

#include "Platform/Foundation/Description.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using platform::Duration;
using vtr::Milliseconds;

// The fraction is cut off toward zero, so -1500 us gives -1 where rounding down would give -2.
// Results outside the 64-bit range stop at its ends instead of wrapping.
TEST(Milliseconds, FromDurationTruncatesTowardZeroAndClamps) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        Duration duration;
        std::int64_t expected;
    };
    // The late rows pin arithmetic done in double. 9223372036854775 is odd and above 2^53, so as a
    // double it becomes ...776; times 1000 that rounds to 2^63, and the negative row lands on the
    // minimum although the exact product would fit. 4000000000000000 lies below 2^53 and its
    // product is exact.
    const std::vector<Case> cases = {
        {"1.5 s", Duration::milliseconds(1500), 1500},
        {"1999 us", Duration::microseconds(1999), 1},
        {"-0.0015 s", Duration::microseconds(-1500), -1},
        {"zero", Duration::zero(), 0},
        {"1 ns", Duration::nanoseconds(1), 0},
        {"-1 ns", Duration::nanoseconds(-1), 0},
        {"max seconds", Duration::seconds(highest), highest},
        {"beyond max seconds", Duration::seconds(highest) + Duration::seconds(1000), highest},
        {"min seconds", Duration::seconds(lowest), lowest},
        {"below min seconds", Duration::seconds(lowest) - Duration::nanoseconds(1), lowest},
        {"product rounds to 2^63", Duration::seconds(std::int64_t{9'223'372'036'854'776}), highest},
        {"product rounds to -2^63", Duration::seconds(std::int64_t{-9'223'372'036'854'775}), lowest},
        {"large, exact in double", Duration::seconds(std::int64_t{4'000'000'000'000'000}),
         4'000'000'000'000'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vtr::milliseconds(c.duration), Milliseconds(c.expected)) << c.name;
}

// The whole text must be an optional sign and digits. A number one past the range gives nullopt;
// it is not clamped as a duration is.
TEST(Milliseconds, ParsesSignedDecimalTextOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"-42", -42},
        {"+42", 42},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"42ms", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = Milliseconds::parse(c.text);
        // Unwraps to a plain optional integer so that a failed parse can be compared with nullopt.
        EXPECT_EQ(parsed ? std::optional(parsed->value) : std::nullopt, c.expected) << '"' << c.text << '"';
    }
}

TEST(Milliseconds, BehavesAsAnInteger) {
    Milliseconds m = 1500;
    EXPECT_EQ(m.description(), "1500");
    EXPECT_EQ(m.debugDescription(), "1500ms");
    EXPECT_EQ(platform::describe(m), "1500");
    EXPECT_EQ(m + 500, Milliseconds(2000));
    // Division drops the remainder: 7 * 214 is 1498, with 2 left over.
    EXPECT_EQ(m / 7, Milliseconds(214));
    EXPECT_EQ(Milliseconds(-7) % 3, Milliseconds(-1));
    // Shifting a built-in 64-bit integer by 64 or more, or by a negative count, is undefined in
    // C++. These operators define it: too far left gives 0, too far right leaves only the sign (-1
    // for -8), and a count of -2 shifts the other way, so 8 becomes 2.
    EXPECT_EQ(Milliseconds(1) << 64, Milliseconds(0));
    EXPECT_EQ(Milliseconds(-8) >> 100, Milliseconds(-1));
    EXPECT_EQ(Milliseconds(8) << -2, Milliseconds(2));
    EXPECT_LT(Milliseconds(-1), Milliseconds(0));
    EXPECT_EQ(Milliseconds(12).trailingZeroBitCount(), 2);
}

// The text must give away neither the content nor its length, also when the value is printed
// inside a vector. Equality still looks at the wrapped value.
TEST(Redacted, DescriptionsNameOnlyTheType) {
    vtr::Redacted<std::string> secret{"alice@example.com"};
    vtr::Redacted<std::string> other{"x"};
    EXPECT_EQ(secret.description(), "<redacted value of type `String`>");
    EXPECT_EQ(secret.description(), other.description());
    EXPECT_EQ(secret.debugDescription(), "Redacted<String>");
    EXPECT_EQ(platform::debugDescribe(std::vector{secret}), "[Redacted<String>]");
    EXPECT_EQ(vtr::Redacted<std::int64_t>{5}.description(), "<redacted value of type `Int`>");
    EXPECT_NE(secret, other);
    EXPECT_EQ(secret, vtr::Redacted<std::string>{"alice@example.com"});
}

// Raw values match by exact letter case, and an unknown one gives nullopt.
TEST(OpenURLWithOptionsActionOptions, SourceRawValues) {
    using Options = vtr::OpenURLWithOptionsActionOptions;
    EXPECT_EQ(Options::sourceFromRawValue("ads"), Options::Source::ads);
    EXPECT_EQ(Options::sourceFromRawValue("Ads"), std::nullopt);
    EXPECT_EQ(Options::rawValue(Options::Source::ads), "ads");
}

// Starting from seed 0, the outputs must match the published SplitMix64 sequence.
TEST(SeededRandomNumberGenerator, MatchesReferenceSplitMix64) {
    vtr::SeededRandomNumberGenerator generator{0};
    EXPECT_EQ(generator.next(), 0xE220A8397B1DCDAFULL);
    // Each step adds this constant to the state, so from seed 0 the state after one call is the
    // constant itself.
    EXPECT_EQ(generator.state, 0x9E3779B97F4A7C15ULL);
    for (std::uint64_t expected :
         {0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL, 0x1B39896A51A8749BULL})
        EXPECT_EQ(generator.next(), expected);
}

// Follows floating-point comparison: 0.0 equals -0.0, so their hashes must agree although their
// bits differ, and a size holding NaN is not equal even to itself.
TEST(HashableGeometry, FloatingPointEquality) {
    vtr::HashablePoint zero{0, 0}, negativeZero{-0.0, 0};
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(zero.hashValue(), negativeZero.hashValue());
    vtr::HashableSize nan{std::nan(""), 1};
    EXPECT_NE(nan, nan);
    vtr::HashableRect a{{1, 2}, {3, 4}}, b{{1, 2}, {3, 5}};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (vtr::HashableRect{{1, 2}, {3, 4}}));
}
