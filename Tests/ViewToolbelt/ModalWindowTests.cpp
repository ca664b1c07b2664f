/*
 * Drives `modalWindow` through a hosted view tree and checks when its window appears, what it
 * shows and when the dismiss callback runs. `ModalFixture` owns the item, title and dismissal
 * count that the tree reads and writes; a test changes them, calls `update` to describe the tree
 * again and let it settle, then looks at the presenter or its window. Some tests detach the
 * hosting view from its window, or split describing from settling, to pin down the order of
 * events.
 */
#include "ViewToolbelt/Windows/ModalWindow.h"

#include "Platform/Foundation/Hasher.h"
#include "Platform/UI/Testing/TestHost.h"
#include "Platform/UI/Windows/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ui::testing::TestHost;

// A view with a modal window over `item`; `update` re-describes the tree with the current values.
struct ModalFixture {
    std::optional<int> item;
    std::optional<std::string> title;
    int dismissals = 0;
    // Must stay the last data member: `root()` runs during its initialisation and reads `title`,
    // which has to be constructed by then.
    TestHost host{root()};

    // The binding reaches `item` through `this` and so sees its current value, while `title` is
    // passed by value on each call. A changed title therefore reaches the tree only through
    // another `describe`. The tag on the content lets a test find the view for a given item.
    ui::AnyView root() {
        ui::Binding<std::optional<int>> binding([this] { return item; },
                                                [this](std::optional<int> v) { item = v; });
        return modalWindow<int>(
            ui::Text("base"), binding, {title}, [this] { ++dismissals; },
            [](const int& i) { return ui::Text("item " + std::to_string(i)).tag(platform::Any(i)); });
    }
    // Leaves out the settling, for tests that need to look at the state between the graph update
    // and the work deferred after it.
    void describe() { host.hostingView->setRootView(root()); }
    void update() {
        describe();
        host.settle();
    }
    // Finds the presenter through the controllers of the hosting view's direct subviews; null if
    // none of them is a presenter.
    std::shared_ptr<ModalWindowPresentingViewController> presenter() {
        for (const auto& view : host.hostingView->subviews()) {
            if (auto c =
                    std::dynamic_pointer_cast<ModalWindowPresentingViewController>(view->viewController())) {
                return c;
            }
        }
        return nullptr;
    }
    std::shared_ptr<platform::ui::Window> shownWindow() {
        auto p = presenter();
        return p && p->presentedViewController() ? p->modalWindow(p->presentedViewController()) : nullptr;
    }
};

// An empty title and a missing one are different values. The hash takes a presence flag first and
// adds the title only when there is one.
TEST(ModalWindowOptions, EqualityAndHashFollowTheTitleAndItsPresence) {
    using O = ModalWindowPresentationOptions;
    EXPECT_EQ(O{}, O{});
    EXPECT_NE(O{}, O{std::string()});
    EXPECT_EQ(O{"a"}.hashValue(), platform::hashValues(true, std::string("a")));
    EXPECT_EQ(O{}.hashValue(), platform::hashValues(false));
    EXPECT_NE(O{std::string()}.hashValue(), O{}.hashValue());
}

TEST(ModalWindow, WaitsForAWindowBeforePresenting) {
    ModalFixture f;
    // Swapping in a plain view takes the hosting view out of its window, so the item is set while
    // there is nowhere to present from.
    f.host.window->setContentView(std::make_shared<platform::ui::View>());
    f.item = 1;
    f.update();
    ASSERT_NE(f.presenter(), nullptr);
    EXPECT_FALSE(f.presenter()->hasPresented());
    EXPECT_TRUE(f.presenter()->presentedViewControllers().empty());

    // Putting the view back is enough to present: the tree is not described again, only settled.
    f.host.window->setContentView(f.host.hostingView);
    f.host.settle();
    auto window = f.shownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title, ""); // no title given
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(f.dismissals, 0);
}

TEST(ModalWindow, AnItemClearedBeforeAWindowCameNeverPresents) {
    ModalFixture f;
    f.host.window->setContentView(std::make_shared<platform::ui::View>());
    f.item = 1;
    f.update();
    // Cleared while still waiting, so the later return to a window must find nothing to show, and
    // `onDismiss` stays silent because no window ever opened.
    f.item.reset();
    f.update();
    f.host.window->setContentView(f.host.hostingView);
    f.host.settle();
    EXPECT_TRUE(f.presenter()->presentedViewControllers().empty());
    EXPECT_EQ(f.dismissals, 0);
}

TEST(ModalWindow, ANewItemReplacesTheContentInTheSameWindow) {
    ModalFixture f;
    f.title = "First";
    f.item = 1;
    f.update();
    auto window = f.shownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title, "First");
    f.title = "Second";
    f.item = 2;
    f.update();
    // The window is reused and keeps its first title, although the options now say "Second"; only
    // the content follows the new item.
    EXPECT_EQ(f.shownWindow(), window);
    EXPECT_EQ(window->title, "First");
    auto hosting =
        std::dynamic_pointer_cast<ModalHostingViewController>(f.presenter()->presentedViewController());
    // The modal content has a graph of its own, which is updated here before searching it for the
    // tag of item 2.
    hosting->hostingView().graph().update();
    EXPECT_NE(hosting->hostingView().graph().root().find(platform::Any(2)), nullptr);
    EXPECT_EQ(f.dismissals, 0);
}

TEST(ModalWindow, ClearingTheItemCallsOnDismissOnceAfterTheUpdate) {
    ModalFixture f;
    // A second round proves that a dismissal leaves the presenter able to present again.
    for (int round = 1; round <= 2; ++round) {
        f.item = round;
        f.update();
        auto window = f.shownWindow();
        ASSERT_NE(window, nullptr);
        f.item.reset();
        f.describe();
        // Updates the graph without settling the host, which separates hiding the window from the
        // callback. In round 2 the count is still 1 here and becomes 2 only after `settle`.
        f.host.graph().update();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(f.dismissals, round - 1); // not during the update
        f.host.settle();
        EXPECT_EQ(f.dismissals, round);
        EXPECT_FALSE(f.presenter()->hasPresented());
    }
}

TEST(ModalWindow, UserCloseClearsTheItemAndCallsOnDismissOnce) {
    ModalFixture f;
    f.item = 7;
    f.update();
    auto window = f.shownWindow();
    ASSERT_NE(window, nullptr);
    // Closing from the window's side writes nil through the binding and calls `onDismiss` before
    // returning, with no settling in between.
    window->performClose();
    EXPECT_EQ(f.item, std::nullopt);
    EXPECT_EQ(f.dismissals, 1);
    // The tree now sees the cleared item as well; the same closing must not be counted a second
    // time.
    f.update();
    f.host.settle();
    EXPECT_EQ(f.dismissals, 1);
    EXPECT_TRUE(f.presenter()->presentedViewControllers().empty());
}

} // namespace
} // namespace vtr
