#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace vtr {

namespace declarative = platform::ui::declarative;

namespace detail {
template <typename Value>
platform::Awaitable<void> pollingLoop(declarative::State<std::optional<Value>> pending,
                                      declarative::State<std::optional<Value>> visible, Value value,
                                      platform::Clock::Duration interval, std::function<void()> onTick) {
    if (interval <= platform::Clock::Duration::zero()) {
        visible.set(pending->value_or(value));
        co_return;
    }
    auto application = platform::ui::Application::shared();
    platform::Clock& clock = application ? application->clock() : platform::Clock::continuous();
    for (;;) {
        if (onTick) {
            onTick();
        }
        visible.set(pending->value_or(value));
        try {
            co_await platform::sleepUntil(clock.now() + interval, clock);
        } catch (const platform::CancellationError&) {
            co_return;
        }
    }
}
} // namespace detail

/// Shows `value` at most once per `interval`: the content is built from a visible copy that a beat
/// refreshes (at once, then every `interval` after the last beat's work), calling `onTick` on every
/// beat. An interval of zero or less shows every change at once and does not beat.
template <typename Value>
declarative::AnyView PollingView(Value value, platform::Clock::Duration interval,
                                 std::function<declarative::AnyView(const Value&)> content,
                                 std::function<void()> onTick = nullptr) {
    using namespace declarative;
    // A negative interval counts as zero in the change handler too, so its changes show at once.
    interval = std::max(interval, platform::Clock::Duration::zero());
    return ViewBody("PollingView", [=](ViewContext& context) {
        auto pending = context.state(std::optional<Value>());
        auto visible = context.state(std::optional<Value>());
        return content(visible->value_or(value))
            .template onChange<Value>(value,
                                      [pending, visible, interval](const Value&, const Value& next) {
                                          pending.set(next);
                                          if (interval == platform::Clock::Duration::zero()) {
                                              visible.set(next);
                                          }
                                      })
            .task(platform::Any(static_cast<long long>(interval.count())),
                  [pending, visible, value, interval, onTick] {
                      return detail::pollingLoop<Value>(pending, visible, value, interval, onTick);
                  });
    });
}

} // namespace vtr
