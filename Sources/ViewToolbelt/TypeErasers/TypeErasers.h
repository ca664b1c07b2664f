#pragma once

#include "CoreToolbelt/ViewTemplate.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Geometry/Path.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace vtr {

using platform::ui::Float;
using platform::ui::Path;
using platform::ui::Rect;

/// An insettable shape held as two functions: drawing in a rectangle, and insetting (which always
/// calls `_inset`, for 0 too, and returns its result unchanged).
struct AnyInsettableShape {
    std::function<Path(Rect)> _path;
    std::function<AnyInsettableShape(Float)> _inset;

    Path path(Rect rect) const { return _path(rect); }
    AnyInsettableShape inset(Float amount) const { return _inset(amount); }

    /// Erases any shape with `path(Rect)` and `inset(Float)`.
    template <typename S>
    static AnyInsettableShape erasing(S shape) {
        return {[shape](Rect r) { return shape.path(r); },
                [shape](Float amount) { return erasing(shape.inset(amount)); }};
    }
};

/// A view modifier held as a function from its content to the modified view, called once per
/// evaluation.
struct AnyViewModifier {
    std::function<platform::ui::declarative::AnyView(platform::ui::declarative::AnyView)> _body;

    platform::ui::declarative::AnyView body(platform::ui::declarative::AnyView content) const {
        return _body(std::move(content));
    }
};

/// A stored builder of view models whose views are erased.
template <ViewTemplate Template>
struct AnyViewBuilder {
    BaseViewBuilder<Template, platform::ui::declarative::AnyView> base;
};

/// The edges a border covers.
struct EdgeSet {
    static constexpr std::uint8_t top = 1, leading = 2, bottom = 4, trailing = 8, all = 15;
    std::uint8_t bits = 0;
    bool contains(std::uint8_t edge) const { return (bits & edge) != 0; }
};

/// Bars of `borderWidth` along the chosen edges of the standardized rectangle it is given, added in
/// the order top, bottom, leading (always the minimum-x side), trailing.
struct EdgeBorderShape {
    Float borderWidth = 0;
    EdgeSet edges;

    Path path(Rect rect) const {
        const Rect r = platform::ui::standardized(rect);
        const Float w = borderWidth;
        Path path;
        if (edges.contains(EdgeSet::top)) {
            path.addRect(Rect::make(r.minX(), r.minY(), r.width(), w));
        }
        if (edges.contains(EdgeSet::bottom)) {
            path.addRect(Rect::make(r.minX(), r.maxY() - w, r.width(), w));
        }
        if (edges.contains(EdgeSet::leading)) {
            path.addRect(Rect::make(r.minX(), r.minY(), w, r.height()));
        }
        if (edges.contains(EdgeSet::trailing)) {
            path.addRect(Rect::make(r.maxX() - w, r.minY(), w, r.height()));
        }
        return path;
    }
};

} // namespace vtr
