/*
 * Keeps a pinned copy of a section's header registered with a host while the section passes the
 * line where headers stick. The support modifier publishes that line through the environment, and
 * each tracker compares it with its own global position and height. The resulting visibility flag
 * drives the host's add and remove functions, while the push-up distance travels through a
 * binding, so scrolling moves the copy without registering it again.
 */
#include "ViewToolbelt/Scrolling/StickyHeaders.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vtr {

using namespace platform::ui::declarative;
using platform::ui::Alignment;
using platform::ui::HorizontalAlignment;
using platform::ui::VerticalAlignment;

StickyHeaderPlacement stickyHeaderPlacement(Float topLine, Float sectionMinY, Float sectionHeight,
                                            VerticalInsets insets, bool bounce) {
    // How far the section's top has moved above the line, or zero while it is still below.
    const Float d = sectionMinY - topLine <= 0 ? topLine - sectionMinY : 0;
    // With bounce the header sticks until the whole section has passed; without it, it lets go
    // `insets.bottom` earlier. For a line at 100, a section top at -180, a height of 300 and a
    // bottom inset of 40, `d` is 280: within the end of 300 with bounce, beyond the end of 260
    // without.
    const Float end = bounce ? sectionHeight : sectionHeight - insets.bottom;
    StickyHeaderPlacement placement;
    // The test for `d > 0` matters when `insets.top` is zero: a section resting exactly on the
    // line does not stick.
    placement.isSticky = d >= insets.top && d > 0 && d <= end;
    if (bounce && sectionHeight - insets.bottom < d) {
        // In the example above this is 260 - 280, so the copy sits 20 points higher.
        placement.bounceOffset = std::min<Float>(sectionHeight - insets.bottom - d, 0);
    }
    return placement;
}

AnyView stickyHeaderSupport(AnyView content, Float additionalOffset) {
    return ViewBody("StickyHeaderSupportViewModifier", [content, additionalOffset](ViewContext& context) {
        // The raw measurement is kept apart from the published one so that a new offset replaces
        // the old instead of adding to it: an inset of 50 with offset 10 publishes 60, and
        // changing the offset to 20 publishes 70.
        auto frameToPropagate = context.state(Rect());
        auto contentFrame = context.state(Rect());
        return content.environment<ScrollViewContainerFrameKey>(*frameToPropagate)
            .onGeometryChange<Rect>(
                [](const GeometryProxy& proxy) { return Rect::make(0, proxy.safeAreaInsets().top, 0, 0); },
                [frameToPropagate, contentFrame, additionalOffset](const Rect& frame) {
                    contentFrame.set(frame);
                    frameToPropagate.set(frame.offsetBy(0, additionalOffset));
                })
            // A new offset moves the line at once, without waiting for a new measurement.
            .onChange<Float>(additionalOffset,
                             [frameToPropagate, contentFrame](const Float&, const Float& offset) {
                                 frameToPropagate.set(contentFrame->offsetBy(0, offset));
                             });
    });
}

AnyView StickyHeaderView(Binding<std::optional<platform::Any>> renderTrigger, VerticalInsets insets,
                         bool bounce, AnyView header) {
    return ViewBody("StickyHeaderView", [=](ViewContext& context) {
        auto containerMinY = context.state<Float>(0);
        auto totalHeight = context.state<Float>(0);
        auto isVisible = context.state(false);
        // A null token means that nothing is registered with the host.
        auto token = context.state(std::shared_ptr<void>());
        auto bounceOffset = context.state<Float>(0);
        const Rect scrollFrame = context.environment<ScrollViewContainerFrameKey>();
        const auto add = context.environment<AddStickyHeaderKey>();
        const auto remove = context.environment<RemoveStickyHeaderKey>();

        // Position and height are read from state when this runs; the line, the insets and
        // `bounce` are those of the evaluation that built it.
        auto recompute = [=] {
            const auto placement =
                stickyHeaderPlacement(scrollFrame.minY(), *containerMinY, *totalHeight, insets, bounce);
            // Setting the flag does not reach the host by itself: the change handler on it below
            // does, so registrations follow flips of the flag and not every scroll step.
            isVisible.set(placement.isSticky);
            bounceOffset.set(placement.bounceOffset);
        };
        // The host never holds two registrations of one tracker: the old one goes first.
        auto applyVisibility = [=](bool visible) {
            if (*token) {
                remove(*token);
            }
            // Stays null when the header is not visible, which clears the stored token below.
            std::shared_ptr<void> next;
            if (visible) {
                next = add(WrappedStickyHeaderView(bounceOffset.binding(), header));
            }
            token.set(std::move(next));
        };

        // Position, line and height each trigger a recomputation, since a change in any one can
        // move the section across a limit. The render trigger skips that and applies the current
        // flag again, which swaps the copy if one is due.
        auto tracker =
            Color(platform::ui::Color::clear())
                .onGeometryChange<Float>(
                    [](const GeometryProxy& proxy) { return proxy.frame(CoordinateSpace::global()).minY(); },
                    [containerMinY](const Float& y) { containerMinY.set(y); })
                .onChange<Float>(*containerMinY, [recompute](const Float&, const Float&) { recompute(); })
                .onChange<Rect>(scrollFrame, [recompute](const Rect&, const Rect&) { recompute(); })
                .onChange<Float>(*totalHeight, [recompute](const Float&, const Float&) { recompute(); })
                .onChange<bool>(
                    *isVisible,
                    [applyVisibility](const bool&, const bool& visible) { applyVisibility(visible); })
                .onChange<std::optional<platform::Any>>(
                    renderTrigger.get(), [applyVisibility, isVisible](const std::optional<platform::Any>&,
                                                                      const std::optional<platform::Any>&) {
                        applyVisibility(*isVisible);
                    });
        return ZStack(platform::ui::ZStackLayout{.alignment = Alignment::top()}, {tracker})
            .onGeometryChange<Float>([](const GeometryProxy& proxy) { return proxy.size().height; },
                                     [totalHeight](const Float& height) { totalHeight.set(height); })
            .onDisappear([token, remove] {
                // Without this the host would keep showing the copy after its tracker has gone.
                if (*token) {
                    remove(*token);
                }
                token.set(nullptr);
            });
    });
}

AnyView WrappedStickyHeaderView(Binding<Float> offset, AnyView header) {
    return ViewBody("WrappedStickyHeaderView", [offset, header](ViewContext&) {
        // The offset moves the drawing but not the layout frame, so clipping after it cuts off the
        // part pushed above the frame.
        return header
            .frame(AnyView::FrameBounds{
                .maxWidth = INFINITY,
                .alignment = {HorizontalAlignment::trailing(), VerticalAlignment::center()}})
            .offset(0, offset.get())
            .clipped();
    });
}

} // namespace vtr
