#pragma once

#include "Platform/UI/Declarative/Declarative.h"

#include <optional>

namespace vtr {

/// How a split view reads its reference size: in points, or as a fraction of its own length along
/// the primary axis.
enum class SplitViewSizingBehavior { exact, proportional };

/// The direction of a split and the side of its reference view, from the reference view's edge:
/// leading or trailing splits horizontally, top or bottom vertically.
struct SplitViewHelper {
    platform::ui::Edge referenceEdge = platform::ui::Edge::leading;

    bool isReferenceAtLeadingEdge() const {
        return referenceEdge == platform::ui::Edge::leading || referenceEdge == platform::ui::Edge::top;
    }
    bool isHorizontal() const {
        return referenceEdge == platform::ui::Edge::leading || referenceEdge == platform::ui::Edge::trailing;
    }
    platform::ui::Edge flexibleEdge() const;
    platform::ui::Float primaryAxisLength(platform::ui::Size size) const {
        return isHorizontal() ? size.width : size.height;
    }
    /// Sets the resize cursor of the split's direction.
    void setResizeCursor() const;
};

/// Two panes along a primary axis, split by a divider the user drags: the reference view, whose
/// size along the axis the caller owns through `referenceSizeAlongPrimaryAxis`, and the flexible
/// view, which takes the rest. The size is kept within `minimumPrimaryAxisSize` of either end
/// whenever the user drags, the split view is resized, or the flexible view is shown or hidden; a
/// resize or visibility change writes the binding even when the value stays the same.
///
/// A split view whose length along the axis is 0 or less writes nothing (a fraction of it has no
/// meaning), and a fixed flexible size never leaves the reference view a negative length.
struct SplitView {
    enum class ViewVisibility { all, referenceOnly };

    platform::ui::declarative::Binding<platform::ui::Float> referenceSizeAlongPrimaryAxis;
    platform::ui::Float minimumPrimaryAxisSize = 100;
    ViewVisibility viewVisibility = ViewVisibility::all;
    platform::ui::declarative::AnyView referenceView;
    platform::ui::declarative::AnyView flexibleView;
    /// The flexible view's fixed length: it sets the reference size and removes the drag handle.
    std::optional<platform::ui::Float> flexibleViewFixedSize;
    platform::ui::Float dividerSize = 1;
    SplitViewSizingBehavior sizingBehavior = SplitViewSizingBehavior::exact;
    SplitViewHelper helper;

    /// The width of the handle that takes the divider's drags.
    static constexpr platform::ui::Float dragHandleThickness = 6;

    platform::ui::declarative::AnyView body(platform::ui::declarative::ViewContext& context) const;

    /// `candidate` (points) held to the limits for `containerSize` and `visibility`.
    platform::ui::Float clampedReferenceSize(platform::ui::Float candidate,
                                             std::optional<platform::ui::Size> containerSize,
                                             ViewVisibility visibility) const;
};

} // namespace vtr
