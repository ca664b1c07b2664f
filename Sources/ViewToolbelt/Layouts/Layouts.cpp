/*
 * Measures and places children for several custom layouts: an equal-width row, a wrapping flow, a
 * child given a fraction of the space, a width-capped row, a bottom-anchored child and a child of
 * fixed aspect ratio. The two rows, the flow and the bottom-anchored layout keep measurements in
 * their caches for placement to read back. The proportional layout caches just its own sizes, and
 * the aspect-ratio layout computes its height anew each time. Shared helpers supply the gaps
 * between row children and the offset of a child inside its slot.
 */
#include "ViewToolbelt/Layouts/Layouts.h"

#include "ViewToolbelt/Geometry/GeometryReading.h"

#include <algorithm>
#include <cmath>

namespace vtr {

using platform::ui::LayoutSubview;
using platform::ui::UnitPoint;
using platform::ui::ViewDimensions;

namespace {

constexpr Float unspecifiedLength = 10;

/// What a layout without a child to ask reports: the proposal, 10 where it is unspecified.
Size proposalOrDefault(ProposedViewSize proposal) {
    return {proposal.width.value_or(unspecifiedLength), proposal.height.value_or(unspecifiedLength)};
}

/// The share of `spare` that puts a child at its guide's fraction of its own length.
Float alignedOffset(Float guide, Float length, Float slot) {
    // A centre guide of 20 in a child 40 long, with a slot of 100, gives 20 / 40 * 60 = 30. A
    // child longer than its slot gets a negative offset, so the overflow is split by the same
    // fraction. The length test avoids a division by zero.
    return length > 0 ? guide / length * (slot - length) : 0;
}

/// The gap after each child: `spacing`, or each pair's preferred distance; the last gap is 0.
std::vector<Float> rowSpacings(std::optional<Float> spacing, const LayoutSubviews& subviews) {
    std::vector<Float> result(subviews.size(), 0);
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty row.
    for (std::size_t i = 0; i + 1 < subviews.size(); ++i) {
        result[i] =
            spacing ? *spacing : subviews[i].spacing().distance(subviews[i + 1].spacing(), Axis::horizontal);
    }
    return result;
}

} // namespace

// MARK: HashableProposedSize

std::size_t HashableProposedSize::hash() const {
    return MemberHasher().optional(width).optional(height).value();
}

// MARK: EqualWidthHStack

EqualWidthHStack::Cache EqualWidthHStack::makeCache(const LayoutSubviews& subviews) const {
    return Cache{entry(ProposedViewSize::unspecified(), subviews), {}};
}

void EqualWidthHStack::updateCache(Cache& cache, const LayoutSubviews& subviews) const {
    // Entries refer to children by position, so those measured for the earlier children must go
    // before the row is measured again.
    cache.byProposedWidth.clear();
    cache.unspecified = entry(ProposedViewSize::unspecified(), subviews);
}

EqualWidthHStack::Cache::Entry EqualWidthHStack::entry(ProposedViewSize proposal,
                                                       const LayoutSubviews& subviews) const {
    // Measures the children under one proposal and derives the row's total width. A participating
    // child counts as wide as the widest participating one, an ignored rigid child as its own
    // width and an ignored flexible child as 0. Participating widths of 30 and 50, an ignored
    // rigid 20 and gaps of 8 give 50 + 8 + 50 + 8 + 20 = 136. Ignored children do not raise the
    // common height either.
    Cache::Entry e;
    e.proposedSizes.reserve(subviews.size());
    e.flexibleWidths.reserve(subviews.size());
    for (const LayoutSubview& child : subviews) {
        const Size size = child.sizeThatFits(proposal);
        e.proposedSizes.push_back(size);
        // A child that answers an infinite proposal with an infinite width counts as flexible: it
        // can take whatever spare width there is.
        e.flexibleWidths.push_back(child.sizeThatFits({INFINITY, std::nullopt}).width == INFINITY);
        if (!child[EqualWidthHStackIgnoredKey{}]) {
            e.maxSize.width = std::max(e.maxSize.width, size.width);
            e.maxSize.height = std::max(e.maxSize.height, size.height);
        }
    }
    e.spacings = rowSpacings(spacing, subviews);
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        Float contribution = e.maxSize.width;
        if (subviews[i][EqualWidthHStackIgnoredKey{}]) {
            contribution = e.flexibleWidths[i] ? 0 : e.proposedSizes[i].width;
        }
        e.sizeThatFits.width += contribution + e.spacings[i];
    }
    e.sizeThatFits.height = e.maxSize.height;
    return e;
}

namespace {

/// The width each ignored flexible child gets out of the spare width, if there is any.
std::optional<Float> flexibleShare(std::optional<Float> width, const EqualWidthHStack::Cache::Entry& entry,
                                   const LayoutSubviews& subviews) {
    // The negated comparison also turns away a NaN width. For a row measured at 100 and a proposal
    // of 160, two ignored flexible children get 30 each.
    if (!width || !(entry.sizeThatFits.width < *width)) {
        return std::nullopt;
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        count += subviews[i][EqualWidthHStackIgnoredKey{}] && entry.flexibleWidths[i];
    }
    if (count == 0) {
        return std::nullopt;
    }
    return (*width - entry.sizeThatFits.width) / Float(count);
}

} // namespace

Size EqualWidthHStack::sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews,
                                    Cache& cache) const {
    // There are three outcomes. Spare width with a flexible ignored child to take it makes the row
    // fill the proposal; a row that already fits, or cannot be searched, keeps its natural size; a
    // row that is too wide is searched for a narrower child proposal.
    const Cache::Entry& natural = cache.unspecified;
    if (flexibleShare(proposal.width, natural, subviews)) {
        return {*proposal.width, natural.sizeThatFits.height};
    }
    const auto width = proposal.width;
    // An empty search range (no participating child at least 1 wide) has nothing to search.
    if (!width || !(*width > 0) || !(natural.sizeThatFits.width > *width) || !(natural.maxSize.width >= 1)) {
        // The negated comparisons bring a NaN width here as well, so it never reaches the search.
        return natural.sizeThatFits;
    }
    // Bisects the width proposed to the children, between 1 and the widest natural one. Take two
    // children 100 wide that accept what they are offered, no gaps, and a proposal of 120: the
    // first probe of 50.5 totals 101 and fits, the next of 75.25 totals 150.5 and does not, and
    // the probes close in on 60. The lower bound rises only on a fit, so the last fit kept is also
    // the widest.
    Float low = 1, high = natural.maxSize.width;
    std::optional<Cache::Entry> best;
    for (int probe = 0; probe < searchProbes; ++probe) {
        const Float mid = (low + high) * 0.5;
        Cache::Entry candidate = entry({mid, std::nullopt}, subviews);
        if (candidate.sizeThatFits.width <= *width) {
            best = std::move(candidate);
            low = mid;
        } else {
            high = mid;
        }
    }
    if (!best) {
        // No probe fitted, for example because the children refuse to shrink. The row then
        // overflows at its natural size.
        return natural.sizeThatFits;
    }
    // The size is copied out first because the entry is moved into the cache on the next line.
    const Size result = best->sizeThatFits;
    cache.byProposedWidth.insert_or_assign(*width, std::move(*best));
    return result;
}

void EqualWidthHStack::placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                                     Cache& cache) const {
    // Placement uses the search result stored for exactly this proposed width; for a width without
    // one, or no width, it uses the natural measurement.
    const Cache::Entry* e = &cache.unspecified;
    if (proposal.width) {
        if (auto it = cache.byProposedWidth.find(*proposal.width); it != cache.byProposedWidth.end()) {
            e = &it->second;
        }
    }
    // A searched entry can end a little narrower than the proposal; flexible ignored children then
    // share that remainder.
    const auto share = flexibleShare(proposal.width, *e, subviews);
    Float x = bounds.minX();
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        const LayoutSubview& child = subviews[i];
        Float w = e->maxSize.width;
        if (child[EqualWidthHStackIgnoredKey{}]) {
            w = e->flexibleWidths[i] && share ? *share : e->proposedSizes[i].width;
        }
        const Float h = e->maxSize.height;
        // The child is offered the whole slot. If it takes less, its guides decide where in the
        // slot it sits, horizontally by its own alignment key, or centred without one.
        const ViewDimensions d = child.dimensions({w, h});
        const HorizontalAlignment guide =
            child[EqualWidthHStackAlignmentKey{}].value_or(HorizontalAlignment::center());
        child.place({x + alignedOffset(d[guide], d.width(), w),
                     bounds.minY() + alignedOffset(d[verticalAlignment], d.height(), h)},
                    UnitPoint::topLeading(), {w, h});
        x += w + e->spacings[i];
    }
}

// MARK: FlowLayout

const FlowLayout::LayoutInfo& FlowLayout::layoutInfo(ProposedViewSize proposal,
                                                     const LayoutSubviews& subviews, Cache& cache) const {
    // NaN is unequal to itself and could not be found again as a key, so it is treated as an
    // unspecified width, which puts all children on one row.
    std::optional<Float> width = proposal.width;
    if (width && std::isnan(*width)) {
        width.reset();
    }
    auto& byWidth = cache.layoutInfoByProposedWidth;
    if (auto it = byWidth.find(width); it != byWidth.end()) {
        // A different number of frames means the entry was built for other children, and its row
        // indices would not match these; it is dropped and rebuilt.
        if (it->second.childFrames.size() == subviews.size()) {
            return it->second;
        }
        byWidth.erase(it);
    }

    LayoutInfo info;
    info.childFrames.reserve(subviews.size());
    // x is where the next child would start, gap included, while rowWidth is the furthest right
    // edge in the row and so leaves out the trailing gap.
    Float x = 0, y = 0, rowHeight = 0, rowWidth = 0;
    std::size_t rowStart = 0;
    // Ends the current row: its frames are stretched to the row's height, which gives
    // placeSubviews the slot for vertical alignment, and its children are recorded as the
    // half-open range from rowStart to the frame count.
    auto closeRow = [&] {
        for (std::size_t i = rowStart; i < info.childFrames.size(); ++i) {
            info.childFrames[i].size.height = rowHeight;
        }
        info.rows.push_back({rowStart, info.childFrames.size(), rowWidth});
        rowStart = info.childFrames.size();
    };
    for (const LayoutSubview& child : subviews) {
        const Size size = child.sizeThatFits(proposal);
        const bool rowHasFrames = rowStart < info.childFrames.size();
        // A child alone on its row may overflow; it starts no empty row before it.
        if (width && x + size.width > *width && rowHasFrames) {
            // A child with positive priority stays on the row and takes the room it lacks from the
            // frame before it. With a width of 100, gaps of 10 and children 40, 40 and 30 wide,
            // the third would start at 100, so its overflow is 30: the second shrinks to 10 and
            // the third moves back to 70, ending at 100.
            if (child.priority() > 0) {
                // Narrowing stops at width 0: the frame before never turns negative, and the child
                // moves back only by what was taken from it.
                Rect& previous = info.childFrames.back();
                const Float overflow = size.width - (*width - x);
                const Float removed = std::clamp<Float>(overflow, 0, std::max<Float>(previous.width(), 0));
                previous.size.width -= removed;
                x -= removed;
                // The recorded right edge may be that of the frame just narrowed, so it is taken
                // again from the row's frames.
                rowWidth = 0;
                for (std::size_t i = rowStart; i < info.childFrames.size(); ++i) {
                    rowWidth = std::max(rowWidth, info.childFrames[i].maxX());
                }
            } else {
                // The same three children without priority put the third on a new row. Closing the
                // row and moving y both use the old row's height, so the reset has to come last.
                closeRow();
                y += rowHeight + verticalSpacing;
                rowHeight = rowWidth = x = 0;
            }
        }
        const Rect frame{{x, y}, size};
        info.childFrames.push_back(frame);
        rowHeight = std::max(rowHeight, size.height);
        x += size.width + horizontalSpacing;
        rowWidth = std::max(rowWidth, frame.maxX());
        info.containerSize.width = std::max(info.containerSize.width, frame.maxX());
        info.containerSize.height = std::max(info.containerSize.height, frame.maxY());
    }
    // The loop closes a row only when another follows, so the last one is still open here; without
    // children there is no row to close.
    if (rowStart < info.childFrames.size()) {
        closeRow();
    }
    // The returned reference points into the cache and holds only as long as this entry stays
    // there.
    return byWidth.insert_or_assign(width, std::move(info)).first->second;
}

Size FlowLayout::sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache& cache) const {
    return layoutInfo(proposal, subviews, cache).containerSize;
}

void FlowLayout::placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                               Cache& cache) const {
    const LayoutInfo& info = layoutInfo(proposal, subviews, cache);
    for (const RowInfo& row : info.rows) {
        const std::size_t end = std::min({row.end, subviews.size(), info.childFrames.size()});
        if (end <= row.begin) {
            continue;
        }
        Float rowWidth = row.width;
        // A row cut short by the limit above needs its width measured again from the frames that
        // remain.
        if (end < row.end) {
            rowWidth = 0;
            for (std::size_t i = row.begin; i < end; ++i) {
                rowWidth = std::max(rowWidth, info.childFrames[i].maxX());
            }
        }
        // In bounds 100 wide, a row of 80 moves right by 10 when centred and by 20 when trailing.
        // Other alignments keep 0, and the lower limit of 0 makes a row wider than the bounds
        // start at their leading edge.
        Float offset = 0;
        if (horizontalRowAlignment == HorizontalAlignment::center()) {
            offset = std::max<Float>(0, (bounds.width() - rowWidth) * 0.5);
        } else if (horizontalRowAlignment == HorizontalAlignment::trailing()) {
            offset = std::max<Float>(0, bounds.width() - rowWidth);
        }
        for (std::size_t i = row.begin; i < end; ++i) {
            const Rect& f = info.childFrames[i];
            const ViewDimensions d = subviews[i].dimensions({f.width(), f.height()});
            subviews[i].place(
                {bounds.minX() + f.minX() + offset,
                 bounds.minY() + f.minY() + alignedOffset(d[alignment], d.height(), f.height())},
                UnitPoint::topLeading(), {f.width(), f.height()});
        }
    }
}

// MARK: ProportionalLayout

ProposedViewSize ProportionalLayout::childProposal(ProposedViewSize p) const {
    // Scales just the length along the axis: with a horizontal axis and a fraction of 0.5, a
    // proposal of 200 by 80 becomes 100 by 80. An unspecified length stays unspecified.
    auto part = [this](std::optional<Float> length) -> std::optional<Float> {
        return length ? std::optional<Float>(fraction * *length) : std::nullopt;
    };
    return axis == Axis::horizontal ? ProposedViewSize{part(p.width), p.height}
                                    : ProposedViewSize{p.width, part(p.height)};
}

Size ProportionalLayout::sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews,
                                      Cache& cache) const {
    if (subviews.size() > 1) {
        return proposalOrDefault(proposal);
    }
    if (subviews.empty()) {
        return {};
    }
    const HashableProposedSize key = childProposal(proposal);
    if (auto it = cache.sizesByProposal.find(key); it != cache.sizesByProposal.end()) {
        return it->second;
    }
    const Size s = subviews.front().sizeThatFits(key.proposal());
    // Along the axis the layout claims the whole proposed length, not the child's part of it,
    // which leaves placeSubviews room to align the child. Across the axis it is as long as the
    // child.
    const Size result = axis == Axis::horizontal ? Size{proposal.width.value_or(s.width), s.height}
                                                 : Size{s.width, proposal.height.value_or(s.height)};
    // A NaN key never finds itself: storing it would only grow the table past its bound.
    if (!isSelfEqual(key)) {
        return result;
    }
    // Drops the oldest entry once the table is full. A key gets this far only when the lookup
    // missed, so it is added once to the table and once to the queue, and the two stay in step.
    if (cache.sizesByProposal.size() >= cacheCapacity && !cache.orderedProposals.empty()) {
        cache.sizesByProposal.erase(cache.orderedProposals.front());
        cache.orderedProposals.pop_front();
    }
    cache.sizesByProposal.insert_or_assign(key, result);
    cache.orderedProposals.push_back(key);
    return result;
}

void ProportionalLayout::placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                                       Cache&) const {
    if (subviews.size() != 1) {
        return;
    }
    const ProposedViewSize c = childProposal(proposal);
    const ViewDimensions d = subviews.front().dimensions(c);
    Point origin = bounds.origin;
    // With an unspecified length the layout is exactly as long as the child, so it sits at the start.
    if (axis == Axis::horizontal && proposal.width) {
        // The child is aligned within the proposed length, the same length that sizeThatFits
        // reported.
        origin.x += alignedOffset(d[alignment.horizontal], d.width(), *proposal.width);
    } else if (axis == Axis::vertical && proposal.height) {
        origin.y += alignedOffset(d[alignment.vertical], d.height(), *proposal.height);
    }
    subviews.front().place(origin, UnitPoint::topLeading(), c);
}

// MARK: MaxWidthHStack

MaxWidthHStack::Cache MaxWidthHStack::makeCache(const LayoutSubviews& subviews) const {
    // Takes all the measurements that placement needs. Each child is offered maxWidth and may
    // answer with less: with a maxWidth of 100, answers of 60 and 100 and a gap of 8 make a row
    // 168 wide.
    Cache cache;
    cache.sizes.reserve(subviews.size());
    for (const LayoutSubview& child : subviews) {
        cache.sizes.push_back(child.sizeThatFits({maxWidth, std::nullopt}));
        cache.maxHeight = std::max(cache.maxHeight, cache.sizes.back().height);
    }
    cache.spacings = rowSpacings(spacing, subviews);
    for (std::size_t i = 0; i < subviews.size(); ++i) {
        cache.sizeThatFits.width += cache.sizes[i].width + cache.spacings[i];
    }
    cache.sizeThatFits.height = cache.maxHeight;
    return cache;
}

void MaxWidthHStack::placeSubviews(Rect bounds, ProposedViewSize, const LayoutSubviews& subviews,
                                   Cache& cache) const {
    Float x = bounds.minX();
    const Float midY = bounds.minY() + bounds.height() * 0.5;
    // The second test keeps the reads inside the cached arrays if there are more subviews than
    // measured sizes.
    for (std::size_t i = 0; i < subviews.size() && i < cache.sizes.size(); ++i) {
        const Float w = cache.sizes[i].width;
        // The anchor is the child's centre, so the point lies half a width into the slot; the
        // child is offered the row's full height.
        subviews[i].place({x + w * 0.5, midY}, UnitPoint::center(), {w, cache.maxHeight});
        x += w + cache.spacings[i];
    }
}

// MARK: BottomAnchoredPositionLayout

Size BottomAnchoredPositionLayout::sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews,
                                                Cache& cache) const {
    if (!subviews.empty()) {
        // Kept for placeSubviews, which needs the child's width; the size reported below does not
        // depend on the child.
        cache.insert_or_assign(HashableProposedSize(proposal), subviews.front().sizeThatFits(proposal));
    }
    return proposalOrDefault(proposal);
}

void BottomAnchoredPositionLayout::placeSubviews(Rect bounds, ProposedViewSize proposal,
                                                 const LayoutSubviews& subviews, Cache& cache) const {
    if (subviews.empty()) {
        return;
    }
    const LayoutSubview& child = subviews.front();
    const auto cached = cache.find(HashableProposedSize(proposal));
    // Measures the child now if this proposal was not sized before.
    const Float w = cached != cache.end() ? cached->second.width : child.sizeThatFits(proposal).width;
    const Float x = bounds.origin.x + location.x, y = bounds.origin.y + location.y, half = w * 0.5;
    // In bounds from 0 to 300, a child 100 wide at x = 280 would span 230 to 330. It fits on the
    // left but not on the right, so its bottom trailing corner goes to 300. When both sides fit,
    // or neither does, the child stays centred on x.
    const bool fitsLeft = bounds.minX() < x - half, fitsRight = x + half < bounds.maxX();
    Point point{x, y};
    UnitPoint anchor = UnitPoint::bottom();
    if (fitsLeft && !fitsRight) {
        point = {bounds.maxX(), y}, anchor = UnitPoint::bottomTrailing();
    } else if (!fitsLeft && fitsRight) {
        point = {bounds.minX(), y}, anchor = UnitPoint::bottomLeading();
    }
    std::optional<Float> height;
    if (proposal.height) {
        // The child's bottom edge sits at location.y below the top of the bounds, so it is offered
        // no more height than there is above that point.
        height = std::min(*proposal.height, location.y);
    }
    child.place(point, anchor, {proposal.width, height});
}

// MARK: FullWidthScaledHeightLayout

Float FullWidthScaledHeightLayout::height(Float width) const {
    // A width of 320 at a ratio of 16 / 9 gives 180. A zero, negative, infinite or NaN ratio gives
    // 0, which avoids a division by zero and negative heights from such a ratio.
    return aspectRatio > 0 && std::isfinite(aspectRatio) ? width / aspectRatio : 0;
}

Size FullWidthScaledHeightLayout::sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews,
                                               Cache&) const {
    if (subviews.size() > 1) {
        return proposalOrDefault(proposal);
    }
    // A proposed width settles the size without asking the child, and so applies even when there
    // is none.
    if (proposal.width) {
        return {*proposal.width, height(*proposal.width)};
    }
    if (subviews.empty()) {
        return {};
    }
    // With no width to fill, the child's ideal width takes its place and the height follows from
    // it.
    const Float w = subviews.front().sizeThatFits(ProposedViewSize::unspecified()).width;
    return {w, height(w)};
}

void FullWidthScaledHeightLayout::placeSubviews(Rect bounds, ProposedViewSize, const LayoutSubviews& subviews,
                                                Cache&) const {
    if (subviews.size() == 1) {
        // The height is worked out from the width actually granted, which keeps the ratio even if
        // the bounds differ from the earlier proposal.
        subviews.front().place(bounds.origin, UnitPoint::topLeading(),
                               {bounds.width(), height(bounds.width())});
    }
}

// MARK: ConfigurableAxisStack

platform::ui::declarative::AnyView
ConfigurableAxisStack(ConfigurableAxis axis, std::optional<Float> spacing,
                      std::vector<platform::ui::declarative::AnyView> content) {
    using namespace platform::ui;
    // The alignment type held in axis selects the stack: a vertical alignment lines up children
    // across a horizontal stack, so it gives an HStackLayout, and the other case gives a
    // VStackLayout. Both branches wrap their result in AnyLayout because std::visit needs one
    // return type.
    AnyLayout layout = std::visit(
        [&](auto alignment) {
            if constexpr (std::is_same_v<decltype(alignment), VerticalAlignment>) {
                return AnyLayout(HStackLayout{alignment, spacing});
            } else {
                return AnyLayout(VStackLayout{alignment, spacing});
            }
        },
        axis);
    return declarative::layoutView(std::move(layout), std::move(content));
}

} // namespace vtr
