/*
 * Pins the arithmetic of Duration through its public results: how it splits into seconds and
 * attoseconds, how it acts past 64-bit seconds, and how it converts to and from chrono.
 */
#include "Platform/Foundation/Duration.h"

#include <gtest/gtest.h>

using platform::Duration;

TEST(Duration, ComponentsTruncateTowardZero) {
    EXPECT_EQ(Duration::milliseconds(1500).components(), (Duration::Components{1, 500'000'000'000'000'000}));
    // Flooring would give -2 seconds and a positive half; here both parts keep the sign.
    EXPECT_EQ(Duration::milliseconds(-1500).components(),
              (Duration::Components{-1, -500'000'000'000'000'000}));
    // One attosecond below 3 seconds borrows a whole second: 2 and 10^18 - 1.
    EXPECT_EQ(Duration(3, -1).components(), (Duration::Components{2, 999'999'999'999'999'999}));
}

TEST(Duration, ReachesBeyondSixtyFourBitSeconds) {
    Duration big = Duration::seconds(INT64_MAX) + Duration::seconds(10);
    EXPECT_GT(big, Duration::seconds(INT64_MAX));
    EXPECT_EQ(big.components().seconds, INT64_MAX); // saturates
    EXPECT_EQ(big.toChrono().count(), INT64_MAX);
}

TEST(Duration, ConvertsWithChrono) {
    EXPECT_EQ(Duration(std::chrono::milliseconds(250)), Duration::milliseconds(250));
    EXPECT_EQ(Duration::microseconds(-3).toChrono(), std::chrono::nanoseconds(-3000));
    EXPECT_EQ(Duration::seconds(1.5), Duration::milliseconds(1500));
    EXPECT_EQ(Duration::milliseconds(1500).description(), "1.5 seconds");
}
