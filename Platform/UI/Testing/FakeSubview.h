/*
 * Gives a layout under test children whose sizes come from a plain function, and keeps what the
 * layout asked and did for later checks. A test makes fakes with fixed or flexible, chains on
 * priority, spacing, guides or values, and passes them to the layout through subviews. Afterwards
 * it reads the measurements, the placements or the resulting frame.
 */
#pragma once

#include "Platform/UI/Layout/Layout.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace platform::ui::testing {

/// A stand-in child for testing a layout without a tree: it answers measurements with `sizing`
/// and records every measurement and placement it gets, in order.
class FakeSubview final : public LayoutSubviewProxy {
public:
    struct Placement {
        Point position;
        UnitPoint anchor;
        ProposedViewSize proposal;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    explicit FakeSubview(std::function<Size(ProposedViewSize)> sizing) : sizing_(std::move(sizing)) {}

    /// Always `size`, whatever it is offered.
    static FakeSubview fixed(Size size) {
        return FakeSubview([size](ProposedViewSize) { return size; });
    }
    /// Takes what it is offered within [min, max] in each dimension; `ideal` where unspecified.
    static FakeSubview flexible(Size min, Size ideal, Size max) {
        // Each dimension is decided alone. With min 10, ideal 50 and max 100, an offer of 150
        // gives 100, an offer of 5 gives 10 and no offer gives 50. The ideal is not clamped, and
        // min must not exceed max, as std::clamp requires.
        return FakeSubview([=](ProposedViewSize p) {
            auto pick = [](std::optional<Float> offer, Float lo, Float id, Float hi) {
                return offer ? std::clamp(*offer, lo, hi) : id;
            };
            return Size{pick(p.width, min.width, ideal.width, max.width),
                        pick(p.height, min.height, ideal.height, max.height)};
        });
    }

    FakeSubview& withPriority(Float priority) { return priority_ = priority, *this; }
    FakeSubview& withSpacing(ViewSpacing spacing) { return spacing_ = spacing, *this; }
    // Stores the key's address, so the key must outlive the fake. A second guide for the same key
    // is added beside the first, whereas withValue replaces.
    FakeSubview& withGuide(const AlignmentKey& key, std::function<Float(const ViewDimensions&)> value) {
        overrides_->emplace_back(&key, std::move(value));
        return *this;
    }
    template <LayoutValueKey K>
    FakeSubview& withValue(typename K::Value value) {
        values_.insert_or_assign(std::type_index(typeid(K)), Any(std::move(value)));
        return *this;
    }

    const std::vector<ProposedViewSize>& measurements() const { return measurements_; }
    const std::vector<Placement>& placements() const { return placements_; }
    /// The frame of the last placement, in the container's space.
    Rect frame() const {
        // Needs at least one placement. The size comes straight from sizing_, so asking for the
        // frame records no measurement. A 40 by 20 fake placed at (100, 50) with anchor (0.5, 0.5)
        // has its origin at (80, 40).
        const Placement& p = placements_.back();
        const Size size = sizing_(p.proposal);
        return {{p.position.x - p.anchor.x * size.width, p.position.y - p.anchor.y * size.height}, size};
    }

    Size sizeThatFits(ProposedViewSize proposal) override {
        measurements_.push_back(proposal);
        return sizing_(proposal);
    }
    ViewDimensions dimensions(ProposedViewSize proposal) override {
        // Goes through sizeThatFits, so this request is recorded as a measurement too.
        return ViewDimensions(sizeThatFits(proposal), overrides_);
    }
    Float priority() override { return priority_; }
    ViewSpacing spacing() override { return spacing_; }
    const Any* layoutValue(std::type_index key) override {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }
    void place(Point position, UnitPoint anchor, ProposedViewSize proposal) override {
        placements_.push_back({position, anchor, proposal});
    }

private:
    std::function<Size(ProposedViewSize)> sizing_;
    Float priority_ = 0;
    ViewSpacing spacing_;
    // Held by shared pointer, so copies of a fake share their guides, while values and records are
    // copied.
    std::shared_ptr<std::vector<ViewDimensions::Override>> overrides_ =
        std::make_shared<std::vector<ViewDimensions::Override>>();
    std::map<std::type_index, Any> values_;
    std::vector<ProposedViewSize> measurements_;
    std::vector<Placement> placements_;
};

/// Handles on `fakes`, for calling a layout.
inline LayoutSubviews subviews(std::vector<FakeSubview>& fakes) {
    LayoutSubviews result;
    // Bound by reference, so the handles are made from the caller's fakes and not from copies.
    for (auto& fake : fakes) {
        result.emplace_back(fake);
    }
    return result;
}

} // namespace platform::ui::testing
