/*
 * Checks the publishers that turn window notifications into key-state and screen values, and the
 * lookup of the current key window. Two windows are on screen in each test, so that events of the
 * second one show whether a publisher filters by sender. Values arrive synchronously in the sink
 * and are compared as a whole list, which also catches extra or repeated deliveries. Some tests
 * drive the windows themselves, others post to the default notification center directly to create
 * sequences the windows would not produce.
 */
#include "AppKitToolbelt/WindowPublishers.h"

#include "Platform/Combine/Sink.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application/Application.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vtr {
namespace {

using platform::ui::Application;
using platform::ui::Rect;
using platform::ui::Screen;
using platform::ui::Window;

struct WindowPublishers : ::testing::Test {
    platform::ManualClock clock;
    std::shared_ptr<Application> application = Application::make(clock);
    std::shared_ptr<Window> window = Window::make(Rect::make(0, 0, 100, 100));
    std::shared_ptr<Window> other = Window::make(Rect::make(0, 0, 100, 100));

    WindowPublishers() {
        window->orderFront();
        other->orderFront();
    }
};

TEST_F(WindowPublishers, IsKeyReportsChangesOnlyAfterSubscribing) {
    window->makeKeyWindow(); // key already before the subscription: not reported
    std::vector<bool> values;
    // The subscription object has to stay in scope, since it is what later ends the delivery; the
    // sink writes into values by reference, so values is declared first.
    auto subscription = isKeyPublisher(window).sink([&](bool isKey) { values.push_back(isKey); });
    EXPECT_TRUE(values.empty());

    window->makeKeyWindow(); // already key: nothing changes
    // Making the other window key takes the state from this one, which yields false without any
    // direct call on it.
    other->makeKeyWindow();  // window resigns
    window->makeKeyWindow();
    EXPECT_EQ(values, (std::vector<bool>{false, true}));
}

TEST_F(WindowPublishers, IsKeyRemovesRepeatsAndIgnoresOtherWindows) {
    std::vector<bool> values;
    auto subscription = isKeyPublisher(window).sink([&](bool isKey) { values.push_back(isKey); });
    auto& center = platform::NotificationCenter::defaultCenter();
    // Become, become, resign, become, as the platform may post them.
    for (const char* name : {Window::didBecomeKeyNotification, Window::didBecomeKeyNotification,
                             Window::didResignKeyNotification, Window::didBecomeKeyNotification}) {
        // The four posts mean true, true, false, true for this window, and dropping the repeat
        // leaves true, false, true. The post for the other window after each one would add false
        // values if the sender were not checked.
        center.post(name, window);
        center.post(Window::didResignKeyNotification, other);
    }
    EXPECT_EQ(values, (std::vector<bool>{true, false, true}));
    subscription.cancel();
    center.post(Window::didResignKeyNotification, window);
    // The last value was true, so the resign would have been a change and a fourth value had the
    // subscription still been active.
    EXPECT_EQ(values.size(), 3u);
}

TEST_F(WindowPublishers, ScreenChangesYieldTheWindowsScreenEveryTime) {
    auto retina = std::make_shared<Screen>(Rect::make(0, 0, 100, 100), 2);
    std::vector<std::shared_ptr<Screen>> values;
    auto subscription = didChangeScreenPublisher(window).sink([&](auto screen) { values.push_back(screen); });
    // The first value comes from the move itself and the second from the repeated post. Unlike the
    // key state, equal screens in a row are not collapsed.
    window->setScreen(retina);
    platform::NotificationCenter::defaultCenter().post(Window::didChangeScreenNotification,
                                                       window); // same screen
    other->setScreen(retina);
    EXPECT_EQ(values, (std::vector<std::shared_ptr<Screen>>{retina, retina}));
}

TEST_F(WindowPublishers, ScreenChangesAfterTheWindowIsGoneYieldNone) {
    std::vector<std::shared_ptr<Screen>> values;
    auto subscription = didChangeScreenPublisher(window).sink([&](auto screen) { values.push_back(screen); });
    // The sender as the subscription knows it: an address, compared by identity.
    auto* sender = const_cast<platform::NSObject*>(static_cast<const platform::NSObject*>(window.get()));
    window->close();
    window.reset();
    // A post naming the departed window's address still reaches the subscription.
    auto poster = std::shared_ptr<platform::NSObject>(std::shared_ptr<platform::NSObject>{}, sender);
    // The poster is built by aliasing an empty pointer: it holds an address but owns nothing and
    // must not be dereferenced. Matching by address lets it through, and the sink gets null
    // because the window can no longer be asked for its screen.
    platform::NotificationCenter::defaultCenter().post(Window::didChangeScreenNotification, poster);
    EXPECT_EQ(values, (std::vector<std::shared_ptr<Screen>>{nullptr}));
}

TEST_F(WindowPublishers, FirstKeyIsTheKeyWindowInTheApplicationsOrder) {
    EXPECT_EQ(firstKey(), nullptr);
    other->makeKeyWindow();
    EXPECT_EQ(firstKey(), other);
    // An inactive application has no key window to report, yet the same window returns on
    // activation without being made key again.
    application->deactivate();
    EXPECT_EQ(firstKey(), nullptr);
    application->activate();
    EXPECT_EQ(firstKey(), other);
    // With the application gone, the lookup must give null rather than rely on one being present.
    application.reset();
    EXPECT_EQ(firstKey(), nullptr);
}

} // namespace
} // namespace vtr
