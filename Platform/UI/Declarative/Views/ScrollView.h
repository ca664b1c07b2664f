#pragma once

#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/GeometryProxy.h"

#include <memory>

namespace platform::ui {
class ScrollView;
}

namespace platform::ui::declarative {

class Node;

/// The space of the nearest enclosing scroll view: positions relative to its visible area.
inline CoordinateSpace scrollViewCoordinateSpace() {
    return CoordinateSpace::named(Any(std::string("scrollView")));
}

/// Scrolls its content along `axis`: the content is proposed no length along it, takes its ideal
/// length there, and is moved by the scroll offset. The view takes what it is offered (its content's
/// size where nothing is offered) and opens the scroll-view coordinate space.
///
/// Backed by a platform `ui::ScrollView` in the node's platform container at the node's frame: its
/// document view is the content's size and holds the platform views inside (representables, inner
/// scroll views) in the content's space, so that they find it as their enclosing scroll view. The
/// offset is the platform view's: however it moves (a scroll event, `scrolling::scrollTo`, a
/// scroll of the platform view's own), the next layout places the content at it. The platform view
/// takes pointer hits only through the platform views inside; the tree's content is hit through
/// the hosting view.
AnyView ScrollView(AnyView content, Axis axis = Axis::vertical, bool showsIndicators = true);

/// Whether the scroll view bounces: "always", or "basedOnSize" (only when the content is larger).
/// Recorded on the scroll view nearest below.
AnyView scrollBounceBehavior(AnyView content, std::string behavior);

/// Scroll-view nodes, read and moved as a scroll event or a test does.
namespace scrolling {
/// The nearest scroll-view node at or below `node`, in tree order, or null.
Node* find(Node& node);
/// The platform scroll view behind the node.
std::shared_ptr<ui::ScrollView> platformView(Node& scrollView);
/// The document point at the top left of the visible area.
Point contentOffset(Node& scrollView);
/// Scrolls to `offset`, kept within the content; lays out again in the next update cycle.
void scrollTo(Node& scrollView, Point offset);
/// Scrolls by a scroll event's deltas: a positive delta moves toward the content's start.
void scrollBy(Node& scrollView, Float deltaX, Float deltaY);
/// The visible part of the content, in the content's own space.
Rect visibleRect(Node& scrollView);
/// The size of the content after the last layout (the platform document view's).
Size contentSize(Node& scrollView);
} // namespace scrolling

} // namespace platform::ui::declarative
