/*
 * Turns counts into looks: an effect's modifier maps a count to an appearance, and raising the
 * count is what plays it. The count lives in view state, so setting it evaluates the view again
 * and passes the new count through `applyingChangeEffect`. Ticks of a shared timer raise it for
 * repeating effects, and `playHighlightIfDue` raises it for value changes once the cooldown has
 * run out.
 */
#include "ViewToolbelt/Effects/ChangeEffects.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Combine/Timer.h"

namespace vtr {

using namespace platform::ui::declarative;
using platform::Clock;
namespace combine = platform::combine;

// Without a shared application, the clock falls back to the continuous one and the queue to the
// shared main queue.
SharedRepeatingTimer::SharedRepeatingTimer(Clock::Duration interval)
    : SharedRepeatingTimer(interval, detail::applicationClock(),
                           platform::ui::Application::shared()
                               ? platform::ui::Application::shared()->mainQueue()
                               : platform::MainQueue::shared()) {}

namespace {
combine::AnyPublisher<std::monostate, combine::Never> sharedTicks(Clock::Duration interval, Clock& clock,
                                                                  platform::MainQueue& queue) {
    // `receiveOn` puts the first tick off to a later turn of the queue instead of delivering it
    // during subscription. The subject replays nothing, so subscribers who join after that tick
    // wait for the next period. The instant in `Just` is read when this chain is built, which does
    // no harm because `map` drops it.
    return combine::Timer::publish(interval, combine::Scheduler(queue), clock)
        .autoconnect()
        .merge(combine::Just<Clock::Instant>(clock.now()).receiveOn(combine::Scheduler(queue)))
        .multicast(combine::PassthroughSubject<Clock::Instant>())
        .autoconnect()
        .map([](const Clock::Instant&) { return std::monostate(); })
        .eraseToAnyPublisher();
}
} // namespace

SharedRepeatingTimer::SharedRepeatingTimer(Clock::Duration interval, Clock& clock, platform::MainQueue& queue)
    : ticks_(sharedTicks(interval, clock, queue)) {}

AnyView applyingChangeEffect(AnyView content, const AnyChangeEffect& effect, int count) {
    // An effect without a modifier leaves the content as it is at any count.
    AnyView looked = effect.modifier ? effect.modifier(count).body(std::move(content)) : std::move(content);
    return ViewBody("ChangeEffectTransaction", [looked, animation = effect.animation](ViewContext& context) {
        Transaction& transaction = context.transaction();
        if (!transaction.disablesAnimations) {
            // An effect without an animation also overwrites, so its changes do not pick up an
            // animation set further out.
            transaction.animation = animation;
        }
        return looked;
    });
}

AnyView repeatingChangeEffect(AnyView content, AnyChangeEffect effect,
                              std::shared_ptr<const RepeatingTimer> timer, bool isEnabled, int initialCount) {
    return ViewBody("RepeatingChangeEffectModifier", [=](ViewContext& context) {
        auto count = context.state(initialCount);
        auto looked = applyingChangeEffect(content, effect, *count);
        // The count is read when the tick arrives, not when the view was evaluated: at 3, a tick
        // stores 4 and the next look is `modifier(4)`.
        auto onTick = [count](std::monostate) { count.set(*count + 1); };
        // A disabled view holds no subscription, so the shared timer can stop.
        return either(isEnabled, isEnabled ? looked.onReceive(timer->ticks(), onTick) : AnyView(),
                      looked.onReceive(combine::Empty<std::monostate, combine::Never>(), onTick));
    });
}

namespace detail {

Clock& applicationClock() {
    auto application = platform::ui::Application::shared();
    return application ? application->clock() : Clock::continuous();
}

void playHighlightIfDue(State<int> changeCount, State<std::optional<Clock::Instant>> lastUpdate,
                        double cooldown) {
    const Clock::Instant now = applicationClock().now();
    // With a cooldown of 2 and a play at 10 s, a change at 12 s is dropped because 2 > 2 is false,
    // and one at 12.1 s plays. A dropped change is not queued and leaves `lastUpdate` alone, so a
    // run of rapid changes cannot prolong the cooldown.
    if (*lastUpdate && !(std::chrono::duration<double>(now - **lastUpdate).count() > cooldown)) {
        return;
    }
    lastUpdate.set(now);
    changeCount.set(*changeCount + 1);
}

} // namespace detail
} // namespace vtr
