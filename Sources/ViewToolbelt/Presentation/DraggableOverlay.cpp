/*
 * Lets an overlay be dragged about inside its parent and, where allowed, pushed past a side until
 * a tab stands in for it. One core, kept in the node's state, holds the measured sizes, the drag
 * under way and the caller's location binding. Geometry callbacks feed it and mark the node, and
 * each evaluation reads the position, tab and animation back from it. A drag moves a temporary
 * location, and its end commits to the binding. Handles get the drag and report their presence
 * through environment values set on the overlay's layer.
 */
#include "ViewToolbelt/Presentation/DraggableOverlay.h"

#include "ViewToolbelt/Geometry/GeometryReading.h"
#include "ViewToolbelt/Modifiers/ViewHelpers.h"

#include <fmt/format.h>

#include <algorithm>

namespace vtr {

// A gap is negative once the view overhangs that side: a view 100 wide centred at 30 in a parent
// of 400 has gaps of -20 and 320.
std::pair<Float, Float> DraggableOverlayCore::edgeGaps(Float centerX) const {
    const Float half = draggableViewSize.width / 2;
    return {centerX - half, parentSize.width - centerX - half};
}

std::optional<DraggableOverlayCore::Edge> DraggableOverlayCore::minimizedEdge(Float centerX) const {
    // With both lengths 0 the gaps would be measured from the bare centre, so such a view has no
    // edge.
    if (!canMinimize || (draggableViewSize.width == 0 && draggableViewSize.height == 0)) {
        return std::nullopt;
    }
    const auto [leading, trailing] = edgeGaps(centerX);
    if (leading <= minimizeDistance) {
        return Edge::leading;
    }
    if (trailing <= minimizeDistance) {
        return Edge::trailing;
    }
    return std::nullopt;
}

bool DraggableOverlayCore::isMinimizedAndIdle() const {
    return canMinimize && minimizedEdge(location.get().x).has_value() && !isDragging_;
}

double DraggableOverlayCore::minimizeProgress() const {
    if (!canMinimize) {
        return 0;
    }
    const auto [leading, trailing] = edgeGaps(currentLocation().x);
    const Float c = std::min(leading, trailing);
    if (c >= snapDistance) {
        return 0;
    }
    // Runs from 0 at snapDistance to 1 when the centre reaches the parent's side, where the gap is
    // minus half the width. For a snapDistance of 20 and a width of 100, a gap of -15 gives 35 /
    // 70 = 0.5; larger overhangs stay at 1.
    return std::clamp((snapDistance - c) / (snapDistance + draggableViewSize.width / 2), Float(0), Float(1));
}

Point DraggableOverlayCore::clampedPosition(Point center, Float inset) const {
    const Size& p = parentSize;
    const Size& s = draggableViewSize;
    // The margin shrinks to what the width leaves: 390 in a parent of 400 gives at most 5 on each
    // side, and a view wider than its parent gets the inset alone. The same m also holds the view
    // off the top and bottom.
    const Float m = canMinimize ? inset : std::max(inset, std::min((p.width - s.width) / 2, margin));
    // A view that can be minimized may leave the parent sideways altogether: at width 100 and
    // inset 0 its centre may go to -50, which puts its trailing side on the parent's leading edge.
    const Float minX = canMinimize ? m - s.width / 2 : m + s.width / 2;
    const Float maxX = canMinimize ? p.width - m + s.width / 2 : p.width - m - s.width / 2;
    const Float minY = safeAreaInsets.top + m + s.height / 2;
    const Float maxY = p.height - safeAreaInsets.bottom - m - s.height / 2;
    // An inverted range gives its upper bound.
    return {std::min(maxX, std::max(minX, center.x)), std::min(maxY, std::max(minY, center.y))};
}

// There is no animation before the first appearance, so the overlay starts in place, and none
// during a drag, so it keeps up with the finger.
std::optional<declarative::Animation> DraggableOverlayCore::positionAnimation() const {
    if (hasAppeared && !isDragging_) {
        return declarative::Animation::spring(0.2, 0.85, 2);
    }
    return std::nullopt;
}

std::optional<DraggableOverlayCore::MinimizedTab> DraggableOverlayCore::minimizedTab() const {
    const auto edge = minimizedEdge(currentLocation().x);
    if (!edge) {
        return std::nullopt;
    }
    const double progress = minimizeProgress();
    const Float half = draggableViewSize.width / 2;
    // The tab gets clearer and less blurred as the overlay goes out. The sideways shift moves it
    // from the overlay's centre to the side facing the parent: with the overlay 100 wide and
    // centred at -50, a shift of 50 puts the tab's centre at 0, and minimizedView adds half the
    // tab's width, so it spans 0 to 20.
    return MinimizedTab{*edge,
                        20,
                        draggableViewSize.height,
                        3 * (1 - progress),
                        progress,
                        *edge == Edge::leading ? half : -half,
                        10};
}

Point DraggableOverlayCore::snappedPosition(Point p) const {
    const auto [leading, trailing] = edgeGaps(p.x);
    // The x set here lies beyond the allowed range, and clampedPosition brings it back to the
    // limit: a view 100 wide goes to -100 and then to -50 if it can be minimized, or to the margin
    // if not.
    if (leading <= snapDistance) {
        p.x = -draggableViewSize.width;
    } else if (trailing <= snapDistance) {
        p.x = parentSize.width + draggableViewSize.width;
    }
    return clampedPosition(p, 0);
}

void DraggableOverlayCore::dragChanged(const DragValue& value) {
    if (!isFinite(value)) {
        return;
    }
    const Point c = localPoint(value.location);
    if (!isDragging_) {
        // The first change fixes the distance from finger to centre, so the overlay does not jump:
        // centre (200, 300) and finger (210, 320) give (-10, -20), and a later finger at (260,
        // 320) asks for a centre at (250, 300).
        dragStartLocation_ = location.get();
        const Point start = dragStartLocation_.value_or(location.get());
        dragFingerOffset_ = {start.x - c.x, start.y - c.y};
        isDragging_ = true;
    }
    dragLocation_ = clampedPosition({c.x + dragFingerOffset_.x, c.y + dragFingerOffset_.y}, 0);
    changed();
}

void DraggableOverlayCore::dragEnded(const DragValue& value) {
    if (isFinite(value)) {
        const Point end = localPoint(value.predictedEndLocation);
        // The predicted end lets a flick carry the overlay on. An end that is not finite commits
        // nothing, so the location from before the drag stands.
        location.set(snappedPosition({end.x + dragFingerOffset_.x, end.y + dragFingerOffset_.y}));
    }
    // The drag is cleared before changed(), so that the next evaluation finds no drag and can get
    // the spring from positionAnimation.
    dragLocation_.reset();
    isDragging_ = false;
    dragStartLocation_.reset();
    changed();
}

// Keeps a count because several handles can be attached at once; a detachment with none attached
// leaves it at 0.
void DraggableOverlayCore::updateHandleAttachment(bool attached) {
    if (attached) {
        ++handleAttachmentCount_;
    } else if (handleAttachmentCount_ >= 1) {
        --handleAttachmentCount_;
    }
    changed();
}

namespace {

// Spells out the gesture's settings as text, so it must be changed together with overlayDrag.
std::string gestureTrait(const char* priority) {
    return std::string(priority) + " minimumDistance=10 space=global mask=all";
}

// Global points do not shift as the overlay moves under the finger, which points in its own space
// would. Absent handlers become ones that do nothing, so a default DraggableOverlayDrag can be
// passed.
declarative::DragGesture overlayDrag(const DraggableOverlayDrag& drag) {
    return declarative::DragGesture(DraggableOverlayDrag::minimumDistance,
                                    declarative::CoordinateSpace::global())
        .onChanged(drag.onChanged ? drag.onChanged : [](const DragValue&) {})
        .onEnded(drag.onEnded ? drag.onEnded : [](const DragValue&) {});
}

/// The tab's view. The tree's offsets move what is drawn and hit, not the frame an offset node
/// reports, so the tap sits inside both offsets, where its frame is the tab's.
declarative::AnyView minimizedView(const DraggableOverlayCore::MinimizedTab& tab,
                                   std::function<void()> onTap) {
    // The chevron and the rounded corners both face into the parent: right and trailing for a tab
    // at the leading edge.
    const bool leading = tab.edge == DraggableOverlayCore::Edge::leading;
    auto shape = declarative::Image(leading ? "chevron.compact.right" : "chevron.compact.left")
                     .padding(platform::ui::EdgeInsets{0, 4, 0, 4})
                     .frame(tab.width, tab.height)
                     .trait("fontWeight", std::string("semibold"))
                     .background(declarative::Color(platform::ui::Color::named("ultraThinMaterial"))
                                     .trait("tabShape",
                                            std::string(leading ? "trailingCorners=10" : "leadingCorners=10"))
                                     .trait("stroke", std::string("primary 0.2 1pt")));
    return declarative::onTapGesture(shape, 1, std::move(onTap))
        .offset(leading ? tab.width / 2 : -tab.width / 2, 0)
        .trait("dynamicTypeSize", std::string("...xxLarge"));
}

} // namespace

declarative::AnyView DraggableOverlayViewModifier::body(declarative::AnyView content) const {
    return declarative::ViewBody(
        "DraggableOverlayViewModifier", [self = *this, content](declarative::ViewContext& context) {
            const auto core =
                *context.state(std::make_shared<DraggableOverlayCore>(self.canMinimize, self.location));
            // The core outlives this evaluation and may hold an earlier binding, so it takes the
            // current one each time.
            core->location = self.location;
            // Weak, because the node's state owns the core and the core holds mark: a strong
            // pointer would make a cycle that keeps both alive.
            std::weak_ptr<declarative::Node> node = context.node().weak_from_this();
            const auto mark = [node] {
                if (auto n = node.lock(); n && n->isMounted()) {
                    n->setNeedsEvaluation();
                }
            };
            core->didChange = mark;
            std::weak_ptr<DraggableOverlayCore> weak = core;
            const auto gesture = [weak]() -> std::optional<DraggableOverlayDrag> {
                auto c = weak.lock();
                if (!c) {
                    return std::nullopt;
                }
                return DraggableOverlayDrag{[weak](const DragValue& v) {
                                                if (auto c = weak.lock()) {
                                                    c->dragChanged(v);
                                                }
                                            },
                                            [weak](const DragValue& v) {
                                                if (auto c = weak.lock()) {
                                                    c->dragEnded(v);
                                                }
                                            }};
            };
            // The clamped position is used for drawing and not written back, so a smaller parent
            // or new insets move the overlay while the caller's location stays.
            const Point position = core->clampedPosition(core->currentLocation(), 0);
            const auto animation = core->positionAnimation();
            declarative::AnyView tab;
            if (auto t = core->minimizedTab()) {
                tab = draggableOverlayHandle(minimizedView(*t,
                                                           [weak] {
                                                               if (auto c = weak.lock()) {
                                                                   c->restoreFromMinimized();
                                                               }
                                                           })
                                                 .blur(t->blurRadius)
                                                 .opacity(t->opacity)
                                                 .offset(t->offsetX, 0)
                                                 .tag(platform::Any(std::string("minimizedTab"))))
                          .transition("opacity");
            }
            // The offset is taken from the parent's centre: 350 in a parent 400 wide is an offset
            // of 150. The environment values come after the tab's overlay, so the tab's handle
            // reads them too. The minimized flag uses the committed location; if it followed the
            // finger, a handle would lose its gesture in the middle of a drag across the edge.
            auto layer =
                self.overlay
                    .onGeometryChange<Size>([](const declarative::GeometryProxy& g) { return g.size(); },
                                            [weak, mark](const Size& size) {
                                                // Only a changed size marks the node; marking on
                                                // equal sizes could lead to one evaluation after
                                                // another.
                                                if (auto c = weak.lock(); c && c->draggableViewSize != size) {
                                                    c->draggableViewSize = size;
                                                    mark();
                                                }
                                            })
                    .blur(core->overlayBlurRadius())
                    .overlay(tab)
                    .offset(position.x - core->parentSize.width / 2, position.y - core->parentSize.height / 2)
                    .trait("position", fmt::format("({}, {})", position.x, position.y))
                    .environment<DraggableOverlayIsMinimizedKey>(
                        core->minimizedEdge(core->location.get().x).has_value())
                    .coordinateSpace(platform::Any(self.coordinateSpaceID))
                    .environment<DraggableOverlayGestureProviderKey>(
                        [weak, gesture]() -> std::optional<DraggableOverlayDrag> {
                            auto c = weak.lock();
                            return c && c->offersHandleDrag() ? gesture() : std::nullopt;
                        })
                    .environment<DraggableOverlayHandleAttachmentKey>([weak](bool attached) {
                        if (auto c = weak.lock()) {
                            c->updateHandleAttachment(attached);
                        }
                    })
                    .trait("highPriorityGesture", core->usesWholeOverlayDrag() ? gestureTrait("whole overlay")
                                                                               : std::string("none"));
            // The subviews' gestures (the handles, the tab) stay enabled while the whole overlay takes none.
            layer = declarative::highPriorityGesture(
                        layer, overlayDrag(gesture().value_or(DraggableOverlayDrag{})),
                        core->usesWholeOverlayDrag() ? declarative::GestureMask::all
                                                     : declarative::GestureMask::subviews)
                        .animation(animation, platform::Any(position));
            // clampedPosition takes the safe area off itself, so this size has to include it.
            auto measured = readSizeIgnoringSafeArea(
                content.coordinateSpace(platform::Any(self.coordinateSpaceID)).overlay(layer),
                [weak, mark](Size size) {
                    if (auto c = weak.lock(); c && c->parentSize != size) {
                        c->parentSize = size;
                        mark();
                    }
                });
            return measured
                .onGeometryChange<platform::ui::EdgeInsets>(
                    [](const declarative::GeometryProxy& g) { return g.safeAreaInsets(); },
                    [weak, mark](const platform::ui::EdgeInsets& insets) {
                        if (auto c = weak.lock(); c && !(c->safeAreaInsets == insets)) {
                            c->safeAreaInsets = insets;
                            mark();
                        }
                    })
                .onGeometryChange<Point>(
                    [](const declarative::GeometryProxy& g) {
                        return g.frame(declarative::CoordinateSpace::global()).origin;
                    },
                    [weak, mark](const Point& origin) {
                        if (auto c = weak.lock(); c && !(c->parentOrigin == origin)) {
                            c->parentOrigin = origin;
                            mark();
                        }
                    })
                .onAppear([weak, mark] {
                    if (auto c = weak.lock(); c && !c->hasAppeared) {
                        c->hasAppeared = true;
                        mark();
                    }
                });
        });
}

declarative::AnyView DraggableOverlayHandleModifier::body(declarative::AnyView content) const {
    return declarative::ViewBody(
        "DraggableOverlayHandleModifier", [content](declarative::ViewContext& context) {
            const auto& provider = context.environment<DraggableOverlayGestureProviderKey>();
            const auto attach = context.environment<DraggableOverlayHandleAttachmentKey>();
            const bool minimized = context.environment<DraggableOverlayIsMinimizedKey>();
            const auto isVisible = context.state(false);
            const auto isRegistered = context.state(false);
            // While the overlay is minimized its handles get no drag, and a handle that was
            // attached is reported as detached.
            const auto gesture = minimized ? std::nullopt : provider();
            const bool wanted = minimized ? false : *isVisible;
            auto handle = declarative::highPriorityGesture(
                content, overlayDrag(gesture.value_or(DraggableOverlayDrag{})),
                gesture ? declarative::GestureMask::all : declarative::GestureMask::subviews);
            return handle.trait("highPriorityGesture", gesture ? gestureTrait("handle") : std::string("none"))
                .onChange<bool>(wanted,
                                [isRegistered, attach](const bool&, const bool& now) {
                                    // isRegistered keeps the reports in pairs: a handle that
                                    // appears attaches once, detaches when the overlay is
                                    // minimized, and attaches again when it is restored while
                                    // still visible.
                                    if (*isRegistered != now) {
                                        isRegistered.set(now);
                                        attach(now);
                                    }
                                })
                .onAppear([isVisible] { isVisible.set(true); })
                .onDisappear([isVisible] { isVisible.set(false); });
        });
}

declarative::AnyView draggableOverlay(const declarative::AnyView& content,
                                      declarative::Binding<Point> location, bool canMinimize,
                                      declarative::AnyView overlay) {
    return content.modifier(
        DraggableOverlayViewModifier{canMinimize, std::move(location), std::move(overlay), platform::UUID()});
}

// The drag and the attachment report come from environment values set on the overlay's layer, so
// the view has to be part of the overlay and not of the content under it.
declarative::AnyView draggableOverlayHandle(const declarative::AnyView& view) {
    return view.modifier(DraggableOverlayHandleModifier{});
}

} // namespace vtr
