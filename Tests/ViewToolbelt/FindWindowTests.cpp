/*
 * Checks a hidden view that reports which window its tree is in, and the callbacks for key state,
 * visibility and screen that follow that window. The tests move a hosted tree between windows or
 * change the window itself, then settle the host so that pending reports arrive before they are
 * counted. Events of a window the tree has left must go unheard.
 */
#include "ViewToolbelt/Windows/FindWindow.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ui::Screen;
using platform::ui::Window;
using platform::ui::testing::TestHost;

// Making a new window key takes that state from the previous one, so the order in which windows
// are created matters to the tests.
std::shared_ptr<Window> keyWindow() {
    auto window = Window::make({{0, 0}, {200, 200}});
    window->makeKeyAndOrderFront();
    return window;
}

// Moves the host's tree into `window`'s content view.
void moveTree(TestHost& host, const std::shared_ptr<Window>& window) {
    // Adding the view to a new parent also takes it out of the old one, so a move is reported as
    // one change, with no null between the windows.
    window->contentView()->addSubview(host.hostingView);
    host.settle();
}

TEST(WindowFinding, FinderReportsEachMoveAfterTheBaseAndTakesNoHit) {
    std::vector<std::shared_ptr<Window>> will, did;
    TestHost host(ui::Text("content").background(hiddenWindowFinder(
        [&](const auto& w) { will.push_back(w); }, [&](const auto& w) { did.push_back(w); })));
    EXPECT_EQ(did, std::vector<std::shared_ptr<Window>>{host.window});
    auto other = keyWindow();
    moveTree(host, other);
    // Leaving without a new parent reports null, the third entry in both lists.
    host.hostingView->removeFromSuperview();
    EXPECT_EQ(will, (std::vector<std::shared_ptr<Window>>{host.window, other, nullptr}));
    EXPECT_EQ(did, (std::vector<std::shared_ptr<Window>>{host.window, other, nullptr}));
}

TEST(WindowFinding, BecameKeyFollowsTheViewToItsNewWindow) {
    int actions = 0;
    TestHost host(onWindowBecameKey(ui::Text("content"), false, [&] { ++actions; }));
    auto first = keyWindow();
    moveTree(host, first);
    EXPECT_EQ(actions, 0); // key already on arrival; without initial nothing runs

    // Creating the second window makes the first resign. Only after that can the first become key
    // again and count as a change.
    auto second = keyWindow();
    host.settle();
    first->makeKeyWindow();
    host.settle();
    EXPECT_EQ(actions, 1);

    moveTree(host, second);
    second->makeKeyWindow(); // the first resigns unheard; the state stays true
    host.settle();
    first->makeKeyWindow(); // the second resigns; the first, no longer followed, becomes key unheard
    host.settle();
    EXPECT_EQ(actions, 1);
    // The second window resigned while it was followed, so the state is false again and this
    // counts as a new change.
    second->makeKeyWindow();
    host.settle();
    EXPECT_EQ(actions, 2);
}

TEST(WindowFinding, BecameKeyWithInitialRunsOnceInAKeyWindow) {
    int actions = 0;
    TestHost host(onWindowBecameKey(ui::Text("content"), true, [&] { ++actions; }));
    auto window = keyWindow();
    moveTree(host, window);
    EXPECT_EQ(actions, 1);
    // Settling again must not repeat the initial run while the window stays key.
    host.settle();
    EXPECT_EQ(actions, 1);
}

TEST(WindowFinding, VisibilityReportsTheFirstValueThenEveryChange) {
    std::vector<bool> reports;
    TestHost host(
        onWindowVisibilityChanged(ui::Text("content"), false, [&](bool v) { reports.push_back(v); }));
    // The current value is reported at once, even with false passed as the second argument.
    EXPECT_EQ(reports, std::vector<bool>{true});
    host.window->orderOut();
    host.settle();
    host.window->orderFront();
    host.settle();
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
}

TEST(WindowFinding, ScreenIsReportedOnEveryMoveAndChange) {
    std::vector<std::shared_ptr<Screen>> reports;
    TestHost host(
        onWindowDidChangeScreen(ui::Text("content"), [&](auto screen) { reports.push_back(screen); }));
    // The number of reports made while the host is built is not fixed, so later ones are counted
    // from here.
    const auto start = reports.size();
    ASSERT_GE(start, 1u);
    auto screen = std::make_shared<Screen>(platform::ui::Rect{{0, 0}, {800, 600}}, 2);
    host.window->setScreen(screen);
    host.settle();
    host.window->setContentView(std::make_shared<platform::ui::View>()); // the tree leaves the window
    host.settle();
    // The count is asserted first because the next two lines index up to start + 1.
    ASSERT_EQ(reports.size(), start + 2);
    EXPECT_EQ(reports[start], screen);
    EXPECT_EQ(reports[start + 1], nullptr);
}

} // namespace
} // namespace vtr
