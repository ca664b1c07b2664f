// One measure-and-place pass of a flow layout and of an equal-width row over 10,000 children, each
// from a cold cache (the target is under 5 ms, a third of a 60 Hz frame). The equal-width row
// overflows its proposal, so every pass runs the whole width search.

#include "ViewToolbelt/Layouts/Layouts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace platform::ui;

constexpr int childCount = 10000;

/// A child that takes the smaller of its ideal width and the offered one, and remembers nothing.
class Child final : public LayoutSubviewProxy {
public:
    explicit Child(Float ideal) : ideal_(ideal) {}
    Size sizeThatFits(ProposedViewSize p) override {
        return {p.width ? std::min(*p.width, ideal_) : ideal_, 20};
    }
    ViewDimensions dimensions(ProposedViewSize p) override { return ViewDimensions(sizeThatFits(p)); }
    Float priority() override { return 0; }
    ViewSpacing spacing() override { return {}; }
    const platform::Any* layoutValue(std::type_index) override { return nullptr; }
    void place(Point position, UnitPoint, ProposedViewSize) override { benchmark::DoNotOptimize(position); }

private:
    Float ideal_;
};

struct Children {
    std::vector<Child> children;
    LayoutSubviews subviews;
    Children() {
        children.reserve(childCount);
        for (int i = 0; i < childCount; ++i) {
            children.emplace_back(Float(20 + i % 60));
        }
        for (auto& child : children) {
            subviews.emplace_back(child);
        }
    }
};

template <typename L>
void pass(benchmark::State& state, const L& layout, ProposedViewSize proposal) {
    Children children;
    for (auto _ : state) {
        auto cache = makeLayoutCache(layout, children.subviews);
        const Size size = layout.sizeThatFits(proposal, children.subviews, cache);
        layout.placeSubviews({{}, size}, proposal, children.subviews, cache);
        benchmark::DoNotOptimize(size);
    }
}

void BM_FlowLayoutPass(benchmark::State& state) {
    pass(state, vtr::FlowLayout{.horizontalSpacing = 4, .verticalSpacing = 4}, {800.0, std::nullopt});
}
BENCHMARK(BM_FlowLayoutPass)->Unit(benchmark::kMillisecond);

void BM_EqualWidthHStackPass(benchmark::State& state) {
    pass(state, vtr::EqualWidthHStack{.spacing = 2}, {100000.0, std::nullopt});
}
BENCHMARK(BM_EqualWidthHStackPass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
