/*
 * Checks a colour gradient sampled along a timing curve: where its positions fall, which colours
 * it takes there, how two colours are mixed and what the curves themselves return. A helper builds
 * black-to-white gradients, so a test varies just the step count and the curve. Colours are
 * compared component by component with a tolerance, or exactly where both sides come from the same
 * calculation.
 */
#include "ViewToolbelt/Colors/CurvedGradient.h"

#include "Platform/Foundation/OperatingSystemVersion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using platform::ui::Color;
using vtr::CurvedGradient;
using vtr::UnitCurve;

// The expected list ends with alpha, so an opaque sRGB colour needs four entries. The size is
// asserted before the loop because the loop indexes both lists by the expected length. A failed
// assertion leaves this helper alone; the calling test goes on.
void expectNear(const Color& actual, std::vector<double> expected, double tolerance = 1e-6) {
    const auto components = actual.components();
    ASSERT_TRUE(components);
    ASSERT_EQ(components->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR((*components)[i], expected[i], tolerance) << "component " << i;
}

CurvedGradient gradient(int steps, UnitCurve curve = UnitCurve::linear()) {
    return {Color::sRGB(0, 0, 0), Color::sRGB(1, 1, 1), curve, steps};
}

// A count of n steps gives n + 1 positions, so 0 steps still give the start and -1 gives none.
TEST(CurvedGradientTest, PositionsAreRoundedProductsOfOneStep) {
    const double third = 1.0 / 3;
    EXPECT_EQ(gradient(3).positions(), (std::vector<double>{0, third, 2 * third, 1}));
    EXPECT_EQ(gradient(1).positions(), (std::vector<double>{0, 1}));
    EXPECT_EQ(gradient(0).positions(), (std::vector<double>{0}));
    EXPECT_TRUE(gradient(-1).positions().empty());

    // 49 × (1/49) rounds below 1, so the last of the 50 positions is the largest double below 1.
    const auto positions = gradient(49).positions();
    ASSERT_EQ(positions.size(), 50u);
    // Equality is exact on purpose: a position has to be i times the already rounded step.
    // Computing i / 49 instead could differ in the last bit and would make the final position 1.
    for (std::size_t i = 0; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], static_cast<double>(i) * (1.0 / 49)) << i;
    EXPECT_EQ(positions.back(), std::nextafter(1.0, 0.0));
}

TEST(CurvedGradientTest, ColoursAreThePerceptualMixesAtTheCurvesValues) {
    const auto linear = gradient(2).colors();
    ASSERT_EQ(linear.size(), 3u);
    expectNear(linear[0], {0, 0, 0, 1});
    // Halfway in OKLab lightness: linear light 0.125, sRGB 0.3885.
    expectNear(linear[1], {0.38857, 0.38857, 0.38857, 1}, 1e-4);
    expectNear(linear[2], {1, 1, 1, 1});

    const auto curve = UnitCurve::easeIn();
    const auto eased = gradient(4, curve).colors();
    ASSERT_EQ(eased.size(), 5u);
    // Of 4 steps, colour 1 sits at position 0.25, so it must equal the mix at the curve's value
    // there. The linear gradient's colour at the same index has to differ, which shows that the
    // curve is applied.
    const auto expected = vtr::perceptualMix(Color::sRGB(0, 0, 0), Color::sRGB(1, 1, 1), curve.value(0.25));
    EXPECT_EQ(eased[1], expected);
    EXPECT_NE(eased[1], gradient(4).colors()[1]);
    EXPECT_EQ(gradient(0).colors().size(), 1u);
    EXPECT_TRUE(gradient(-3).colors().empty());
}

TEST(CurvedGradientTest, BeforeRelease15OnlyTheEndsAreUsed) {
    platform::ProcessInfo::setOperatingSystemVersion(platform::OperatingSystemVersion{14, 6, 0});
    const auto colors = gradient(10, UnitCurve::easeOut()).colors();
    // The version is set through a static call and would outlast this test, so it is reset before
    // the result is checked. Ten steps would otherwise give 11 colours, not two.
    platform::ProcessInfo::setOperatingSystemVersion(std::nullopt);
    EXPECT_EQ(colors, (std::vector<Color>{Color::sRGB(0, 0, 0), Color::sRGB(1, 1, 1)}));
}

TEST(PerceptualMixTest, InterpolatesInOKLabWithPremultipliedAlpha) {
    const Color red = Color::sRGB(1, 0, 0);
    const Color blue = Color::sRGB(0, 0, 1);
    expectNear(vtr::perceptualMix(red, blue, 0), {1, 0, 0, 1});
    expectNear(vtr::perceptualMix(red, blue, 1), {0, 0, 1, 1});
    // A transparent end lends only its alpha: red fades without turning grey.
    expectNear(vtr::perceptualMix(red, Color::sRGB(0, 1, 0, 0), 0.5), {1, 0, 0, 0.5});
    expectNear(vtr::perceptualMix(Color::grey(0), Color::grey(1), 1), {1, 1, 1, 1});
    // With a named colour as the first end, the mix returns that end unchanged, even halfway.
    EXPECT_EQ(vtr::perceptualMix(Color::named("labelColor"), red, 0.5), Color::named("labelColor"));
}

TEST(UnitCurveTest, ValuesOfTheNamedCurves) {
    // The circular values follow from a 3-4-5 triangle: easing in at 0.6 gives 1 - sqrt(1 - 0.36)
    // = 0.2. The in-out form halves this at 0.3, giving 0.1, and mirrors it at 0.7, giving 0.9.
    // Bezier control points on the diagonal give back the progress itself.
    const struct {
        const char* name;
        UnitCurve curve;
        double progress, value;
    } cases[] = {
        {"linear", UnitCurve::linear(), 0.3, 0.3},
        {"easeInOut", UnitCurve::easeInOut(), 0.5, 0.5},
        {"easeIn", UnitCurve::easeIn(), 0.5, 0.3153},
        {"easeOut", UnitCurve::easeOut(), 0.5, 0.6847},
        {"circularEaseIn", UnitCurve::circularEaseIn(), 0.6, 0.2},
        {"circularEaseOut", UnitCurve::circularEaseOut(), 0.4, 0.8},
        {"circularEaseInOut", UnitCurve::circularEaseInOut(), 0.3, 0.1},
        {"circularEaseInOut", UnitCurve::circularEaseInOut(), 0.7, 0.9},
        {"bezier", UnitCurve::bezier({1.0 / 3, 1.0 / 3}, {2.0 / 3, 2.0 / 3}), 0.3, 0.3},
        {"below 0", UnitCurve::easeIn(), -2, 0},
        {"above 1", UnitCurve::easeIn(), 3, 1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.curve.value(c.progress), c.value, 1e-3) << c.name << " at " << c.progress;
    // Control points with y outside 0 to 1 may bend the curve beyond the range, but its ends stay
    // fixed.
    for (double x : {0.0, 1.0})
        EXPECT_NEAR(UnitCurve::bezier({0.9, -0.5}, {0.1, 1.5}).value(x), x, 1e-9);
}

} // namespace
