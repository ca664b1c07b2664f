/*
 * Registers blocks with a notification center, posts to it and records which blocks ran. An
 * observer lives as long as its token, so the tests hold the tokens in variables and end
 * observation by destroying or removing them. The last test uses two more threads to show that
 * removal waits for a running block.
 */
#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;
using platform::NSObject;

TEST(NotificationCenter, DeliversByNameAndSenderInRegistrationOrder) {
    NotificationCenter center;
    auto window = std::make_shared<NSObject>();
    auto other = std::make_shared<NSObject>();
    std::vector<std::string> seen;
    // A null sender accepts posts from any object, and also posts without one.
    auto any = center.addObserver("didBecomeKey", nullptr, [&](const Notification& n) {
        seen.push_back(std::string("any:") + (n.object == window ? "window" : n.object ? "other" : "none"));
    });
    auto fromWindow = center.addObserver("didBecomeKey", window.get(), [&](const Notification& n) {
        EXPECT_EQ(n.object, window);
        seen.push_back("window");
    });
    auto otherName =
        center.addObserver("willClose", nullptr, [&](const Notification&) { seen.push_back("close"); });

    center.post("didBecomeKey", window);
    center.post("didBecomeKey", other);
    center.post("didBecomeKey");
    center.post("unobserved", window);
    EXPECT_EQ(seen, (std::vector<std::string>{"any:window", "window", "any:other", "any:none"}));
}

TEST(NotificationCenter, DestroyingTheTokenRemovesTheObserverAlsoFromInsideItsBlock) {
    NotificationCenter center;
    int calls = 0;
    {
        auto token = center.addObserver("ping", nullptr, [&](const Notification&) { ++calls; });
        center.post("ping");
    }
    center.post("ping");
    EXPECT_EQ(calls, 1);

    NotificationCenter::ObserverToken self;
    int selfCalls = 0;
    // The block captures the token by reference because the token gets its value only after
    // registration.
    self = center.addObserver("ping", nullptr, [&](const Notification&) {
        ++selfCalls;
        self.remove(); // removal from its own block does not wait for itself
    });
    center.post("ping");
    center.post("ping");
    EXPECT_EQ(selfCalls, 1);
}

TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
    NotificationCenter center;
    // entered reports that the block is running, and release lets it finish.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    // Held by pointer so that another thread can destroy the token at a chosen moment with
    // reset().
    auto token = std::make_unique<NotificationCenter::ObserverToken>(
        center.addObserver("slow", nullptr, [&](const Notification&) {
            entered.set_value();
            released.wait();
            finished = true;
        }));
    std::thread poster([&] { center.post("slow"); });
    // Removal must start only once the block is running, or there would be no call to wait for.
    entered.get_future().wait();
    // Removal runs on its own thread because this one still has to release the block; removing the
    // token here would wait forever.
    auto removal = std::async(std::launch::async, [&] {
        token.reset();
        return finished.load(); // the block had ended before the removal returned
    });
    release.set_value();
    EXPECT_TRUE(removal.get());
    poster.join();
}
