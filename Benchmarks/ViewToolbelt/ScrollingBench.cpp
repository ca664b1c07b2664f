// One scroll step over 1,000 rows carrying 100 sticky-header trackers and 1,000 visibility trackers:
// the offset moves and the update cycle runs to rest (the target is under 5 ms in a release build, a
// third of a 60 Hz frame).

#include "ViewToolbelt/Scrolling/StickyHeaders.h"
#include "ViewToolbelt/Scrolling/VisibilityTracking.h"

#include "Platform/UI/Testing/TestHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

namespace ui = platform::ui::declarative;
using namespace std::chrono_literals;

constexpr int rowCount = 1000;
constexpr int stickyCount = 100;

ui::AnyView rows() {
    std::vector<ui::AnyView> views;
    views.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i) {
        ui::AnyView row = ui::Color(platform::ui::Color::black()).frame(300, 40);
        if (i < stickyCount) {
            row = row.overlay(
                vtr::StickyHeaderView(ui::Binding<std::optional<platform::Any>>::constant(std::nullopt),
                                      {0, 10}, true, ui::Text("header")));
        }
        views.push_back(vtr::onVisible(row, 0.5, 1s, false, {}, [] {}));
    }
    return vtr::stickyHeaderSupport(
        ui::ScrollView(ui::VStack(platform::ui::VStackLayout{.spacing = 0}, views)));
}

void BM_ScrollStep(benchmark::State& state) {
    platform::ui::testing::TestHost host(rows(), {400, 600});
    host.window->makeMainWindow();
    ui::Node* scroll = ui::scrolling::find(host.graph().root());
    platform::ui::Float offset = 0;
    for (auto _ : state) {
        offset = offset >= 2000 ? 0 : offset + 13;
        ui::scrolling::scrollTo(*scroll, {0, offset});
        host.settle();
    }
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
