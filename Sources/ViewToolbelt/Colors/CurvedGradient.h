#pragma once

#include "ViewToolbelt/Colors/UnitCurve.h"

#include "Platform/UI/Graphics/Color.h"

#include <vector>

namespace vtr {

/// The colour `fraction` of the way from `from` (0) to `to` (1), interpolated in the OKLab
/// perceptual space with premultiplied alpha, as sRGB. A colour known only by name cannot be
/// mixed: the result is then `from`.
platform::ui::Color perceptualMix(const platform::ui::Color& from, const platform::ui::Color& to,
                                  double fraction);

/// A gradient from `start` to `end` whose colours follow `curve`: one colour per position
/// 0, s, 2s, ... (s = 1 / steps, each position one rounded product i × s) while below 1, and 1
/// itself when a product hits it exactly, each the perceptual mix at the curve's value there; the
/// colours are spaced evenly in the drawn gradient. 0 steps give the start colour alone, a
/// negative count no colour. Before platform release 15 the gradient is the two end colours.
struct CurvedGradient {
    platform::ui::Color start;
    platform::ui::Color end;
    UnitCurve curve;
    int steps = 0;

    /// The positions along the gradient at which colours are computed.
    std::vector<double> positions() const;
    /// The gradient's colours in order.
    std::vector<platform::ui::Color> colors() const;
};

} // namespace vtr
