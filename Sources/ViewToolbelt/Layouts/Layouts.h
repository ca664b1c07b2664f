#pragma once

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Layout/AnyLayout.h"
#include "Platform/UI/Layout/Layout.h"
#include "Platform/UI/Layout/StackLayouts.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vtr {

using platform::ui::Alignment;
using platform::ui::Axis;
using platform::ui::Float;
using platform::ui::HorizontalAlignment;
using platform::ui::LayoutSubviews;
using platform::ui::Point;
using platform::ui::ProposedViewSize;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::VerticalAlignment;

/// A size proposal usable as a hash key. Components compare as numbers: an unspecified component
/// equals only an unspecified one, a NaN component equals nothing and −0 equals +0.
struct HashableProposedSize {
    std::optional<Float> width;
    std::optional<Float> height;

    HashableProposedSize() = default;
    HashableProposedSize(ProposedViewSize proposal) : width(proposal.width), height(proposal.height) {}

    ProposedViewSize proposal() const { return {width, height}; }
    std::size_t hash() const;
    friend bool operator==(const HashableProposedSize&, const HashableProposedSize&) = default;
};

/// Does `key` equal itself? A key holding NaN never does, so a table can never find it again.
inline bool isSelfEqual(const HashableProposedSize& key) {
    return key == key;
}

} // namespace vtr

template <>
struct std::hash<vtr::HashableProposedSize> {
    std::size_t operator()(const vtr::HashableProposedSize& size) const { return size.hash(); }
};

namespace vtr {

/// A child of an `EqualWidthHStack` with this value set keeps its own width, does not count
/// towards the common width and, when flexible, shares the row's spare width.
struct EqualWidthHStackIgnoredKey {
    using Value = bool;
    static bool defaultValue() { return false; }
};
/// Where a child of an `EqualWidthHStack` sits in its slot; centred when unset.
struct EqualWidthHStackAlignmentKey {
    using Value = std::optional<HorizontalAlignment>;
    static Value defaultValue() { return std::nullopt; }
};

/// A row in which every participating child gets the width of the widest one. When that row is
/// wider than the proposal, a common width that fits is searched with exactly four bisection probes
/// over [1, widest width]; the last probe that fitted is kept for placement. A flexible child (one
/// that takes an infinite width when offered it) that is ignored shares the spare width.
struct EqualWidthHStack {
    static constexpr int searchProbes = 4;

    std::optional<Float> spacing;
    VerticalAlignment verticalAlignment = VerticalAlignment::center();

    struct Cache {
        struct Entry {
            Size maxSize;
            std::vector<Size> proposedSizes;
            std::vector<bool> flexibleWidths;
            std::vector<Float> spacings;
            Size sizeThatFits;
        };
        Entry unspecified;
        std::unordered_map<Float, Entry> byProposedWidth;
    };

    Cache makeCache(const LayoutSubviews& subviews) const;
    void updateCache(Cache& cache, const LayoutSubviews& subviews) const;
    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache& cache) const;
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                       Cache& cache) const;
    friend bool operator==(const EqualWidthHStack&, const EqualWidthHStack&) = default;

private:
    Cache::Entry entry(ProposedViewSize proposal, const LayoutSubviews& subviews) const;
};

/// Children left to right in rows, a new row starting when the next child would pass the proposed
/// width. A child with a positive priority narrows the frame before it instead of breaking the row.
/// The arrangement is kept per proposed width and made again when the number of children changes.
struct FlowLayout {
    Float horizontalSpacing = 8;
    Float verticalSpacing = 8;
    VerticalAlignment alignment = VerticalAlignment::center();
    HorizontalAlignment horizontalRowAlignment = HorizontalAlignment::leading();

    struct RowInfo {
        std::size_t begin = 0;
        std::size_t end = 0;
        Float width = 0;
    };
    struct LayoutInfo {
        std::vector<Rect> childFrames;
        Size containerSize;
        std::vector<RowInfo> rows;
    };
    struct Cache {
        /// Keyed by the proposed width; NaN is kept as unspecified so every key finds itself.
        std::map<std::optional<Float>, LayoutInfo> layoutInfoByProposedWidth;
    };

    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache& cache) const;
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                       Cache& cache) const;
    friend bool operator==(const FlowLayout&, const FlowLayout&) = default;

private:
    const LayoutInfo& layoutInfo(ProposedViewSize proposal, const LayoutSubviews& subviews,
                                 Cache& cache) const;
};

/// Offers its one child `fraction` of the proposed length along `axis` and claims the whole length
/// itself, aligning the child inside it. Sizes are kept for the last 32 child proposals.
struct ProportionalLayout {
    static constexpr std::size_t cacheCapacity = 32;

    Float fraction = 1;
    Axis axis = Axis::horizontal;
    Alignment alignment = Alignment::center();

    struct Cache {
        std::unordered_map<HashableProposedSize, Size> sizesByProposal;
        std::deque<HashableProposedSize> orderedProposals;
    };

    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache& cache) const;
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                       Cache& cache) const;
    friend bool operator==(const ProportionalLayout&, const ProportionalLayout&) = default;

private:
    ProposedViewSize childProposal(ProposedViewSize proposal) const;
};

/// A row whose children are each offered `maxWidth`; measured once per set of children, the same
/// size for every proposal, centred vertically in its bounds.
struct MaxWidthHStack {
    std::optional<Float> maxWidth;
    std::optional<Float> spacing;

    struct Cache {
        Float maxHeight = 0;
        std::vector<Size> sizes;
        std::vector<Float> spacings;
        Size sizeThatFits;
    };

    Cache makeCache(const LayoutSubviews& subviews) const;
    void updateCache(Cache& cache, const LayoutSubviews& subviews) const { cache = makeCache(subviews); }
    Size sizeThatFits(ProposedViewSize, const LayoutSubviews&, Cache& cache) const {
        return cache.sizeThatFits;
    }
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                       Cache& cache) const;
    friend bool operator==(const MaxWidthHStack&, const MaxWidthHStack&) = default;
};

/// Places its first child with its bottom edge on `location` (relative to the bounds' origin),
/// centred on it unless that crosses exactly one side of the bounds, when it is pushed against
/// that side. The child's size is kept per proposal for placement.
struct BottomAnchoredPositionLayout {
    Point location;

    using Cache = std::unordered_map<HashableProposedSize, Size>;

    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache& cache) const;
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                       Cache& cache) const;
    friend bool operator==(const BottomAnchoredPositionLayout&,
                           const BottomAnchoredPositionLayout&) = default;
};

/// Gives its one child the full proposed width and the height that `aspectRatio` (width ÷ height)
/// makes of it. A ratio that is not a positive finite number gives height 0.
struct FullWidthScaledHeightLayout {
    using Cache = std::monostate;

    Float aspectRatio = 1;

    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const;
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews, Cache&) const;
    friend bool operator==(const FullWidthScaledHeightLayout&, const FullWidthScaledHeightLayout&) = default;

private:
    Float height(Float width) const;
};

/// The axis of a `ConfigurableAxisStack` with the alignment across it.
using ConfigurableAxis = std::variant<VerticalAlignment /* horizontal */, HorizontalAlignment /* vertical */>;

/// `content` in a row or a column chosen by `axis`, through one `AnyLayout` so that switching the
/// axis keeps the children and their state.
platform::ui::declarative::AnyView
ConfigurableAxisStack(ConfigurableAxis axis, std::optional<Float> spacing,
                      std::vector<platform::ui::declarative::AnyView> content);

} // namespace vtr
