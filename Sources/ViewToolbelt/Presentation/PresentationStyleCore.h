#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Any.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vtr {

/// The on-dismiss bookkeeping of a presentation modifier, without the platform: which view case's
/// end is still to be reported, whether it has been, and the fallback that reports it 3 seconds
/// after the item was cleared when no platform hook does. Main queue only.
///
/// Every presentation (a non-empty item after an empty one, or one of another identity) gets a
/// generation; a hook carries the generation it was made for and is ignored once a newer
/// presentation has started, so a late hook of an earlier sheet neither reports the current view
/// case nor uses up its report.
template <typename V>
class PresentationStyleCore : public std::enable_shared_from_this<PresentationStyleCore<V>> {
public:
    using Generation = std::uint64_t;
    static constexpr platform::Clock::Duration fallbackDelay = std::chrono::seconds(3);

    PresentationStyleCore(platform::Clock& clock, platform::MainQueue& queue)
        : clock_(clock), queue_(queue) {}
    ~PresentationStyleCore() { lastWaitForOnDismissTask_.cancel(); }

    /// Reports the end of a presentation; the latest closure is the one called.
    std::function<void(const V&)> onDismiss;

    /// The generation a hook made now belongs to, for an item of identity `itemID` (none when the
    /// item is empty): the current one, or the next when that item starts a new presentation.
    Generation generationFor(const std::optional<platform::Any>& itemID) const {
        return itemID && itemID != presentedID_ ? generation_ + 1 : generation_;
    }

    /// The item-change handler: `newItem` is the new item's view case and identity, or none.
    void itemChanged(bool hadItem, const std::optional<std::pair<V, platform::Any>>& newItem) {
        if (newItem) {
            if (newItem->second != presentedID_) {
                ++generation_;
                presentedID_ = newItem->second;
            }
            view_ = newItem->first;
            hasCalledOnDismiss_ = false;
            cancelFallback();
            return;
        }
        presentedID_.reset();
        if (hadItem) {
            waitForOnDismiss();
        }
    }

    /// The on-dismiss hook of presentation `generation`: reports the recorded view case once.
    void callOnDismissIfNeeded(Generation generation) {
        if (generation != generation_) {
            return;
        }
        auto view = std::move(view_);
        view_.reset();
        if (view && onDismiss) {
            onDismiss(*view);
        }
        cancelFallback();
        hasCalledOnDismiss_ = true;
    }

    const std::optional<V>& view() const { return view_; }
    bool hasCalledOnDismiss() const { return hasCalledOnDismiss_; }
    bool isWaitingForOnDismiss() const { return lastWaitForOnDismissTask_.isValid(); }
    Generation generation() const { return generation_; }

private:
    void cancelFallback() {
        lastWaitForOnDismissTask_.cancel();
        lastWaitForOnDismissTask_ = {};
    }

    void waitForOnDismiss() {
        cancelFallback();
        std::weak_ptr<PresentationStyleCore> weak = this->weak_from_this();
        platform::Clock* clock = &clock_;
        const Generation generation = generation_;
        lastWaitForOnDismissTask_ =
            platform::Task<void>::spawn(queue_, [weak, clock, generation]() -> platform::Awaitable<void> {
                try {
                    co_await platform::sleep(fallbackDelay, *clock);
                } catch (const platform::CancellationError&) {
                }
                if (co_await platform::isCancelled()) {
                    co_return;
                }
                auto self = weak.lock();
                if (self && !self->hasCalledOnDismiss_) {
                    self->callOnDismissIfNeeded(generation);
                }
            });
    }

    platform::Clock& clock_;
    platform::MainQueue& queue_;
    std::optional<V> view_;
    bool hasCalledOnDismiss_ = false;
    platform::Task<void> lastWaitForOnDismissTask_;
    Generation generation_ = 0;
    // The identity of the item on screen; none while the item is empty.
    std::optional<platform::Any> presentedID_;
};

} // namespace vtr
