/*
 * Checks equality, hashing and copying for small generic values, most of them through type
 * erasure. The recurring rule is that equal values have equal hashes, while a different case,
 * index, type or line makes values differ. A table drives the erased comparison, where the type of
 * the first value picks the rule. The remaining tests cover modifying a copy and capturing a call
 * site.
 */
#include "CoreToolbelt/AnyHashableAndSendable.h"
#include "CoreToolbelt/DynamicEquality.h"
#include "CoreToolbelt/Either.h"
#include "CoreToolbelt/EmptyValue.h"
#include "CoreToolbelt/Indexed.h"
#include "CoreToolbelt/SourceLocation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

using platform::Any;

TEST(Either, EqualityAndHashFollowCaseThenPayload) {
    using E = vtr::Either<int, int>;
    EXPECT_EQ(E::left(1), E::left(1));
    EXPECT_NE(E::left(1), E::right(1)); // same payload, different case
    // The case takes part in the hash as well, so left(1) and right(1) hash apart although both
    // hold 1.
    EXPECT_NE(E::left(1).hashValue(), E::right(1).hashValue());
    auto text = vtr::Either<int, std::string>::right("x");
    EXPECT_TRUE(text.isRight());
    EXPECT_EQ(*text.rightValue(), "x");
    // Asking for the other side gives a null pointer, so callers have to test the result before
    // using it.
    EXPECT_EQ(text.leftValue(), nullptr);
    EXPECT_EQ(text.match([](int) { return 0; }, [](const std::string& s) { return int(s.size()); }), 1);
}

namespace {
// Has no operator==, which is the reason erased comparison answers false for it.
struct NotEquatable {
    int x = 0;
};
} // namespace

TEST(DynamicEquality, DecidedByTheFirstValuesType) {
    struct Case {
        const char* name;
        Any first, second;
        bool equal;
    };
    // Order matters. An int first accepts an optional holding an equal int, but Int and Int32 stay
    // unequal with the same number, as no numeric conversion takes place. A literal and a
    // std::string count as the same text type.
    const std::vector<Case> cases = {
        {"1 and 1", 1, 1, true},
        {"1 and 2", 1, 2, false},
        {"1 and \"1\"", 1, "1", false},
        {"1 and Optional(1)", 1, std::optional<int>(1), true},
        {"1 and nil", 1, std::optional<int>(), false},
        {"Int and Int32", std::int64_t{1}, std::int32_t{1}, false},
        {"strings", "a", std::string("a"), true},
        {"arrays", std::vector<int>{1, 2}, std::vector<int>{1, 2}, true},
        {"not equatable", NotEquatable{}, NotEquatable{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vtr::equalsAny(c.first, c.second), c.equal) << c.name;

    Any same = NotEquatable{};
    EXPECT_FALSE(vtr::equalsAny(same, same)); // not even the same instance
    EXPECT_TRUE(vtr::valuesAreEqual(1, std::optional<int>(1)));
    EXPECT_FALSE(vtr::valuesAreEqual(std::string("1"), 1));
}

TEST(With, ModifiesACopyAndRethrowsUnchanged) {
    std::vector<int> original{1};
    auto changed = vtr::with(original, [](std::vector<int>& v) { v.push_back(2); });
    EXPECT_EQ(changed, (std::vector<int>{1, 2}));
    EXPECT_EQ(original, (std::vector<int>{1}));

    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    try {
        // Clearing before the throw would leave the original empty if the closure worked on it
        // directly, so the last check proves that it received a copy.
        vtr::with(original, [](std::vector<int>& v) {
            v.clear();
            throw Failure("stop");
        });
        FAIL();
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "stop");
    }
    EXPECT_EQ(original, (std::vector<int>{1}));
}

TEST(SmallGenericValues, EqualityRules) {
    EXPECT_EQ(vtr::EmptyValue(), vtr::EmptyValue());
    // std::function has no comparison with another std::function. The wrapper counts as equal
    // whatever it holds, here a callable and an empty function.
    vtr::IgnoredEquatable<std::function<void()>> a{[] {}}, b{nullptr};
    EXPECT_TRUE(a == b);

    vtr::Indexed<std::string> first{0, "a"}, again{0, "a"}, moved{1, "a"};
    EXPECT_EQ(first, again);
    EXPECT_NE(first, moved);
    EXPECT_EQ(first.hashValue(), again.hashValue());

    // The two Any(1) collapse into one entry, while the text "1" stays apart from the number 1,
    // which leaves two.
    std::unordered_set<vtr::AnyHashableAndSendable> set{{Any(1)}, {Any(1)}, {Any("1")}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(SourceLocation, CapturesTheCallSite) {
    auto here = vtr::SourceLocation::current();
    // Must stay directly below the capture, since it finds that line by subtracting one from its
    // own.
    auto line = __LINE__ - 1;
    EXPECT_EQ(here.line, static_cast<std::uint64_t>(line));
    EXPECT_NE(here.file.find("EitherTests.cpp"), std::string::npos);
    // GoogleTest places the code of a TEST in a member function called TestBody.
    EXPECT_NE(here.function.find("TestBody"), std::string::npos);
    auto other = here;
    EXPECT_EQ(other, here);
    EXPECT_EQ(other.hashValue(), here.hashValue());
    other.line++;
    EXPECT_NE(other, here);
}
