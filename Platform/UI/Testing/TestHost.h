#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Application/MainLoopDriver.h"
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Declarative/Hosting/HostingView.h"
#include "Platform/UI/Windows/Window.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui::testing {

/// Mounts a declarative root for a test: an application on a `ManualClock`, a window whose content
/// view hosts the tree at `size`, and the first update cycle already run. Time moves only through
/// `advance`; the destructor drains the main queue so that no work of the test outlives it.
class TestHost {
public:
    explicit TestHost(declarative::AnyView root, Size size = {400, 300});
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    /// Runs the main queue until idle (pending update cycles included).
    void settle() { driver.runUntilIdle(); }
    /// Moves the clock forward and runs what comes due.
    void advance(Clock::Duration by) { driver.advance(by); }
    /// Resizes the window and hosting view, then settles.
    void resize(Size size);

    declarative::ViewGraph& graph() { return hostingView->graph(); }
    /// The first node carrying `tag` in tree order, or null.
    declarative::Node* find(const Any& tag) { return graph().root().find(tag); }
    /// Presses the button at or under the node tagged `tag`, then settles; false when there is none.
    bool press(const Any& tag);
    // MARK: Input. Points are in the window's content space (the host's space); each call sends
    // its event through the application (monitors first) stamped with the clock's time, then
    // settles.

    void mouseDown(Point point, int clickCount = 1);
    void mouseDragged(Point point);
    /// `predictedEnd`: where the drag is to be predicted to rest, instead of from its velocity.
    void mouseUp(Point point, int clickCount = 1, std::optional<Point> predictedEnd = std::nullopt);
    /// A press at `from`, drags through `steps` even steps to `to` (`stepDuration` apart on the
    /// clock), and a release at `to`.
    void drag(Point from, Point to, int steps = 1, Clock::Duration stepDuration = {},
              std::optional<Point> predictedEnd = std::nullopt);
    /// `count` clicks in a row at `point`.
    void tap(Point point, int count = 1);
    /// Moves the pointer to `point`.
    void hover(Point point);
    void scroll(Point point, Float deltaX, Float deltaY);
    /// A key down (or up) with `keyCode` and `characters`.
    void key(std::uint16_t keyCode, std::string characters = {}, bool down = true,
             Event::ModifierFlags flags = 0);
    /// Sends `event` to the application as the user's input; the window is this host's when unset.
    void send(Event event);
    /// The names of the cursors set so far, in order.
    std::vector<std::string> cursorsSet() const;

    /// The sheet attached to the window, or null.
    std::shared_ptr<declarative::SheetWindow> sheet();
    /// Closes the attached sheet as the user would, then settles; false when there is none.
    bool dismissSheetAsUser();
    /// The snapshot of the root's children.
    std::string dump();

    ManualClock clock;
    std::shared_ptr<Application> application;
    MainLoopDriver driver;
    std::shared_ptr<Window> window;
    std::shared_ptr<declarative::HostingView> hostingView;
};

} // namespace platform::ui::testing
