#include "Platform/UI/Layout/StackLayouts.h"

#include <algorithm>
#include <numeric>

namespace platform::ui {
namespace {

// What one pass of a stack works out: each child's proposal and size and the gaps after each child.
struct StackPlan {
    std::vector<ProposedViewSize> proposals;
    std::vector<Size> sizes;
    std::vector<Float> gaps;
};

StackPlan plan(Axis axis, std::optional<Float> spacing, ProposedViewSize proposal,
               const LayoutSubviews& subviews) {
    proposal = sanitized(proposal);
    const std::size_t count = subviews.size();
    StackPlan result{std::vector<ProposedViewSize>(count), std::vector<Size>(count), {}};
    for (std::size_t i = 0; i + 1 < count; ++i) {
        result.gaps.push_back(spacing ? std::max<Float>(*spacing, 0)
                                      : subviews[i].spacing().distance(subviews[i + 1].spacing(), axis));
    }
    const Float totalGap = std::accumulate(result.gaps.begin(), result.gaps.end(), Float{0});
    const auto cross = along(proposal, across(axis));
    const auto length = along(proposal, axis);
    if (!length) {
        for (std::size_t i = 0; i < count; ++i) {
            result.proposals[i] = ui::proposal(axis, std::nullopt, cross);
            result.sizes[i] = subviews[i].sizeThatFits(result.proposals[i]);
        }
        return result;
    }
    std::vector<Float> minimum(count), flexibility(count), priority(count);
    for (std::size_t i = 0; i < count; ++i) {
        minimum[i] = along(subviews[i].sizeThatFits(ui::proposal(axis, 0.0, cross)), axis);
        flexibility[i] =
            along(subviews[i].sizeThatFits(ui::proposal(axis, INFINITY, cross)), axis) - minimum[i];
        priority[i] = subviews[i].priority();
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return priority[a] != priority[b] ? priority[a] > priority[b] : flexibility[a] < flexibility[b];
    });
    Float remaining = std::max<Float>(*length - totalGap, 0);
    for (std::size_t start = 0; start < count;) {
        std::size_t end = start;
        while (end < count && priority[order[end]] == priority[order[start]]) {
            ++end;
        }
        Float reservedBelow = 0;
        for (std::size_t k = end; k < count; ++k) {
            reservedBelow += minimum[order[k]];
        }
        Float available = remaining - reservedBelow;
        for (std::size_t k = start; k < end; ++k) {
            const std::size_t i = order[k];
            const Float share = std::max<Float>(available / static_cast<Float>(end - k), 0);
            result.proposals[i] = ui::proposal(axis, share, cross);
            result.sizes[i] = subviews[i].sizeThatFits(result.proposals[i]);
            available -= along(result.sizes[i], axis);
            remaining -= along(result.sizes[i], axis);
        }
        start = end;
    }
    return result;
}

// The cross-axis guide of child `i` and the stack's guide line: every child's guide lands on the
// line, which sits as far in as the deepest guide so that no child starts before 0.
struct CrossPlacement {
    std::vector<Float> origins; // each child's cross-axis origin, relative to the content
    Float extent = 0;           // the content's cross-axis length
};

CrossPlacement crossPlacement(Axis axis, const AlignmentKey& guide, const StackPlan& plan,
                              const LayoutSubviews& subviews) {
    CrossPlacement result;
    std::vector<Float> guides(subviews.size());
    Float line = 0;
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        guides[i] = subviews[i].dimensions(plan.proposals[i]).value(guide);
        line = std::max(line, guides[i]);
    }
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        result.origins.push_back(line - guides[i]);
        result.extent = std::max(result.extent, line - guides[i] + along(plan.sizes[i], across(axis)));
    }
    return result;
}

Size stackSize(Axis axis, const AlignmentKey& guide, std::optional<Float> spacing, ProposedViewSize proposal,
               const LayoutSubviews& subviews) {
    const StackPlan p = plan(axis, spacing, proposal, subviews);
    Float length = std::accumulate(p.gaps.begin(), p.gaps.end(), Float{0});
    for (const Size& size : p.sizes) {
        length += along(size, axis);
    }
    const Float extent = crossPlacement(axis, guide, p, subviews).extent;
    return axis == Axis::horizontal ? Size{length, extent} : Size{extent, length};
}

void placeStack(Axis axis, const AlignmentKey& guide, std::optional<Float> spacing, Rect bounds,
                ProposedViewSize proposal, const LayoutSubviews& subviews) {
    const StackPlan p = plan(axis, spacing, proposal, subviews);
    const CrossPlacement cross = crossPlacement(axis, guide, p, subviews);
    // Spare room across the axis is shared the way the guide shares a view's own length.
    const Size boundsSize = bounds.size;
    const Size contentSize = axis == Axis::horizontal ? Size{boundsSize.width, cross.extent}
                                                      : Size{cross.extent, boundsSize.height};
    const Float shift =
        guide.defaultValue(ViewDimensions(boundsSize)) - guide.defaultValue(ViewDimensions(contentSize));
    Float position = axis == Axis::horizontal ? bounds.minX() : bounds.minY();
    const Float crossStart = (axis == Axis::horizontal ? bounds.minY() : bounds.minX()) + shift;
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        const Float crossPosition = crossStart + cross.origins[i];
        const Point origin =
            axis == Axis::horizontal ? Point{position, crossPosition} : Point{crossPosition, position};
        subviews[i].place(origin, UnitPoint::topLeading(), p.proposals[i]);
        position += along(p.sizes[i], axis) + (i < p.gaps.size() ? p.gaps[i] : 0);
    }
}

ViewSpacing unionSpacing(const LayoutSubviews& subviews) {
    if (subviews.empty()) {
        return ViewSpacing{};
    }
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
    std::vector<Point> origins;
    Size size;
};

Overlay overlay(Alignment alignment, ProposedViewSize proposal, const LayoutSubviews& subviews) {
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
