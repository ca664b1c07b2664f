#pragma once

#include "ViewToolbelt/Presentation/DragValue.h"

#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vtr {

namespace declarative = platform::ui::declarative;
using platform::ui::Float;
using platform::ui::Point;
using platform::ui::Size;

/// The drag a draggable overlay hands to its handles: what each change and the end do, and the
/// gesture's minimum distance (points) in the global space.
struct DraggableOverlayDrag {
    static constexpr Float minimumDistance = 10;
    std::function<void(const DragValue&)> onChanged;
    std::function<void(const DragValue&)> onEnded;
};

/// The geometry and handle protocol of a draggable overlay, without the platform: clamping,
/// snapping, the minimized edge and its progress, the handle count. Effects go through `location`.
class DraggableOverlayCore {
public:
    /// The side an overlay is minimized on.
    enum class Edge { leading, trailing };
    /// The tab that stands for a minimized overlay.
    struct MinimizedTab {
        Edge edge = Edge::leading;
        Float width = 20;
        Float height = 0;
        double blurRadius = 0;
        double opacity = 0;
        /// Rightward for `leading`, leftward for `trailing`: the tab's centre on the overlay's inner edge.
        Float offsetX = 0;
        Float cornerRadius = 10;
        friend bool operator==(const MinimizedTab&, const MinimizedTab&) = default;
    };

    static constexpr Float margin = 10;
    static constexpr Float snapDistance = 5;
    static constexpr Float minimizeDistance = 10;
    static constexpr Float restoreInsetExtra = 15;

    DraggableOverlayCore(bool canMinimize, declarative::Binding<Point> location)
        : canMinimize(canMinimize), location(std::move(location)) {}

    const bool canMinimize;
    declarative::Binding<Point> location;

    // View state the node's observers write.
    bool hasAppeared = false;
    Size parentSize;
    platform::ui::EdgeInsets safeAreaInsets;
    Size draggableViewSize;
    Point parentOrigin;

    std::optional<Point> dragStartLocation() const { return dragStartLocation_; }
    std::optional<Point> dragLocation() const { return dragLocation_; }
    bool isDragging() const { return isDragging_; }
    int handleAttachmentCount() const { return handleAttachmentCount_; }

    Point currentLocation() const { return dragLocation_.value_or(location.get()); }
    /// Leading and trailing gaps of an overlay centred at `centerX`; negative past the edge.
    std::pair<Float, Float> edgeGaps(Float centerX) const;
    std::optional<Edge> minimizedEdge(Float centerX) const;
    bool isMinimizedAndIdle() const;
    double minimizeProgress() const;
    Point clampedPosition(Point center, Float inset) const;
    Point restoredPosition() const {
        return clampedPosition(currentLocation(), draggableViewSize.width + restoreInsetExtra);
    }

    /// The spring of position changes once the parent has appeared, none while dragging.
    std::optional<declarative::Animation> positionAnimation() const;
    /// The whole overlay takes the drag only with no handle registered and not minimized.
    bool usesWholeOverlayDrag() const { return handleAttachmentCount_ == 0 && !isMinimizedAndIdle(); }
    /// What a handle gets: the drag while handles are registered and the overlay is not minimized.
    bool offersHandleDrag() const { return !isMinimizedAndIdle() && handleAttachmentCount_ > 0; }
    double overlayBlurRadius() const { return 3 * minimizeProgress(); }
    /// The tab while the current location lies within 10 points of an edge; it takes the restoring
    /// tap at any opacity, so an overlay resting 5 to 10 points from an edge can still be restored.
    std::optional<MinimizedTab> minimizedTab() const;

    void dragChanged(const DragValue& value);
    void dragEnded(const DragValue& value);
    /// The tab's tap: back inside the parent, 15 points from the edge.
    void restoreFromMinimized() { location.set(restoredPosition()); }
    void updateHandleAttachment(bool attached);

    /// Told after any change of the drag state or the handle count.
    std::function<void()> didChange;

private:
    Point localPoint(Point global) const { return {global.x - parentOrigin.x, global.y - parentOrigin.y}; }
    Point snappedPosition(Point p) const;
    void changed() const {
        if (didChange) {
            didChange();
        }
    }

    std::optional<Point> dragStartLocation_;
    std::optional<Point> dragLocation_;
    bool isDragging_ = false;
    int handleAttachmentCount_ = 0;
    Point dragFingerOffset_;
};

struct DraggableOverlayIsMinimizedKey {
    using Value = bool;
    static Value defaultValue() { return false; }
};
/// Outside any overlay it offers no drag.
struct DraggableOverlayGestureProviderKey {
    using Value = std::function<std::optional<DraggableOverlayDrag>()>;
    static Value defaultValue() {
        return [] { return std::nullopt; };
    }
};
/// Outside any overlay it does nothing.
struct DraggableOverlayHandleAttachmentKey {
    using Value = std::function<void(bool)>;
    static Value defaultValue() {
        return [](bool) {};
    }
};

/// Floats `overlay` over the content at the caller's `location` (its centre in the content's
/// space); it can be dragged as a whole or by handles, and minimized past a side edge.
struct DraggableOverlayViewModifier {
    bool canMinimize = false;
    declarative::Binding<Point> location;
    declarative::AnyView overlay;
    platform::UUID coordinateSpaceID;

    declarative::AnyView body(declarative::AnyView content) const;
};

/// Makes a view inside a draggable overlay one of its drag handles.
struct DraggableOverlayHandleModifier {
    declarative::AnyView body(declarative::AnyView content) const;
};

declarative::AnyView draggableOverlay(const declarative::AnyView& content,
                                      declarative::Binding<Point> location, bool canMinimize,
                                      declarative::AnyView overlay);
declarative::AnyView draggableOverlayHandle(const declarative::AnyView& view);

} // namespace vtr
