/*
 * Builds a view of two panes with a divider between them, where the size of the reference pane
 * lives in a binding, either as a length or as a fraction of the container. The body reads that
 * binding to size the pane, and a drag on the divider writes it back. Both the drag and any change
 * of container size or visibility pass through the same clamping function, so the same minimum
 * sizes apply. The measured container size is view state, empty until the first geometry callback,
 * and fractions can't be turned into lengths before then.
 */
#include "ViewToolbelt/Layouts/SplitView.h"

#include "ViewToolbelt/Composition/Composition.h"

#include "Platform/UI/Events/Cursor.h"

#include <algorithm>
#include <string>

namespace vtr {

namespace ui = platform::ui;
namespace declarative = platform::ui::declarative;
using declarative::AnyView;
using ui::Float;

ui::Edge SplitViewHelper::flexibleEdge() const {
    switch (referenceEdge) {
    case ui::Edge::leading:
        return ui::Edge::trailing;
    case ui::Edge::trailing:
        return ui::Edge::leading;
    case ui::Edge::top:
        return ui::Edge::bottom;
    case ui::Edge::bottom:
        return ui::Edge::top;
    }
    return ui::Edge::trailing;
}

// A horizontal split is resized sideways, so it takes the left-right cursor. Dragging and hovering
// both call this.
void SplitViewHelper::setResizeCursor() const {
    (isHorizontal() ? ui::Cursor::resizeLeftRight() : ui::Cursor::resizeUpDown())->set();
}

// Works in lengths along the primary axis, so callers holding a fraction multiply by the container
// length first and divide afterwards. The candidate comes back unchanged when there is no measured
// container or only the reference pane is shown.
Float SplitView::clampedReferenceSize(Float candidate, std::optional<ui::Size> containerSize,
                                      ViewVisibility visibility) const {
    if (!containerSize || visibility == ViewVisibility::referenceOnly) {
        return candidate;
    }
    const Float length = helper.primaryAxisLength(*containerSize);
    const Float m = minimumPrimaryAxisSize;
    // A fixed flexible pane decides the result alone and the candidate is ignored: length 500,
    // fixed size 200 and divider 1 give 299. A fixed size below the minimum falls through to the
    // ordinary limits.
    if (flexibleViewFixedSize && *flexibleViewFixedSize >= m) {
        return std::max<Float>(length - *flexibleViewFixedSize - dividerSize, 0);
    }
    // The strict comparison keeps the lower bound of the clamp below the upper one. With length
    // 500 and minimum 100, a candidate of 450 becomes 400.
    if (length > 2 * m) {
        return std::clamp(candidate, m, length - m);
    }
    // Both panes can't have the minimum here, so only the reference pane is raised to it: with
    // length 150 and minimum 100, a candidate of 40 becomes 100.
    if (length > m) {
        return std::max(candidate, m);
    }
    return candidate;
}

namespace {

const char* edgeName(ui::Edge edge) {
    switch (edge) {
    case ui::Edge::top:
        return "top";
    case ui::Edge::leading:
        return "leading";
    case ui::Edge::bottom:
        return "bottom";
    case ui::Edge::trailing:
        return "trailing";
    }
    return "";
}

// The primary length of a measured container, when there is one that can be divided by.
std::optional<Float> usableLength(const SplitViewHelper& helper, std::optional<ui::Size> container) {
    if (!container) {
        return std::nullopt;
    }
    const Float length = helper.primaryAxisLength(*container);
    return length > 0 ? std::optional<Float>(length) : std::nullopt;
}

} // namespace

AnyView SplitView::body(declarative::ViewContext& context) const {
    auto containerSize = context.state<std::optional<ui::Size>>(std::nullopt);
    auto dragStartPrimaryAxisSize = context.state<std::optional<Float>>(std::nullopt);
    // The handlers run after this call has returned, so they capture a copy instead of `this`.
    const SplitView self = *this;
    const bool horizontal = helper.isHorizontal();
    // Children are listed reference first, then divider, then flexible pane. Both the inner and
    // the outer group must be reversed by this flag to give flexible, divider, reference.
    const bool flip = !helper.isReferenceAtLeadingEdge();
    const Float r = referenceSizeAlongPrimaryAxis.get();
    auto stack = [&](std::vector<AnyView> children) {
        return horizontal ? declarative::layoutView(ui::AnyLayout(ui::HStackLayout{.spacing = 0}),
                                                    std::move(children))
                          : declarative::layoutView(ui::AnyLayout(ui::VStackLayout{.spacing = 0}),
                                                    std::move(children));
    };
    auto alongPrimary = [&](AnyView view, std::optional<Float> length) {
        return horizontal ? view.frame(length, std::nullopt) : view.frame(std::nullopt, length);
    };

    // Stays empty when only one pane is shown or a fraction has no measured container yet; the
    // pane then gets no explicit length.
    std::optional<Float> referenceLength;
    if (viewVisibility == ViewVisibility::all) {
        if (sizingBehavior == SplitViewSizingBehavior::exact) {
            referenceLength = r;
        } else if (*containerSize) {
            referenceLength = helper.primaryAxisLength(**containerSize) * r;
        }
    }
    std::vector<AnyView> panes = {alongPrimary(referenceView, referenceLength)};

    if (viewVisibility == ViewVisibility::all) {
        AnyView divider = alongPrimary(declarative::Color(ui::Color::named("separatorColor")), dividerSize);
        if (!flexibleViewFixedSize) {
            auto drag = declarative::DragGesture(0, declarative::CoordinateSpace::global())
                            .onChanged([self, containerSize,
                                        dragStartPrimaryAxisSize](const declarative::DragGestureValue& v) {
                                // Read again at each event, because `r` is only the value from
                                // when the body was built.
                                const Float current = self.referenceSizeAlongPrimaryAxis.get();
                                const auto container = *containerSize;
                                const bool exact = self.sizingBehavior == SplitViewSizingBehavior::exact;
                                // The first event only records the starting length and moves
                                // nothing. For a fraction without a measured container nothing is
                                // recorded, so the next event tries again.
                                if (!*dragStartPrimaryAxisSize) {
                                    if (exact) {
                                        dragStartPrimaryAxisSize.set(current);
                                    } else if (container) {
                                        dragStartPrimaryAxisSize.set(
                                            current * self.helper.primaryAxisLength(*container));
                                    }
                                } else if (container && !usableLength(self.helper, container)) {
                                    // A container without length: nothing sensible to write.
                                } else {
                                    // The distance is counted from where the drag began, so it
                                    // must be added to the recorded start; adding it to the
                                    // current size would count earlier movement twice.
                                    const Float d = self.helper.primaryAxisLength(
                                        {v.location.x - v.startLocation.x, v.location.y - v.startLocation.y});
                                    const Float start = **dragStartPrimaryAxisSize;
                                    // Moving towards the trailing edge shrinks a reference pane
                                    // that sits there: start 200 and distance 30 give 170.
                                    const Float candidate =
                                        self.helper.isReferenceAtLeadingEdge() ? start + d : start - d;
                                    const Float clamped =
                                        self.clampedReferenceSize(candidate, container, self.viewVisibility);
                                    if (exact) {
                                        self.referenceSizeAlongPrimaryAxis.set(clamped);
                                    } else if (auto length = usableLength(self.helper, container)) {
                                        // Converts back to a fraction: 250 in a container of 1000
                                        // is stored as 0.25.
                                        self.referenceSizeAlongPrimaryAxis.set(clamped / *length);
                                    }
                                }
                                // Set at each event, so the resize cursor returns if the pointer
                                // leaves the handle during a drag and the hover handler sets the
                                // arrow.
                                self.helper.setResizeCursor();
                            })
                            .onEnded([dragStartPrimaryAxisSize](const declarative::DragGestureValue&) {
                                // Without this reset the next drag would continue from the old
                                // starting length.
                                dragStartPrimaryAxisSize.set(std::nullopt);
                                ui::Cursor::arrow()->set();
                            });
            // The handle is a clear overlay with its own thickness, so the area that can be
            // grabbed is independent of the visible divider.
            AnyView handle = alongPrimary(declarative::Color(ui::Color::clear()), dragHandleThickness)
                                 .contentShape("Rectangle");
            handle = declarative::gesture(handle, drag, declarative::GestureMask::all);
            handle =
                declarative::onContinuousHover(handle, declarative::CoordinateSpace::global(),
                                               [helper = helper](declarative::HoverPhase phase) {
                                                   if (phase.kind == declarative::HoverPhase::Kind::active) {
                                                       helper.setResizeCursor();
                                                   } else {
                                                       ui::Cursor::arrow()->set();
                                                   }
                                               });
            divider = divider.overlay(handle);
        }
        divider = divider.zIndex(1);
        // The raised order applies to the whole group, keeping a handle that reaches over the
        // reference pane above it.
        panes.push_back(stack({reversed(declarative::Group({divider, flexibleView}), flip)}).zIndex(1));
    }

    auto reclamp = [self](std::optional<ui::Size> container, ViewVisibility visibility) {
        const Float current = self.referenceSizeAlongPrimaryAxis.get();
        // A container of no length would make the division below fail and would overwrite the
        // stored size, so the binding is left alone.
        if (container && self.helper.primaryAxisLength(*container) <= 0) {
            return;
        }
        if (self.sizingBehavior == SplitViewSizingBehavior::exact) {
            self.referenceSizeAlongPrimaryAxis.set(self.clampedReferenceSize(current, container, visibility));
        } else if (container) {
            const Float length = self.helper.primaryAxisLength(*container);
            // With fraction 0.1, length 500 and minimum 100, the length 50 is raised to 100 and
            // stored as 0.2.
            self.referenceSizeAlongPrimaryAxis.set(
                self.clampedReferenceSize(current * length, container, visibility) / length);
        }
    };
    // The move transition goes on each pane: a modifier on the group would stack its children.
    const std::string transition = std::string("move(") + edgeName(helper.flexibleEdge()) + ")";
    for (auto& pane : panes) {
        pane = pane.transition(transition);
    }
    // Measuring only stores the size; the change of that state then triggers the clamping.
    return stack({reversed(declarative::Group(std::move(panes)), flip)})
        .onGeometryChange<ui::Size>([](const declarative::GeometryProxy& proxy) { return proxy.size(); },
                                    [containerSize](const ui::Size& size) { containerSize.set(size); })
        .onChange<std::optional<ui::Size>>(
            *containerSize, [reclamp, visibility = viewVisibility](
                                const std::optional<ui::Size>&,
                                const std::optional<ui::Size>& now) { reclamp(now, visibility); })
        .onChange<ViewVisibility>(viewVisibility,
                                  [reclamp, containerSize](const ViewVisibility&, const ViewVisibility& now) {
                                      // Uses the new visibility, so the limits apply again as soon
                                      // as both panes return.
                                      reclamp(*containerSize, now);
                                  });
}

} // namespace vtr
