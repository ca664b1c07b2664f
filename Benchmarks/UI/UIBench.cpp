// The declarative tree at size: a layout pass of a column of 10,000 fixed-size rows (the target is
// under 5 ms, a third of a 60 Hz frame), and an update cycle after a state change in one row.

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

namespace ui = platform::ui;
using platform::ui::Float;
namespace declarative = platform::ui::declarative;

constexpr int rowCount = 10000;

struct Row {
    int index;
    std::shared_ptr<std::vector<std::optional<declarative::State<int>>>> states;

    declarative::AnyView body(declarative::ViewContext& context) const {
        auto count = context.state(0);
        (*states)[static_cast<std::size_t>(index)] = count;
        return declarative::Color(ui::Color::grey(0.5)).frame(100, 20);
    }
    friend bool operator==(const Row& a, const Row& b) { return a.index == b.index; }
};

// Rows that are fixed-size views themselves: a frame over a colour.
declarative::AnyView plainColumn() {
    std::vector<int> indices(rowCount);
    for (int i = 0; i < rowCount; ++i) {
        indices[static_cast<std::size_t>(i)] = i;
    }
    return declarative::VStack(
        ui::VStackLayout{.spacing = 0},
        {declarative::ForEach(
            indices, [](int i) { return i; },
            [](int) { return declarative::Color(ui::Color::grey(0.5)).frame(100, 20); })});
}

// Rows that are views of the application's own, each with state, over the same fixed-size content.
declarative::AnyView
column(const std::shared_ptr<std::vector<std::optional<declarative::State<int>>>>& states) {
    std::vector<int> indices(rowCount);
    for (int i = 0; i < rowCount; ++i) {
        indices[static_cast<std::size_t>(i)] = i;
    }
    return declarative::VStack(ui::VStackLayout{.spacing = 0},
                               {declarative::ForEach(
                                   indices, [](int i) { return i; },
                                   [&](int i) {
                                       return declarative::AnyView(Row{i, states});
                                   })});
}

void layoutPasses(benchmark::State& state, declarative::AnyView root) {
    declarative::ViewGraph graph(std::move(root));
    graph.setSize({400, 800});
    graph.update();
    Float width = 400;
    for (auto _ : state) {
        // A width never offered before: nothing is evaluated, every row is measured and placed again.
        width += 1;
        graph.setSize({width, 800});
        graph.update();
    }
    platform::MainQueue::shared().poll();
}

void BM_LayoutPassOfTenThousandFixedRows(benchmark::State& state) {
    layoutPasses(state, plainColumn());
}
BENCHMARK(BM_LayoutPassOfTenThousandFixedRows)->Unit(benchmark::kMillisecond);

void BM_LayoutPassOfTenThousandStatefulRows(benchmark::State& state) {
    layoutPasses(state,
                 column(std::make_shared<std::vector<std::optional<declarative::State<int>>>>(rowCount)));
}
BENCHMARK(BM_LayoutPassOfTenThousandStatefulRows)->Unit(benchmark::kMillisecond);

void BM_OneRowStateChange(benchmark::State& state) {
    auto states = std::make_shared<std::vector<std::optional<declarative::State<int>>>>(rowCount);
    declarative::ViewGraph graph(column(states));
    graph.setSize({400, 800});
    graph.update();
    int value = 0;
    for (auto _ : state) {
        (*states)[rowCount / 2]->set(++value);
        graph.update();
    }
    platform::MainQueue::shared().poll();
}
BENCHMARK(BM_OneRowStateChange)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
