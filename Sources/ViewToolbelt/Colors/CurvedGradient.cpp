/*
 * Computes gradient colours by mixing two ends in Oklab space. For each position along the
 * gradient, the curve turns the position into a fraction, and the mix converts both ends to Oklab,
 * blends them weighted by alpha and converts back to sRGB. Colours without usable components skip
 * the blend.
 */
#include "ViewToolbelt/Colors/CurvedGradient.h"

#include "Platform/Foundation/OperatingSystemVersion.h"

#include <algorithm>
#include <cmath>

namespace vtr {

using platform::ui::Color;

namespace {

// Oklab coordinates: lightness, then the green–red and blue–yellow axes, both near 0 for greys.
struct Lab {
    double l, a, b;
};

// Undoes the sRGB transfer curve, since the matrices below need linear light: 0.5 becomes about
// 0.214. Small and negative inputs take the straight segment.
double linearFromSRGB(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// Negative inputs take the straight segment, so pow never gets a negative base, which would give
// NaN.
double sRGBFromLinear(double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// Goes from linear light to cone responses, takes cube roots, then forms the axes. White (1, 1, 1)
// gives three responses of about 1, hence lightness 1 and both axes 0.
Lab oklabFromSRGB(double red, double green, double blue) {
    const double r = linearFromSRGB(red), g = linearFromSRGB(green), b = linearFromSRGB(blue);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Runs the inverse steps, with cubes undoing the cube roots. A mix can fall outside the sRGB
// range, hence the clamp.
void sRGBFromOklab(const Lab& lab, double out[3]) {
    const double l = std::pow(lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
    const double m = std::pow(lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
    const double s = std::pow(lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
    const double linear[3] = {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                              -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                              -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
    for (int i = 0; i < 3; ++i)
        out[i] = std::clamp(sRGBFromLinear(linear[i]), 0.0, 1.0);
}

// Red, green, blue, alpha of a colour with components.
bool rgba(const Color& color, double out[4]) {
    const auto c = color.components();
    if (!c)
        return false;
    // Two components are read as grey and alpha: (0.5, 1) becomes 0.5, 0.5, 0.5, 1.
    if (c->size() == 2) {
        out[0] = out[1] = out[2] = (*c)[0];
        out[3] = (*c)[1];
        return true;
    }
    if (c->size() < 4)
        return false;
    std::copy_n(c->begin(), 4, out);
    return true;
}

} // namespace

Color perceptualMix(const Color& from, const Color& to, double fraction) {
    double a[4], b[4];
    if (!rgba(from, a) || !rgba(to, b))
        return from;
    const Lab labA = oklabFromSRGB(a[0], a[1], a[2]);
    const Lab labB = oklabFromSRGB(b[0], b[1], b[2]);
    const double alpha = a[3] + (b[3] - a[3]) * fraction;
    // Premultiplied: a transparent end lends its alpha, not its hue.
    const auto mix = [&](double x, double y) {
        // Halfway from 0.8 at alpha 1 to 0.2 at alpha 0, this is 0.4 and alpha is 0.5, so the
        // result is 0.8 again. When alpha is 0, the test below avoids dividing by zero.
        const double premultiplied = x * a[3] + (y * b[3] - x * a[3]) * fraction;
        return alpha > 0 ? premultiplied / alpha : 0.0;
    };
    const Lab lab{mix(labA.l, labB.l), mix(labA.a, labB.a), mix(labA.b, labB.b)};
    double rgb[3];
    sRGBFromOklab(lab, rgb);
    // A Bézier curve can return fractions outside [0, 1]: alpha 0.5 to 1 at 1.2 gives 1.1, clamped
    // to 1.
    return Color::sRGB(rgb[0], rgb[1], rgb[2], std::clamp(alpha, 0.0, 1.0));
}

std::vector<double> CurvedGradient::positions() const {
    const double step = 1 / static_cast<double>(steps);
    std::vector<double> result;
    // The first position is 0 itself (0 × ∞ for 0 steps would be NaN); a negative step never
    // moves towards 1, so it gives none.
    if (step < 0)
        return result;
    // With 4 steps this yields 0, 0.25, 0.5, 0.75 and 1. With 0 steps the step is infinite, so the
    // second position ends the loop.
    for (long i = 0;; ++i) {
        const double position = i == 0 ? 0.0 : static_cast<double>(i) * step;
        if (position > 1)
            break; // after an exact 1, the next product is past it
        result.push_back(position);
    }
    return result;
}

std::vector<Color> CurvedGradient::colors() const {
    if (!platform::ProcessInfo::isOperatingSystemAtLeast({15, 0, 0}))
        return {start, end};
    std::vector<Color> result;
    for (double position : positions())
        result.push_back(perceptualMix(start, end, curve.value(position)));
    return result;
}

} // namespace vtr
