#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Application/MainLoopDriver.h"
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Declarative/Hosting/HostingView.h"
#include "Platform/UI/Windows/Window.h"

#include <memory>
#include <string>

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
    /// The snapshot of the root's children.
    std::string dump();

    ManualClock clock;
    std::shared_ptr<Application> application;
    MainLoopDriver driver;
    std::shared_ptr<Window> window;
    std::shared_ptr<declarative::HostingView> hostingView;
};

} // namespace platform::ui::testing
