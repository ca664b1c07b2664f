#pragma once

#include "Platform/Foundation/Any.h"
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Layout/Alignment.h"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <typeindex>
#include <vector>

namespace platform::ui {

/// A proposal as layouts see it: a NaN component is unspecified and a negative one is 0, so that no
/// layout has to guard against either.
inline ProposedViewSize sanitized(ProposedViewSize proposal) {
    auto clean = [](std::optional<Float> value) -> std::optional<Float> {
        if (!value || std::isnan(*value)) {
            return std::nullopt;
        }
        return std::max<Float>(*value, 0);
    };
    return {clean(proposal.width), clean(proposal.height)};
}

/// The proposal's dimension along `axis`.
inline std::optional<Float> along(const ProposedViewSize& proposal, Axis axis) {
    return axis == Axis::horizontal ? proposal.width : proposal.height;
}
inline Float along(Size size, Axis axis) {
    return axis == Axis::horizontal ? size.width : size.height;
}
inline Axis across(Axis axis) {
    return axis == Axis::horizontal ? Axis::vertical : Axis::horizontal;
}
/// A proposal from its components along `axis` and across it.
inline ProposedViewSize proposal(Axis axis, std::optional<Float> along, std::optional<Float> across) {
    return axis == Axis::horizontal ? ProposedViewSize{along, across} : ProposedViewSize{across, along};
}

/// The gap a view prefers on each side. Two neighbours keep the larger of their facing preferences;
/// every view prefers `defaultGap` unless it says otherwise.
struct ViewSpacing {
    static constexpr Float defaultGap = 8;

    Float top = defaultGap;
    Float leading = defaultGap;
    Float bottom = defaultGap;
    Float trailing = defaultGap;

    static ViewSpacing zero() { return {0, 0, 0, 0}; }

    /// The gap between this view and `next`, which follows it along `axis`.
    Float distance(const ViewSpacing& next, Axis axis) const {
        return axis == Axis::vertical ? std::max(bottom, next.top) : std::max(trailing, next.leading);
    }
    /// Keeps the larger preference on every side.
    void formUnion(const ViewSpacing& other) {
        top = std::max(top, other.top), leading = std::max(leading, other.leading);
        bottom = std::max(bottom, other.bottom), trailing = std::max(trailing, other.trailing);
    }
    friend bool operator==(const ViewSpacing&, const ViewSpacing&) = default;
};

/// A key of a value that a view hands to the layout of its container (`layoutValue`): the type of
/// the value and what a view that sets none has.
template <typename K>
concept LayoutValueKey = requires {
    typename K::Value;
    { K::defaultValue() } -> std::convertible_to<typename K::Value>;
};

/// What a subview handle asks of the thing it stands for: a node of the tree, or a test fixture.
class LayoutSubviewProxy {
public:
    virtual ~LayoutSubviewProxy() = default;
    /// `proposal` is sanitized.
    virtual Size sizeThatFits(ProposedViewSize proposal) = 0;
    virtual ViewDimensions dimensions(ProposedViewSize proposal) = 0;
    virtual Float priority() = 0;
    virtual ViewSpacing spacing() = 0;
    /// The value the view set under `key`, or null when it set none.
    virtual const Any* layoutValue(std::type_index key) = 0;
    /// Places the view so that its `anchor` point lands on `position` (in the container's space),
    /// at the size it reports for `proposal` (sanitized).
    virtual void place(Point position, UnitPoint anchor, ProposedViewSize proposal) = 0;
};

/// A layout's handle on one of its children. Cheap to copy; valid during the layout call that
/// received it.
class LayoutSubview {
public:
    explicit LayoutSubview(LayoutSubviewProxy& proxy) : proxy_(&proxy) {}

    Size sizeThatFits(ProposedViewSize proposal) const { return proxy_->sizeThatFits(sanitized(proposal)); }
    ViewDimensions dimensions(ProposedViewSize proposal) const {
        return proxy_->dimensions(sanitized(proposal));
    }
    /// The layout priority (0 unless the view sets one); higher priorities are sized first.
    Float priority() const { return proxy_->priority(); }
    ViewSpacing spacing() const { return proxy_->spacing(); }

    /// The value the view set for `K`, else `K::defaultValue()`.
    template <LayoutValueKey K>
    typename K::Value operator[](K) const {
        if (const Any* value = proxy_->layoutValue(typeid(K))) {
            if (auto* typed = value->get<typename K::Value>()) {
                return *typed;
            }
        }
        return K::defaultValue();
    }

    /// Places the view's `anchor` at `position` and sizes it for `proposal`.
    void place(Point position, UnitPoint anchor = UnitPoint::topLeading(),
               ProposedViewSize proposal = ProposedViewSize::unspecified()) const {
        proxy_->place(position, anchor, sanitized(proposal));
    }

    friend bool operator==(const LayoutSubview& a, const LayoutSubview& b) { return a.proxy_ == b.proxy_; }

private:
    LayoutSubviewProxy* proxy_;
};

using LayoutSubviews = std::vector<LayoutSubview>;

/// A layout: sizes itself from a proposal and its subviews, then places them in the bounds it gets.
/// Its `Cache` lives with the container that uses it, made by `makeCache(subviews)` (or
/// default-made) and refreshed by `updateCache(cache, subviews)` (or made again) when the subviews
/// change. It may state the spacing it prefers around itself (`preferredSpacing(subviews, cache)`;
/// by default the standard gap on every side). A layout is a value: equal layouts lay
/// out alike.
template <typename L>
concept Layout = requires(const L& layout, ProposedViewSize proposal, const LayoutSubviews& subviews,
                          typename L::Cache& cache, Rect bounds) {
    typename L::Cache;
    { layout.sizeThatFits(proposal, subviews, cache) } -> std::same_as<Size>;
    layout.placeSubviews(bounds, proposal, subviews, cache);
};

template <Layout L>
typename L::Cache makeLayoutCache(const L& layout, const LayoutSubviews& subviews) {
    if constexpr (requires { layout.makeCache(subviews); }) {
        return layout.makeCache(subviews);
    } else {
        (void)layout, (void)subviews;
        return typename L::Cache{};
    }
}

template <Layout L>
void updateLayoutCache(const L& layout, typename L::Cache& cache, const LayoutSubviews& subviews) {
    if constexpr (requires { layout.updateCache(cache, subviews); }) {
        layout.updateCache(cache, subviews);
    } else {
        cache = makeLayoutCache(layout, subviews);
    }
}

template <Layout L>
ViewSpacing layoutSpacing(const L& layout, const LayoutSubviews& subviews, typename L::Cache& cache) {
    if constexpr (requires { layout.preferredSpacing(subviews, cache); }) {
        return layout.preferredSpacing(subviews, cache);
    } else {
        (void)layout, (void)subviews, (void)cache;
        return ViewSpacing{};
    }
}

} // namespace platform::ui
