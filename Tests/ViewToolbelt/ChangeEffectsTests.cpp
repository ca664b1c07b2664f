/*
 * Drives change effects and their repeating timer on a manually advanced clock, so timing is exact
 * and no test sleeps. Root views hand their state handles out through shared pointers; a test sets
 * a handle, lets the host settle so the view rebuilds, then advances the clock. What played is
 * seen through the count passed to the effect's modifier closure, which grows with each play.
 */
#include "ViewToolbelt/Effects/ChangeEffects.h"

#include "Platform/Combine/Combine.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using namespace std::chrono_literals;
using platform::ui::testing::TestHost;

// Records, in milliseconds since the start, when each new count first reaches the look.
struct PlayRecorder {
    platform::ManualClock* clock = nullptr;
    platform::Clock::Instant start;
    // Matches the count of the first build, so that build is not recorded as a play. This also
    // keeps the clock from being read while it is still null, as it is set only after the host
    // exists.
    int lastCount = 0;
    std::vector<long long> plays;

    // The closure captures this recorder by pointer, so the recorder must outlive the host. The
    // tests ensure it by declaring the recorder first.
    AnyChangeEffect effect(double cooldown, double delay) {
        AnyChangeEffect effect;
        effect.cooldown = cooldown;
        effect.delay = delay;
        effect.modifier = [this](int count) {
            // A rebuild can call the closure again with an unchanged count, which is not a new
            // play.
            if (count != lastCount) {
                lastCount = count;
                plays.push_back(
                    std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count());
            }
            return AnyViewModifier{[](ui::AnyView view) { return view; }};
        };
        return effect;
    }
};

TEST(HighlightChange, PlaysAtMostOncePerCooldownAfterTheDelay) {
    struct Case {
        double delay;
        std::vector<long long> plays;
    };
    // With a 0.5 s cooldown, the change at 0 plays, the one at 100 ms falls within the cooldown
    // and is dropped, and the one at 700 ms plays. A delay of 0.3 s moves the two plays to 300 and
    // 1000 ms.
    for (const Case& c : {Case{0, {0, 700}}, Case{0.3, {300, 1000}}}) {
        PlayRecorder recorder;
        // Empty until the host first builds the root view, so it may be dereferenced only after
        // the host is constructed.
        auto value = std::make_shared<std::optional<ui::State<int>>>();
        TestHost host(ui::ViewBody("Root", [&recorder, value, delay = c.delay](ui::ViewContext& context) {
            auto v = context.state(0);
            *value = v;
            return highlightChange<int>(ui::Text("x"), *v, recorder.effect(0.5, delay));
        }));
        recorder.clock = &host.clock;
        recorder.start = host.clock.now();
        // Changes at 0, 0.1 and 0.7 s; time moves in 100 ms steps, so plays are seen to the step.
        for (int step = 0; step <= 15; ++step) {
            // The value set is step + 1, so 1, 2 and 8: each differs from the one before and
            // counts as a change.
            if (step == 0 || step == 1 || step == 7) {
                (*value)->set(step + 1);
                host.settle();
            }
            host.advance(100ms);
        }
        EXPECT_EQ(recorder.plays, c.plays) << "delay " << c.delay;
    }
}

TEST(HighlightChange, RejectedValuesNeitherPlayNorStartTheCooldown) {
    PlayRecorder recorder;
    auto value = std::make_shared<std::optional<ui::State<int>>>();
    TestHost host(ui::ViewBody("Root", [&recorder, value](ui::ViewContext& context) {
        auto v = context.state(0);
        *value = v;
        // Odd values are rejected. The 1 set at time 0 is refused, and the 2 set at 100 ms plays
        // at once; had the refused value started the 0.5 s cooldown, nothing would be recorded at
        // 100.
        return highlightChange<int>(ui::Text("x"), *v, recorder.effect(0.5, 0),
                                    [](const int& x) { return x % 2 == 0; });
    }));
    recorder.clock = &host.clock;
    recorder.start = host.clock.now();
    (*value)->set(1);
    host.settle();
    host.advance(100ms);
    (*value)->set(2);
    host.settle();
    EXPECT_EQ(recorder.plays, (std::vector<long long>{100}));
}

TEST(HighlightChange, ADelayedPlayDoesNothingOnceTheViewIsGone) {
    PlayRecorder recorder;
    auto value = std::make_shared<std::optional<ui::State<int>>>();
    auto show = std::make_shared<std::optional<ui::State<bool>>>();
    TestHost host(ui::ViewBody("Root", [&recorder, value, show](ui::ViewContext& context) {
        auto v = context.state(0);
        auto s = context.state(true);
        *value = v;
        *show = s;
        // Turning the flag off removes the view while its 0.3 s delay is still pending.
        return ui::when(*s, highlightChange<int>(ui::Text("x"), *v, recorder.effect(0, 0.3)));
    }));
    recorder.clock = &host.clock;
    recorder.start = host.clock.now();
    (*value)->set(1);
    host.settle();
    (*show)->set(false);
    host.settle();
    // Goes well past the delay, so a play that was not cancelled would have been recorded by now.
    host.advance(1s);
    EXPECT_TRUE(recorder.plays.empty());
}

TEST(SharedRepeatingTimer, FirstSubscriberTicksAtOnceLaterOnesOnlyPeriodically) {
    TestHost host(ui::Text("x"));
    SharedRepeatingTimer timer(1s, host.clock, host.application->mainQueue());
    int first = 0, second = 0;
    auto a = timer.ticks().sink([](const auto&) {}, [&](std::monostate) { ++first; });
    host.settle();
    EXPECT_EQ(first, 1);
    host.advance(1s);
    EXPECT_EQ(first, 2);
    host.advance(500ms);
    // Joins at 1.5 s, halfway through a period. It gets its first tick at 2 s, together with the
    // first subscriber, which shows that both share one schedule rather than each having its own.
    auto b = timer.ticks().sink([](const auto&) {}, [&](std::monostate) { ++second; });
    host.settle();
    EXPECT_EQ(second, 0);
    host.advance(500ms);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 1);

    // Everyone leaves: the next subscriber starts the timer again, with an immediate tick.
    a.cancel();
    b.cancel();
    host.advance(3s);
    EXPECT_EQ(first, 3);
    int third = 0;
    auto c = timer.ticks().sink([](const auto&) {}, [&](std::monostate) { ++third; });
    host.settle();
    EXPECT_EQ(third, 1);
    host.advance(1s);
    EXPECT_EQ(third, 2);
}

TEST(RepeatingChangeEffect, CountsTicksOnlyWhileEnabledAndKeepsTheCount) {
    auto enabled = std::make_shared<std::optional<ui::State<bool>>>();
    // The timer needs the host's clock, yet the host builds the root view at once. The body
    // therefore reads the timer through this holder, which is null at first and is filled before
    // the effect is enabled.
    auto timer = std::make_shared<std::shared_ptr<const RepeatingTimer>>();
    int seen = -1;
    AnyChangeEffect effect;
    effect.modifier = [&seen](int count) {
        seen = count;
        return AnyViewModifier{[](ui::AnyView view) { return view; }};
    };
    TestHost host(ui::ViewBody("Root", [&effect, enabled, timer](ui::ViewContext& context) {
        auto on = context.state(false);
        *enabled = on;
        return repeatingChangeEffect(ui::Text("x"), effect, *timer, *on);
    }));
    EXPECT_EQ(seen, 0);
    *timer = std::make_shared<SharedRepeatingTimer>(1s, host.clock, host.application->mainQueue());
    (*enabled)->set(true);
    host.settle();
    // Enabling subscribes to an idle timer, whose immediate tick makes the count 1.
    EXPECT_EQ(seen, 1);
    host.advance(1s);
    EXPECT_EQ(seen, 2);
    (*enabled)->set(false);
    host.settle();
    host.advance(3s);
    // Three periods pass while disabled and none is counted.
    EXPECT_EQ(seen, 2);
    (*enabled)->set(true);
    host.settle();
    // 3 is the kept count of 2 plus the immediate tick of the restarted timer; a reset count would
    // give 1.
    EXPECT_EQ(seen, 3);
}

} // namespace
} // namespace vtr
