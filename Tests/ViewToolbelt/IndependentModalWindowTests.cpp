/*
 * Drives a window that is presented while an optional item has a value, and checks how it opens,
 * takes its options, swaps its content and closes. A fixture owns the item, the options, an event
 * log and the windows handed out by the configuration closure. Tests change the item or options
 * and then call update(), which rebuilds the root view and settles the host; until then the
 * presentation does not see the change. The last test uses windows directly, without the fixture,
 * to check saved frames.
 */
#include "../Support/ScopedEnvironment.h"
#include "../Support/TemporaryDirectory.h"
#include "ViewToolbelt/Windows/IndependentModalWindow.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ui::Rect;
using platform::ui::Toolbar;
using platform::ui::Window;
using platform::ui::testing::TestHost;
using Options = IndependentModalWindowPresentationOptions;

// A view with an independent window over `item`; the configuration closure hands out each window.
struct IndependentFixture {
    std::optional<int> item;
    Options options;
    std::vector<std::string> events;
    std::vector<std::shared_ptr<Window>> windows;
    // As the last member it is destroyed first, while the item, log and windows that its views'
    // closures refer to still exist.
    TestHost host{ui::Text("placeholder")};

    IndependentFixture() {
        // The closures here and in root() capture this, so the fixture must stay at one address
        // while they are in use.
        options.windowConfiguration = [this](Window& window) { windows.push_back(window.self()); };
    }
    // The binding logs each write before storing it. Tests that assign item directly bypass the
    // log, so "item cleared" in the log means the presentation itself wrote through the binding.
    ui::AnyView root() {
        ui::Binding<std::optional<int>> binding([this] { return item; },
                                                [this](std::optional<int> v) {
                                                    events.push_back(v ? "item set" : "item cleared");
                                                    item = v;
                                                });
        return independentModalWindow<int>(
            ui::Text("base"), binding, options,
            [this] {
                // Reads the last recorded window, so a configuration closure that replaces the
                // fixture's own must still append the window. The logged text tells whether
                // dismissal ran before or after the window closed.
                events.push_back(windows.back()->isVisible() ? "dismiss while shown" : "dismiss after close");
            },
            [](const int& i) { return ui::Text("item " + std::to_string(i)).tag(platform::Any(i)); });
    }
    void update() {
        host.hostingView->setRootView(root());
        host.settle();
    }
};

TEST(IndependentModalWindowOptions, EqualityIgnoresAnimationAndConfiguration) {
    Options a, b;
    b.animationBehavior = Window::AnimationBehavior::none;
    b.windowConfiguration = [](Window& w) { w.title = "x"; };
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    // Each change alone must break equality and alter the hash. An empty string or zero size
    // counts as a set value here, distinct from the default of no value.
    for (auto change : std::vector<std::function<void(Options&)>>{
             [](Options& o) { o.windowTitle = ""; }, [](Options& o) { o.windowIdentifier = ""; },
             [](Options& o) { o.frameAutosaveName = ""; },
             [](Options& o) { o.initialSize = platform::ui::Size{}; },
             [](Options& o) { o.addToolbar = true; }, [](Options& o) { o.styleMask = Window::borderless; }}) {
        Options c;
        change(c);
        EXPECT_NE(a, c);
        EXPECT_NE(a.hashValue(), c.hashValue());
    }
}

TEST(IndependentModalWindow, OptionsOverrideWhatTheConfigurationSet) {
    IndependentFixture f;
    // The closure sets a conflicting value for nearly everything the options can set. The
    // expectations below then show which side is applied last.
    f.options.windowConfiguration = [&f](Window& window) {
        f.windows.push_back(window.self());
        window.title = "configured";
        window.identifier = "configured";
        window.setStyleMask(Window::borderless);
        window.animationBehavior = Window::AnimationBehavior::none;
        window.setFrame({{40, 50}, {10, 10}});
    };
    f.options.windowTitle = "Options";
    f.options.styleMask = Window::titled;
    f.options.animationBehavior = Window::AnimationBehavior::documentWindow;
    f.options.initialSize = platform::ui::Size{300, 200};
    f.item = 1;
    f.update();
    ASSERT_EQ(f.windows.size(), 1u);
    auto window = f.windows[0];
    EXPECT_EQ(window->title, "Options");
    EXPECT_EQ(window->identifier, ""); // no identifier clears it
    EXPECT_EQ(window->styleMask(), Window::titled);
    EXPECT_EQ(window->animationBehavior, Window::AnimationBehavior::documentWindow);
    // The initial size replaces only the size: the origin (40, 50) from the closure stays, while
    // 10 × 10 becomes 300 × 200.
    EXPECT_EQ(window->frame(), (Rect{{40, 50}, {300, 200}}));
    EXPECT_TRUE(window->isKeyWindow());
    // The first click on an inactive window should act on its content instead of merely activating
    // the window.
    EXPECT_TRUE(window->contentView()->acceptsFirstMouse(nullptr));

    f.options.windowTitle = "Ignored"; // a new item replaces the content only
    // Going from item 1 to item 2 keeps the window open. No second window is recorded and the
    // changed title is not applied.
    f.item = 2;
    f.update();
    EXPECT_EQ(f.windows.size(), 1u);
    EXPECT_EQ(window->title, "Options");
    auto view = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
    // The window's content has its own view graph, separate from the host's, so it is updated here
    // before looking for the view tagged 2.
    view->graph().update();
    EXPECT_NE(view->graph().root().find(platform::Any(2)), nullptr);
}

TEST(IndependentModalWindow, ARemovedToolbarComesBack) {
    IndependentFixture f;
    f.options.addToolbar = true;
    f.item = 1;
    f.update();
    auto window = f.windows.at(0);
    auto first = window->toolbar();
    ASSERT_NE(first, nullptr);
    // Removing the toolbar makes a replacement at once, without an update. It must be a new
    // object, not the removed one put back.
    window->setToolbar(nullptr);
    EXPECT_NE(window->toolbar(), nullptr);
    EXPECT_NE(window->toolbar(), first);
}

TEST(IndependentModalWindow, ClearingCallsOnDismissBeforeTheWindowCloses) {
    IndependentFixture f;
    f.item = 1;
    f.update();
    // Clearing the item directly logs nothing. The two events expected below come from the update:
    // the presentation writes the binding, calls the dismiss closure, then closes the window.
    f.item.reset();
    f.events.clear();
    f.update();
    EXPECT_EQ(f.events, (std::vector<std::string>{"item cleared", "dismiss while shown"}));
    EXPECT_FALSE(f.windows.at(0)->isVisible());

    f.item = 3; // a later item makes a new window
    f.update();
    EXPECT_EQ(f.windows.size(), 2u);
}

TEST(IndependentModalWindow, UserCloseClearsTheItemAndCallsOnDismissOnce) {
    IndependentFixture f;
    f.item = 1;
    f.update();
    f.events.clear();
    auto window = f.windows.at(0);
    window->performClose(); // heard at will-close, while the window is still shown
    EXPECT_EQ(f.events, (std::vector<std::string>{"item cleared", "dismiss while shown"}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(f.item, std::nullopt);
    // The closed window lets go of its content controller, even though the fixture still holds the
    // window itself.
    EXPECT_EQ(window->contentViewController(), nullptr);
    // The item is already empty, so another update must not report the same dismissal a second
    // time; the log stays at two entries.
    f.update();
    EXPECT_EQ(f.events.size(), 2u);
}

TEST(IndependentModalWindow, AutosavedFrameIsAKeyOfTheSuiteAndRestoredForTheNextWindow) {
    testsupport::TemporaryDirectory folder;
    // Points the configuration directory into the temporary folder, so the suite's file is written
    // there and not among the user's own settings. Being declared after the folder, it is
    // destroyed before it.
    testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", folder.path().c_str());
    auto defaults = platform::UserDefaults::suite("independent-window-tests");
    defaults->removeObjectForKey(Window::frameAutosaveKey("Main/../x"));

    auto first = Window::make({{0, 0}, {100, 100}});
    EXPECT_TRUE(first->setFrameAutosaveName("Main/../x", defaults));
    first->setFrame({{20, 30}, {640, 480}});
    // The defaults have to reach the disk before the file is read back below.
    ASSERT_TRUE(defaults->synchronize());
    std::ifstream file(defaults->path());
    std::stringstream contents;
    contents << file.rdbuf();
    // The name holds slashes and dots, yet it appears as a key within the suite's file and does
    // not steer where that file is placed.
    EXPECT_NE(contents.str().find("NSWindow Frame Main/../x"), std::string::npos);
    EXPECT_EQ(defaults->path().parent_path(), platform::UserDefaults::defaultsDirectory());

    auto second = Window::make({{0, 0}, {100, 100}});
    // Giving the new window the same name is what restores the frame: it moves from 100 × 100 at
    // the origin to the stored rectangle.
    second->setFrameAutosaveName("Main/../x", defaults);
    EXPECT_EQ(second->frame(), (Rect{{20, 30}, {640, 480}}));
    EXPECT_FALSE(second->setFrameAutosaveName("", defaults));
}

} // namespace
} // namespace vtr
