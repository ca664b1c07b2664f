/*
 * Checks the value types for geometry, rounding, appearance, colour and images. Each test builds
 * its values and compares results directly, with no application or window. Rules with many
 * variants run through tables of cases, whose failure messages name the input.
 */
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Appearance.h"
#include "Platform/UI/Graphics/Color.h"
#include "Platform/UI/Graphics/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

TEST(Rounding, EachRuleRoundsHalfwayAndNegativeValuesItsOwnWay) {
    using R = RoundingRule;
    // Halves and negative values tell the rules apart. To even, 2.5 goes down to 2 but 3.5 goes up
    // to 4. `up` and `down` follow the number line, so -1.9 goes up to -1 and -1.1 down to -2,
    // while the zero-based rules go by magnitude.
    struct Case {
        R rule;
        Float value;
        Float expected;
    } cases[] = {
        {R::toNearestOrAwayFromZero, 2.5, 3},
        {R::toNearestOrAwayFromZero, -2.5, -3},
        {R::toNearestOrEven, 2.5, 2},
        {R::toNearestOrEven, 3.5, 4},
        {R::toNearestOrEven, -2.5, -2},
        {R::up, 1.1, 2},
        {R::up, -1.9, -1},
        {R::down, 1.9, 1},
        {R::down, -1.1, -2},
        {R::towardZero, -1.9, -1},
        {R::towardZero, 1.9, 1},
        {R::awayFromZero, -1.1, -2},
        {R::awayFromZero, 1.1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rounded(c.value, c.rule), c.expected) << c.value << " rule " << static_cast<int>(c.rule);
    }
}

TEST(Rounding, ANonFiniteLengthRoundsToItself) {
    const Float infinity = std::numeric_limits<Float>::infinity();
    for (auto rule : {RoundingRule::up, RoundingRule::down, RoundingRule::awayFromZero}) {
        EXPECT_EQ(rounded(infinity, rule), infinity);
        EXPECT_EQ(rounded(-infinity, rule), -infinity);
        // NaN compares unequal even to itself, so `EXPECT_EQ` could not check this result.
        EXPECT_TRUE(std::isnan(rounded(std::nan(""), rule)));
    }
}

// A rect contains its minimum edges but not its maximum ones, so the point at x = 10 belongs to
// the right rect alone and adjoining rects do not both claim it.
TEST(Geometry, RectsShareAnEdgeWithoutBothContainingIt) {
    const auto left = Rect::make(0, 0, 10, 10);
    const auto right = Rect::make(10, 0, 10, 10);
    EXPECT_TRUE(left.contains({0, 0}));
    EXPECT_FALSE(left.contains({10, 5}));
    EXPECT_TRUE(right.contains({10, 5}));
    // The insets run top, left, bottom, right: the origin moves to (2, 1), the width becomes 100 -
    // 2 - 4 = 94 and the height 50 - 1 - 3 = 46.
    EXPECT_EQ(inset(Rect::make(0, 0, 100, 50), {1, 2, 3, 4}), Rect::make(2, 1, 94, 46));
}

TEST(Geometry, DirectionalInsetsFollowTheLayoutDirection) {
    const DirectionalEdgeInsets insets{1, 2, 3, 4};
    EXPECT_EQ(insets.resolved(LayoutDirection::leftToRight), (EdgeInsets{1, 2, 3, 4}));
    // Leading is 2 and trailing 4. From right to left, leading lands on the right, so those two
    // swap while top and bottom stay.
    EXPECT_EQ(insets.resolved(LayoutDirection::rightToLeft), (EdgeInsets{1, 4, 3, 2}));
    EXPECT_EQ(UnitPoint::bottomTrailing().in(Rect::make(10, 20, 100, 50)), (Point{110, 70}));
}

TEST(Appearance, BestMatchPrefersTheOwnNameThenTheFamilyBase) {
    // Dark comes first on purpose: a light appearance still matches `aqua`, so the match does not
    // simply take the head of the list.
    const std::vector<Appearance::Name> darkFirst{Appearance::darkAqua, Appearance::aqua};
    struct Case {
        Appearance::Name appearance;
        // A name in the list wins over its family's base, as `vibrantDark` does when listed.
        // Failing that, the base is tried, but a dark appearance does not fall back to a light
        // one. A name outside the families matches just itself.
        std::vector<Appearance::Name> list;
        std::optional<Appearance::Name> expected;
    } cases[] = {
        {Appearance::darkAqua, darkFirst, Appearance::darkAqua},
        {Appearance::aqua, darkFirst, Appearance::aqua},
        {Appearance::vibrantDark, darkFirst, Appearance::darkAqua},
        {Appearance::accessibilityHighContrastDarkAqua, darkFirst, Appearance::darkAqua},
        {Appearance::accessibilityHighContrastVibrantLight, darkFirst, Appearance::aqua},
        {Appearance::vibrantDark, {Appearance::aqua, Appearance::vibrantDark}, Appearance::vibrantDark},
        {Appearance::darkAqua, {Appearance::aqua}, std::nullopt},
        {"Custom", darkFirst, std::nullopt},
        {"Custom", {"Custom"}, "Custom"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Appearance(c.appearance).bestMatch(c.list), c.expected) << c.appearance;
    }
}

TEST(Color, ComponentsFollowTheSpace) {
    EXPECT_EQ(Color::sRGB(1, 0.5, 0).components(), (std::vector<Float>{1, 0.5, 0, 1}));
    EXPECT_EQ(Color::grey(0.25, 0.5).components(), (std::vector<Float>{0.25, 0.5}));
    // A named colour has no components of its own, and changing its alpha leaves it equal to the
    // original.
    EXPECT_EQ(Color::named("labelColor").components(), std::nullopt);
    EXPECT_EQ(Color::named("labelColor").withAlphaComponent(0.5), Color::named("labelColor"));
    EXPECT_EQ(Color::sRGB(1, 0, 0).withAlphaComponent(0.5).alpha(), 0.5);
}

TEST(Image, SizeInPointsIsPixelsOverScaleAndDataMustMatch) {
    const auto image = Image::blank(20, 10, 2);
    EXPECT_EQ(image.size(), (Size{10, 5}));
    // Storage follows pixels, not points: 20 * 10 * 4 bytes = 800, whatever the scale.
    EXPECT_EQ(image.pixels().size(), 800u);
    // Four pixels need 16 bytes, so 15 are refused. In the next case the data fits its one pixel,
    // which leaves the scale of 0 as the reason for the throw.
    EXPECT_THROW(Image(2, 2, std::vector<std::uint8_t>(15)), std::invalid_argument);
    EXPECT_THROW(Image(1, 1, std::vector<std::uint8_t>(4), 0), std::invalid_argument);
}

} // namespace
} // namespace platform::ui
