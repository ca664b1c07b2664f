#pragma once

#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Image.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::ui {

/// Draws SVG markup into a bitmap, the way a declarative image renderer draws an SVG view framed
/// to a size.
///
/// The markup is parsed from memory with no base location, so nothing outside it is ever loaded:
/// references to files or servers (images, `use`, includes, style sheets) draw nothing. Only
/// `data:` URLs inside the markup are read.
///
/// The document keeps its own size: absolute root lengths at 96 pixels an inch (em and ex against
/// a 12-pixel font); a percentage root length is a share of the requested dimension, or of
/// `defaultSideLength` when no size is requested (so a root without width and height, which
/// counts as 100% x 100%, takes the requested size or 48 x 48). The output is the requested
/// size, or the document's size where none is requested; the document is drawn centred in it at
/// its own size, not scaled to fit. Pixels are the output size times `scale`, rounded up, and the
/// image carries that scale.
///
/// None for markup that does not parse, markup longer than `maximumMarkupBytes`, an output wider
/// or taller than `maximumPixelSide` pixels, an empty output, or a scale or size that is not a
/// positive finite number.
class SVGRenderer {
public:
    static constexpr Float defaultSideLength = 48;
    static constexpr std::size_t maximumMarkupBytes = 1024 * 1024;
    static constexpr std::size_t maximumPixelSide = 4096;

    static std::optional<Image> render(std::string_view markup, Float scale, std::optional<Size> size);
};

} // namespace platform::ui
