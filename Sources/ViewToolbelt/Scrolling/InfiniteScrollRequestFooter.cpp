#include "ViewToolbelt/Scrolling/InfiniteScrollRequestFooter.h"

#include "ViewToolbelt/Controls/Controls.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

namespace vtr {

using namespace platform::ui::declarative;

namespace {

platform::Awaitable<void> loadMore(State<bool> isLoading, std::shared_ptr<std::uint64_t> newest,
                                   std::function<platform::Awaitable<void>()> task) {
    const std::uint64_t mine = ++*newest;
    isLoading.set(true);
    try {
        co_await task();
    } catch (...) {
        // The load cannot fail; a cancelled one ends like a normal return.
    }
    // A load cancelled by a disappearance may return after the next appearance started another:
    // only the newest one ends the spinner.
    if (*newest == mine) {
        isLoading.set(false);
    }
}

} // namespace

AnyView InfiniteScrollRequestFooter(std::function<platform::Awaitable<void>()> task) {
    return ViewBody("InfiniteScrollRequestFooter", [task](ViewContext& context) {
        auto isLoading = context.state(false);
        auto newest = *context.state(std::make_shared<std::uint64_t>(0));
        auto row = either(*isLoading,
                          VTRProgressView{ProgressView(), std::nullopt, "small"}.body().frame(
                              AnyView::FrameBounds{.maxWidth = INFINITY, .minHeight = 44}),
                          Color(platform::ui::Color::clear())
                              .frame(std::nullopt, 0)
                              .trait("listRowInsets", std::string("default")));
        return ZStack({row})
            .task([isLoading, newest, task] { return loadMore(isLoading, newest, task); })
            .trait("taskPriority", std::string("userInitiated"))
            .trait("listRowSeparator", std::string("hidden"))
            .animation(Animation{"default", 0.35}, platform::Any(*isLoading));
    });
}

} // namespace vtr
