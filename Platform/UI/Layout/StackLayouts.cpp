/*
 * Sizes and places children in rows, in columns and on top of each other. Rows and columns share
 * one planner that takes the axis as a parameter and divides the proposed length among the
 * children; a second step then lines them up on a common guide. The overlay offers each child the
 * whole proposal and aligns in both directions. Nothing is kept between calls: sizing and placing
 * each work out the arrangement again, so they agree only when given the same proposal and when
 * the children answer alike.
 */
#include "Platform/UI/Layout/StackLayouts.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace platform::ui {
namespace {

// What one pass of a stack works out for each child: its proposal, its size, its cross-axis guide
// and the gap after it. One record a child, so that the later steps read no node again.
struct Slot {
    // Kept so that placing offers the child exactly what it was measured with.
    ProposedViewSize proposal;
    Size size;
    Float guide = 0;
    // Stays 0 for the last child, so sums over the slots need no special case.
    Float gapAfter = 0;
};

// Takes the gaps off the length, probes each child for its range, then deals out the rest one
// priority group at a time. Slots are in the order of `subviews`, whatever order the children were
// sized in. An offer does not bind a child, so the lengths may add up to more or less than
// proposed.
std::vector<Slot> plan(Axis axis, const AlignmentKey& guide, std::optional<Float> spacing,
                       ProposedViewSize proposal, const LayoutSubviews& subviews) {
    proposal = sanitized(proposal);
    const std::size_t count = subviews.size();
    std::vector<Slot> slots(count);
    Float totalGap = 0;
    // Written as `i + 1 < count` because `count - 1` would wrap around for an empty stack.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // An explicit spacing replaces the children's preferences. Without one, facing preferences
        // of 8 and 12 give a gap of 12.
        slots[i].gapAfter = spacing ? std::max<Float>(*spacing, 0)
                                    : subviews[i].spacing().distance(subviews[i + 1].spacing(), axis);
        totalGap += slots[i].gapAfter;
    }
    const auto cross = along(proposal, across(axis));
    const auto length = along(proposal, axis);
    auto size = [&](std::size_t i, std::optional<Float> offer) {
        // Qualified because the parameter `proposal` hides the function of that name.
        slots[i].proposal = ui::proposal(axis, offer, cross);
        slots[i].size = subviews[i].sizeThatFits(slots[i].proposal);
        slots[i].guide = subviews[i].dimensions(slots[i].proposal).value(guide);
    };
    // With no length to share out, each child picks its own and priorities play no part.
    if (!length) {
        for (std::size_t i = 0; i < count; ++i) {
            size(i, std::nullopt);
        }
        return slots;
    }
    // One record a child, sorted by priority (higher first), then flexibility (lower first), then
    // position, which keeps the order of equals without a stable sort's buffer.
    struct Child {
        Float priority;
        // The growth between an offer of 0 and an infinite one: 0 for a fixed child, 80 for one
        // that ranges from 20 to 100.
        Float flexibility;
        Float minimum;
        std::size_t index;
    };
    std::vector<Child> children(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Float minimum = along(subviews[i].sizeThatFits(ui::proposal(axis, 0.0, cross)), axis);
        const Float maximum = along(subviews[i].sizeThatFits(ui::proposal(axis, INFINITY, cross)), axis);
        children[i] = {subviews[i].priority(), maximum - minimum, minimum, i};
    }
    auto before = [](const Child& a, const Child& b) {
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        // Rigid children go first so that what they leave unused reaches the flexible ones. With
        // 100 to share, a fixed 20 is offered 50 and the filler then gets 80; the other way round
        // the filler would stop at 50 and 30 would be left over. The index makes the order total.
        return a.flexibility != b.flexibility ? a.flexibility < b.flexibility : a.index < b.index;
    };
    // Rows of fixed size in a list of equal priorities are common and already in order.
    if (!std::is_sorted(children.begin(), children.end(), before)) {
        std::sort(children.begin(), children.end(), before);
    }
    Float reservedBelow = 0; // the minimum lengths of the children after the current group
    for (const Child& child : children) {
        reservedBelow += child.minimum;
    }
    Float remaining = std::max<Float>(*length - totalGap, 0);
    for (std::size_t start = 0; start < count;) {
        std::size_t end = start;
        // Sorting has put equal priorities side by side. Once the group's own minimums are taken
        // off, `reservedBelow` covers only the lower priorities.
        while (end < count && children[end].priority == children[start].priority) {
            reservedBelow -= children[end].minimum;
            ++end;
        }
        // With 100 to share and a lower-priority child whose minimum is 30, the first group is
        // offered 70. If it takes all of that, the later child still gets its 30.
        Float available = remaining - reservedBelow;
        for (std::size_t k = start; k < end; ++k) {
            const std::size_t i = children[k].index;
            // An equal share among the group's children not yet sized: of 90 for three, the first
            // is offered 30, and if it takes 10 the next is offered 80 / 2 = 40. The floor of 0
            // applies when the reserved minimums exceed what remains.
            size(i, std::max<Float>(available / static_cast<Float>(end - k), 0));
            available -= along(slots[i].size, axis);
            remaining -= along(slots[i].size, axis);
        }
        start = end;
    }
    return slots;
}

// Every child's guide lands on one line, which sits as far in as the deepest guide so that no child
// starts before 0; returns the line and the content's cross-axis length.
std::pair<Float, Float> crossLine(Axis axis, const std::vector<Slot>& slots) {
    // In a centred row, heights 20 and 40 have guides 10 and 20. The line is 20, the first child
    // starts at 10 and the extent is 40.
    Float line = 0;
    for (const Slot& slot : slots) {
        line = std::max(line, slot.guide);
    }
    Float extent = 0;
    for (const Slot& slot : slots) {
        extent = std::max(extent, line - slot.guide + along(slot.size, across(axis)));
    }
    return {line, extent};
}

Size stackSize(Axis axis, const AlignmentKey& guide, std::optional<Float> spacing, ProposedViewSize proposal,
               const LayoutSubviews& subviews) {
    const auto slots = plan(axis, guide, spacing, proposal, subviews);
    Float length = 0;
    for (const Slot& slot : slots) {
        length += along(slot.size, axis) + slot.gapAfter;
    }
    const Float extent = crossLine(axis, slots).second;
    return axis == Axis::horizontal ? Size{length, extent} : Size{extent, length};
}

void placeStack(Axis axis, const AlignmentKey& guide, std::optional<Float> spacing, Rect bounds,
                ProposedViewSize proposal, const LayoutSubviews& subviews) {
    // Planned from the proposal and not from `bounds`, so the children get the sizes that
    // `stackSize` added up. The bounds decide only where the content goes.
    const auto slots = plan(axis, guide, spacing, proposal, subviews);
    const auto [line, extent] = crossLine(axis, slots);
    // Spare room across the axis is shared the way the guide shares a view's own length.
    const Size boundsSize = bounds.size;
    const Size contentSize =
        axis == Axis::horizontal ? Size{boundsSize.width, extent} : Size{extent, boundsSize.height};
    // For content 40 high in bounds 100 high, a centre guide shifts by 50 - 20 = 30, a top guide
    // by 0 and a bottom guide by 60. Content larger than the bounds can make this negative.
    const Float shift =
        guide.defaultValue(ViewDimensions(boundsSize)) - guide.defaultValue(ViewDimensions(contentSize));
    Float position = axis == Axis::horizontal ? bounds.minX() : bounds.minY();
    const Float crossStart = (axis == Axis::horizontal ? bounds.minY() : bounds.minX()) + shift;
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        const Float crossPosition = crossStart + line - slots[i].guide;
        const Point origin =
            axis == Axis::horizontal ? Point{position, crossPosition} : Point{crossPosition, position};
        // The guide is already worked into `origin`, so the child is anchored by its top leading
        // corner.
        subviews[i].place(origin, UnitPoint::topLeading(), slots[i].proposal);
        position += along(slots[i].size, axis) + slots[i].gapAfter;
    }
}

ViewSpacing unionSpacing(const LayoutSubviews& subviews) {
    if (subviews.empty()) {
        return ViewSpacing{};
    }
    // Starts from zero because a union keeps the larger value: the default gap of 8 would hide
    // children that all prefer less.
    ViewSpacing result = ViewSpacing::zero();
    for (const auto& subview : subviews) {
        result.formUnion(subview.spacing());
    }
    return result;
}

} // namespace

Size HStackLayout::sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const {
    return stackSize(Axis::horizontal, *alignment.key, spacing, proposal, subviews);
}
void HStackLayout::placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                                 Cache&) const {
    placeStack(Axis::horizontal, *alignment.key, spacing, bounds, proposal, subviews);
}
ViewSpacing HStackLayout::preferredSpacing(const LayoutSubviews& subviews, Cache&) const {
    return unionSpacing(subviews);
}

Size VStackLayout::sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const {
    return stackSize(Axis::vertical, *alignment.key, spacing, proposal, subviews);
}
void VStackLayout::placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                                 Cache&) const {
    placeStack(Axis::vertical, *alignment.key, spacing, bounds, proposal, subviews);
}
ViewSpacing VStackLayout::preferredSpacing(const LayoutSubviews& subviews, Cache&) const {
    return unionSpacing(subviews);
}

namespace {

// Each child's origin relative to the union of the aligned children, and the union's size.
struct Overlay {
    // In the order of `subviews`; `placeSubviews` pairs the two by index.
    std::vector<Point> origins;
    Size size;
};

Overlay overlay(Alignment alignment, ProposedViewSize proposal, const LayoutSubviews& subviews) {
    // Needs two passes, as the lines are final only once every child's guides are known. Centred
    // children of 10 x 10 and 30 x 20 put the lines at 15 and 10, so the first starts at (10, 5)
    // and the union is 30 x 20.
    Overlay result;
    std::vector<ViewDimensions> dimensions;
    Float lineX = 0, lineY = 0;
    for (const auto& subview : subviews) {
        dimensions.push_back(subview.dimensions(proposal));
        lineX = std::max(lineX, dimensions.back()[alignment.horizontal]);
        lineY = std::max(lineY, dimensions.back()[alignment.vertical]);
    }
    for (const auto& d : dimensions) {
        const Point origin{lineX - d[alignment.horizontal], lineY - d[alignment.vertical]};
        result.origins.push_back(origin);
        result.size.width = std::max(result.size.width, origin.x + d.width());
        result.size.height = std::max(result.size.height, origin.y + d.height());
    }
    return result;
}

} // namespace

Size ZStackLayout::sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const {
    return overlay(alignment, sanitized(proposal), subviews).size;
}

void ZStackLayout::placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                                 Cache&) const {
    proposal = sanitized(proposal);
    const Overlay o = overlay(alignment, proposal, subviews);
    // Shares spare room as `placeStack` does, but on both axes and from the guides' default
    // values, not the children's overrides.
    const Float shiftX = alignment.horizontal.key->defaultValue(ViewDimensions(bounds.size)) -
                         alignment.horizontal.key->defaultValue(ViewDimensions(o.size));
    const Float shiftY = alignment.vertical.key->defaultValue(ViewDimensions(bounds.size)) -
                         alignment.vertical.key->defaultValue(ViewDimensions(o.size));
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        subviews[i].place({bounds.minX() + shiftX + o.origins[i].x, bounds.minY() + shiftY + o.origins[i].y},
                          UnitPoint::topLeading(), proposal);
    }
}

} // namespace platform::ui
