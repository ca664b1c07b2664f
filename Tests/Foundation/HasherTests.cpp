/*
 * Compares hashes in pairs, unequal for values that differ in structure and equal for values that
 * count as the same, and never against fixed numbers. Two small types show how a type from outside
 * takes part: Meters through a HashFeeding specialization, Labelled through its own hashValue().
 */
#include "Platform/Foundation/Hasher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Meters {
    double value = 0;
};

struct Labelled {
    std::string label;
    // Ignores the label, so two different labels hash alike only if this method is what the hasher
    // uses.
    std::size_t hashValue() const { return 7; }
};

} // namespace

// Teaches the hasher one type from outside, as the coding layer does for its families.
template <>
struct platform::HashFeeding<Meters> {
    // The factor makes the specialization visible: Meters{1.5} must hash as 1500.0, not as 1.5.
    static void hash(Hasher& hasher, const Meters& meters) { hasher.combine(meters.value * 1000); }
};

namespace {

TEST(Hasher, FeedsStructureSoDifferentShapesDoNotCollide) {
    using platform::hashValue;
    using platform::hashValues;
    struct Case {
        const char* name;
        std::size_t a, b;
    };
    // Without marked boundaries both split strings would feed the same bytes, "abc".
    const Case distinct[] = {
        {"split strings", hashValues(std::string("ab"), std::string("c")),
         hashValues(std::string("a"), std::string("bc"))},
        {"order", hashValues(1, 2), hashValues(2, 1)},
        {"empty optional and zero", hashValue(std::optional<int>()), hashValue(std::optional<int>(0))},
        {"nested vectors", hashValue(std::vector<std::vector<int>>{{}, {1}}),
         hashValue(std::vector<std::vector<int>>{{1}, {}})},
        {"bool and string", hashValue(true), hashValue(std::string("true"))},
    };
    for (const auto& c : distinct)
        EXPECT_NE(c.a, c.b) << c.name;
}

TEST(Hasher, EqualValuesHashAlike) {
    // The two zeros compare equal but differ in their sign bit, so hashing raw bits would separate
    // them.
    EXPECT_EQ(platform::hashValue(-0.0), platform::hashValue(0.0));
    EXPECT_EQ(platform::hashValue(std::string("tag")), platform::hashValue(std::string_view("tag")));
    EXPECT_EQ(platform::hashValues(1.5f, 2), platform::hashValues(1.5, 2));
}

TEST(Hasher, TaughtTypesComeBeforeTheirOwnHashAndUnknownOnesUseHashValue) {
    EXPECT_EQ(platform::hashValue(Meters{1.5}), platform::hashValue(1500.0));
    EXPECT_EQ(platform::hashValue(Labelled{"a"}), platform::hashValue(Labelled{"b"}));
    EXPECT_EQ(platform::hashValue(Labelled{"a"}), platform::hashValue(std::size_t{7}));
    EXPECT_EQ(platform::Hash{}(Meters{2}), platform::hashValue(Meters{2}));
}

} // namespace
