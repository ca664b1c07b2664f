#pragma once

#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/GeometryProxy.h"

namespace platform::ui::declarative {

class Node;

/// The space of the nearest enclosing scroll view: positions relative to its visible area.
inline CoordinateSpace scrollViewCoordinateSpace() {
    return CoordinateSpace::named(Any(std::string("scrollView")));
}

/// Scrolls its content along `axis`: the content is proposed no length along it, takes its ideal
/// length there, and is moved by the scroll offset. The view takes what it is offered (its content's
/// size where nothing is offered) and opens the scroll-view coordinate space.
AnyView ScrollView(AnyView content, Axis axis = Axis::vertical, bool showsIndicators = true);

/// Whether the scroll view bounces: "always", or "basedOnSize" (only when the content is larger).
/// Recorded on the scroll view nearest below.
AnyView scrollBounceBehavior(AnyView content, std::string behavior);

/// Scroll-view nodes, read and moved as a scroll event or a test does.
namespace scrolling {
/// The nearest scroll-view node at or below `node`, in tree order, or null.
Node* find(Node& node);
/// The document point at the top left of the visible area.
Point contentOffset(Node& scrollView);
/// Scrolls to `offset`, kept within the content; lays out again in the next update cycle.
void scrollTo(Node& scrollView, Point offset);
/// Scrolls by a scroll event's deltas: a positive delta moves toward the content's start.
void scrollBy(Node& scrollView, Float deltaX, Float deltaY);
/// The visible part of the content, in the content's own space.
Rect visibleRect(Node& scrollView);
/// The size of the content after the last layout.
Size contentSize(Node& scrollView);
} // namespace scrolling

} // namespace platform::ui::declarative
