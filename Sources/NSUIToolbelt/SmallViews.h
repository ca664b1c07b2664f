#pragma once

#include "Platform/Foundation/Hasher.h"
#include "Platform/UI/Graphics/Color.h"
#include "Platform/UI/Graphics/Image.h"
#include "Platform/UI/Views/View.h"

#include <cstddef>
#include <optional>

namespace vtr {

/// An application's icon. Icons are not told apart: any two are equal and hash alike, so a value
/// that carries one compares by its other fields only.
struct AppIcon {
    platform::ui::Image image;

    friend bool operator==(const AppIcon&, const AppIcon&) { return true; }
    std::size_t hashValue() const {
        platform::Hasher hasher;
        hasher.combineWord(0);
        return hasher.finalize();
    }
};

/// A view that fills itself with one colour, through its layer only.
class ColorView : public platform::ui::View {
public:
    explicit ColorView(platform::ui::Rect frame = {});

    /// Taken by the layer at its next update; none leaves the layer without a background.
    std::optional<platform::ui::Color> color;

    bool wantsUpdateLayer() const override { return true; }

protected:
    void updateLayer() override;
};

/// Values that describe a scrolling view's position against its edges (the scroll view's own
/// values; a class cannot take nested types from outside, so they live in a namespace of its name).
namespace platformAgnosticScrollView {

/// Distances in points from the top and bottom edges.
struct DistanceFromEdges {
    platform::ui::Float top = 0;
    platform::ui::Float bottom = 0;
    friend bool operator==(const DistanceFromEdges&, const DistanceFromEdges&) = default;
};

/// Whether the view can still scroll toward each edge.
struct CanScrollToEdges {
    bool top = false;
    bool bottom = false;
    friend bool operator==(const CanScrollToEdges&, const CanScrollToEdges&) = default;
};

} // namespace platformAgnosticScrollView

} // namespace vtr
