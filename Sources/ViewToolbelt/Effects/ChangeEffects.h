#pragma once

#include "ViewToolbelt/TypeErasers/TypeErasers.h"

#include "Platform/Combine/AnyPublisher.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// A visual reaction a view plays when something happens: the look for each count, and the
/// animation the look's changes are shown with.
struct AnyChangeEffect {
    /// Seconds that must have passed since the last play of a highlight before it plays again.
    double cooldown = 0;
    /// Seconds between a change and its highlight; 0 plays at once.
    double delay = 0;
    std::function<AnyViewModifier(int)> modifier;
    std::optional<declarative::Animation> animation;
};

/// A source of ticks that views share.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual platform::combine::AnyPublisher<std::monostate, platform::combine::Never> ticks() const = 0;
};

/// One timer whose ticks any number of views share. The first subscriber starts it and gets one
/// tick on the next turn of the main queue, then one per period; later subscribers get only the
/// periodic ticks. When the last subscriber leaves the timer stops; the next one starts it again.
class SharedRepeatingTimer final : public RepeatingTimer {
public:
    /// Ticks every `interval` on the application's clock (the continuous clock without one).
    explicit SharedRepeatingTimer(platform::Clock::Duration interval);
    SharedRepeatingTimer(platform::Clock::Duration interval, platform::Clock& clock,
                         platform::MainQueue& queue);

    platform::combine::AnyPublisher<std::monostate, platform::combine::Never> ticks() const override {
        return ticks_;
    }

private:
    platform::combine::AnyPublisher<std::monostate, platform::combine::Never> ticks_;
};

/// Sets the effect's animation on every transaction of `content`'s changes, unless the transaction
/// turns animations off.
declarative::AnyView applyingChangeEffect(declarative::AnyView content, const AnyChangeEffect& effect,
                                          int count);

/// Plays `effect` once per tick of `timer` while `isEnabled`; a disabled view keeps its count.
declarative::AnyView repeatingChangeEffect(declarative::AnyView content, AnyChangeEffect effect,
                                           std::shared_ptr<const RepeatingTimer> timer, bool isEnabled,
                                           int initialCount = 0);

namespace detail {
/// The highlight's play test: plays (moving `lastUpdate` and `changeCount`) only when strictly more
/// than `cooldown` has passed since the last play.
void playHighlightIfDue(declarative::State<int> changeCount,
                        declarative::State<std::optional<platform::Clock::Instant>> lastUpdate,
                        double cooldown);
platform::Clock& applicationClock();
} // namespace detail

/// Plays `effect` each time `value` changes to a value `isEnabled` accepts, `effect.delay` after the
/// change and at most once per `effect.cooldown`. A delayed play does nothing once the view is gone.
template <typename T>
declarative::AnyView highlightChange(declarative::AnyView content, T value, AnyChangeEffect effect,
                                     std::function<bool(const T&)> isEnabled = nullptr) {
    using namespace declarative;
    return ViewBody("HighlightChangeModifier", [=](ViewContext& context) {
        auto changeCount = context.state(0);
        // None until the first play: the first change may play at once.
        auto lastUpdate = context.state(std::optional<platform::Clock::Instant>());
        std::weak_ptr<Node> owner = context.node().weak_from_this();
        return applyingChangeEffect(content, effect, *changeCount)
            .template onChange<T>(value, [=](const T& oldValue, const T& newValue) {
                auto test = [=] {
                    if ((isEnabled && !isEnabled(newValue)) || oldValue == newValue) {
                        return;
                    }
                    detail::playHighlightIfDue(changeCount, lastUpdate, effect.cooldown);
                };
                if (effect.delay == 0) {
                    test();
                    return;
                }
                auto application = platform::ui::Application::shared();
                if (!application) {
                    return;
                }
                const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(
                    std::chrono::duration<double>(effect.delay));
                application->after(delay, [owner, test] {
                    if (auto node = owner.lock(); node && node->isMounted()) {
                        test();
                    }
                });
            });
    });
}

} // namespace vtr
