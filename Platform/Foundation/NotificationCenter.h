#pragma once

#include "Platform/Foundation/NSObject.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

/// A named event with the object that posted it (the sender; may be absent).
struct Notification {
    using Name = std::string;

    Name name;
    std::shared_ptr<NSObject> object;
};

/// Delivers posted notifications to the observers registered for their name (the notification
/// center). Observers are called synchronously on the posting thread, in registration order; an
/// observer registered for a sender only sees that sender's notifications. Any thread may post,
/// register and remove, also from inside an observer.
class NotificationCenter {
    struct Observer {
        Notification::Name name;
        const NSObject* sender; // identity only; nullptr: any sender
        std::function<void(const Notification&)> block;
        // Held while the block runs, so that removal waits for a call on another thread to end;
        // recursive, so that a block may remove itself.
        std::recursive_mutex gate;
        bool removed = false; // under gate
    };
    struct State {
        void removeObserver(const Observer* observer) {
            std::lock_guard lock(mutex);
            std::erase_if(observers, [&](const auto& o) { return o.get() == observer; });
        }

        std::mutex mutex;
        std::vector<std::shared_ptr<Observer>> observers;
    };

public:
    /// Keeps an observer registered; destroying it (or `remove()`) removes the observer. Once that has
    /// returned, its block is not called again, and a call running on another thread has ended.
    class ObserverToken {
    public:
        ObserverToken() = default;
        ObserverToken(ObserverToken&& other) noexcept = default;
        ObserverToken& operator=(ObserverToken&& other) noexcept {
            if (this != &other) {
                remove();
                center_ = std::move(other.center_);
                observer_ = std::move(other.observer_);
            }
            return *this;
        }
        ObserverToken(const ObserverToken&) = delete;
        ObserverToken& operator=(const ObserverToken&) = delete;
        ~ObserverToken() { remove(); }

        void remove() {
            auto observer = std::exchange(observer_, nullptr);
            if (!observer) {
                return;
            }
            if (auto center = center_.lock()) {
                center->removeObserver(observer.get());
            }
            std::lock_guard gate(observer->gate);
            observer->removed = true;
        }

    private:
        friend class NotificationCenter;
        ObserverToken(std::weak_ptr<State> center, std::shared_ptr<Observer> observer)
            : center_(std::move(center)), observer_(std::move(observer)) {}

        std::weak_ptr<State> center_;
        std::shared_ptr<Observer> observer_;
    };

    NotificationCenter() : state_(std::make_shared<State>()) {}
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process's center. Never destroyed: observers may outlive static destruction order.
    static NotificationCenter& defaultCenter() {
        static auto* center = new NotificationCenter();
        return *center;
    }

    /// Calls `block` for every notification named `name` from `sender` (any sender when nullptr)
    /// until the returned token goes away. The sender is compared by identity and not kept alive.
    [[nodiscard]] ObserverToken addObserver(Notification::Name name, const NSObject* sender,
                                            std::function<void(const Notification&)> block) {
        auto observer = std::make_shared<Observer>();
        observer->name = std::move(name);
        observer->sender = sender;
        observer->block = std::move(block);
        {
            std::lock_guard lock(state_->mutex);
            state_->observers.push_back(observer);
        }
        return ObserverToken(state_, std::move(observer));
    }

    /// Delivers `notification` to the matching observers registered now, before returning.
    void post(const Notification& notification) const {
        std::vector<std::shared_ptr<Observer>> matching;
        {
            std::lock_guard lock(state_->mutex);
            for (const auto& observer : state_->observers) {
                if (observer->name == notification.name &&
                    (!observer->sender || observer->sender == notification.object.get())) {
                    matching.push_back(observer);
                }
            }
        }
        for (const auto& observer : matching) {
            std::lock_guard gate(observer->gate);
            if (!observer->removed) {
                observer->block(notification);
            }
        }
    }

    void post(Notification::Name name, std::shared_ptr<NSObject> object = nullptr) const {
        post(Notification{std::move(name), std::move(object)});
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
