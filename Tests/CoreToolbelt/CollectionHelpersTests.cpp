/*
 * Checks the helpers that merge maps, strip absent optionals, index without throwing and join
 * collections. Most of them return a new value, so several tests look at the input again
 * afterwards to prove it was left alone. The merge cases run through both the copying and the
 * in-place form, which must agree.
 */
#include "CoreToolbelt/CollectionHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

using platform::Any;
using vtr::DictionaryMergeBehavior;

TEST(DictionaryMerge, ClashRuleDecidesWhichValueStays) {
    using Map = std::map<std::string, int>;
    struct Case {
        Map receiver, other;
        DictionaryMergeBehavior behavior;
        Map expected;
    };
    // Only "b" clashes: existing keeps the receiver's 2 and new_ takes the other map's 3, while
    // "a" and "c" pass through either way.
    const Map ab{{"a", 1}, {"b", 2}}, bc{{"b", 3}, {"c", 4}};
    const std::vector<Case> cases = {
        {ab, bc, DictionaryMergeBehavior::existing, {{"a", 1}, {"b", 2}, {"c", 4}}},
        {ab, bc, DictionaryMergeBehavior::new_, {{"a", 1}, {"b", 3}, {"c", 4}}},
        {ab, {}, DictionaryMergeBehavior::existing, ab},
        {ab, {}, DictionaryMergeBehavior::new_, ab},
        {{}, ab, DictionaryMergeBehavior::existing, ab},
        {{}, ab, DictionaryMergeBehavior::new_, ab},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vtr::merging(c.receiver, c.other, c.behavior), c.expected);
        // The in-place form works on its own copy, as the case is const and its receiver is also
        // the input of the copying form.
        Map inPlace = c.receiver;
        vtr::merge(inPlace, c.other, c.behavior);
        EXPECT_EQ(inPlace, c.expected);
    }
}

TEST(DictionaryMerge, MergingLeavesTheReceiverUnchanged) {
    std::unordered_map<std::string, Any> receiver{{"a", 1}};
    // The clash on "a" makes a write to the receiver visible: it would then hold 2 instead of 1.
    auto merged = vtr::merging(receiver, {{"a", 2}, {"b", "x"}}, DictionaryMergeBehavior::new_);
    EXPECT_EQ(receiver.size(), 1u);
    EXPECT_EQ(receiver.at("a"), Any(1));
    EXPECT_EQ(merged.at("a"), Any(2));
    EXPECT_EQ(merged.at("b"), Any("x"));
}

TEST(RemovingOptionalValues, MapOfAnyDropsAbsentAndUnwrapsPresentOptionals) {
    // An optional stored in an Any hides its emptiness behind the erased type. "absent" is empty
    // outright, whereas the outer optional of "nested" is present and holds an empty inner one.
    const std::map<std::string, Any> attributes{
        {"absent", std::optional<int>()},
        {"three", std::optional<int>(3)},
        {"text", std::string("x")},
        {"nested", std::optional<std::optional<int>>(std::optional<int>())},
    };
    auto cleaned = vtr::removingOptionalValues(attributes);
    EXPECT_EQ(attributes.size(), 4u); // receiver unchanged
    // One pass drops "absent" alone. "nested" loses its outer level and stays as an empty
    // optional<int>, which a second pass then removes.
    ASSERT_EQ(cleaned.size(), 3u);
    EXPECT_TRUE(cleaned.at("three").is<int>()); // bare value, no longer optional
    EXPECT_EQ(cleaned.at("three"), Any(3));
    EXPECT_EQ(cleaned.at("text"), Any("x"));
    // Nested optionals lose one level per pass.
    EXPECT_TRUE(cleaned.at("nested").isAbsent());
    EXPECT_TRUE(vtr::removingOptionalValues(cleaned).count("nested") == 0);
}

TEST(RemovingOptionalValues, MapsOfOptionalsDropEmptyEntries) {
    // The empty string under "c" is a present value and must survive; only nullopt counts as
    // absent.
    std::map<std::string, std::optional<std::string>> names{{"a", "x"}, {"b", std::nullopt}, {"c", ""}};
    auto cleaned = vtr::removingOptionalValues(names);
    EXPECT_EQ(cleaned, (std::map<std::string, std::optional<std::string>>{{"a", "x"}, {"c", ""}}));

    // "wrappedAbsent" is a present optional whose Any is itself absent. Both layers are checked in
    // the same pass here, so just "value" remains.
    std::map<std::string, std::optional<Any>> tags{
        {"empty", std::nullopt}, {"wrappedAbsent", Any(std::optional<int>())}, {"value", Any(1)}};
    auto cleanedTags = vtr::removingOptionalValues(tags);
    ASSERT_EQ(cleanedTags.size(), 1u);
    EXPECT_EQ(*cleanedTags.at("value"), Any(1));

    // Values that cannot be absent pass through unchanged.
    std::map<std::string, int> plain{{"a", 1}};
    EXPECT_EQ(vtr::removingOptionalValues(plain), plain);
}

TEST(CollectionAccess, SafeIndexAppendingAndConcatenation) {
    const std::vector<int> three{10, 20, 30};
    for (std::ptrdiff_t i : {0, 1, 2})
        EXPECT_EQ(vtr::safeAt(three, i), three[i]);
    // The index is signed, so -1 reaches the lower bound check as -1; 3 is the first index past
    // the end.
    for (std::ptrdiff_t i : {-1, 3})
        EXPECT_EQ(vtr::safeAt(three, i), std::nullopt);

    EXPECT_EQ(vtr::appending(three, std::vector<int>{}), three);
    EXPECT_EQ(vtr::appending(three, std::vector<int>{40}), (std::vector<int>{10, 20, 30, 40}));

    vtr::ConcatenatedCollection joined{std::vector<int>{1, 2}, std::vector<int>{3}};
    EXPECT_EQ(joined.size(), 3u);
    // Index 2 lies past the first part's two elements and lands on element 0 of the second.
    EXPECT_EQ(joined[2], 3);
    EXPECT_EQ(std::vector<int>(joined.begin(), joined.end()), (std::vector<int>{1, 2, 3}));
    static_assert(vtr::IntIndexCollection<decltype(joined)>);
    // With both parts empty the iterators must meet at once, without stepping into either part.
    vtr::ConcatenatedCollection empty{std::vector<int>{}, std::vector<int>{}};
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.begin(), empty.end());
}
