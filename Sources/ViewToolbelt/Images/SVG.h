#pragma once

#include "Platform/Foundation/Hasher.h"
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Image.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// SVG markup, with an image to show when the markup cannot be drawn. Equality and hashing use
/// the markup only: two SVGs that differ only in their fallback are equal.
struct SVG {
    std::optional<std::string> content;
    std::optional<platform::ui::Image> fallbackImage;

    friend bool operator==(const SVG& a, const SVG& b) { return a.content == b.content; }
    std::size_t hashValue() const { return platform::hashValue(content); }
};

/// A picture that arrives either as SVG markup or as a ready image.
using SVGOrImage = std::variant<SVG, platform::ui::Image>;

/// How an image is drawn: as its own colours, or as a mask that the view tints.
enum class TemplateRenderingMode { template_, original };

/// Turns an SVG into a bitmap for a display scale, a rendering mode and an optional size in
/// points; none when it cannot. Called on the main thread.
struct SVGLoader {
    std::function<std::optional<platform::ui::Image>(const SVG& svg, platform::ui::Float displayScale,
                                                     TemplateRenderingMode renderingMode,
                                                     std::optional<platform::ui::Size> size)>
        load;

    /// The loader over the process's `StandardSVGLoader`.
    static SVGLoader standard();
};

/// The environment's `svgLoader`: by default the standard loader. A loader holds a function, so
/// a reader is evaluated again whenever an ancestor sets one.
struct SVGLoaderKey {
    using Value = SVGLoader;
    static Value defaultValue() { return SVGLoader::standard(); }
};

} // namespace vtr
