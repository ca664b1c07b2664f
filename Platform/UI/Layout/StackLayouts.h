#pragma once

#include "Platform/UI/Layout/Layout.h"

#include <optional>
#include <variant>

namespace platform::ui {

/// Children in a row or column. Along the axis a proposed length, less the gaps, is shared out:
/// higher layout priorities first (each group keeps back the minimum lengths of the groups below
/// it), and within a group the least flexible child first (flexibility = its length for an infinite
/// proposal less its length for a zero one), each offered an equal part of what is left. An
/// unspecified length lets every child take its ideal length. Across the axis every child gets the
/// stack's proposal and is aligned by its guide. The gaps are `spacing`, or each pair's preferred
/// `ViewSpacing` distance when it is none.
struct HStackLayout {
    using Cache = std::monostate;

    VerticalAlignment alignment = VerticalAlignment::center();
    std::optional<Float> spacing;

    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const;
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const;
    ViewSpacing preferredSpacing(const LayoutSubviews& subviews, Cache&) const;
    friend bool operator==(const HStackLayout&, const HStackLayout&) = default;
};

struct VStackLayout {
    using Cache = std::monostate;

    HorizontalAlignment alignment = HorizontalAlignment::center();
    std::optional<Float> spacing;

    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const;
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const;
    ViewSpacing preferredSpacing(const LayoutSubviews& subviews, Cache&) const;
    friend bool operator==(const VStackLayout&, const VStackLayout&) = default;
};

/// Children on top of each other (the last in front), each offered the whole proposal and aligned
/// by `alignment`; the stack is the union of the aligned children.
struct ZStackLayout {
    using Cache = std::monostate;

    Alignment alignment = Alignment::center();

    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const;
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const;
    friend bool operator==(const ZStackLayout&, const ZStackLayout&) = default;
};

} // namespace platform::ui
