/*
 * Ties a request to stop system idling to the lifetime of a shared token: the caller names a
 * reason, receives a pointer, and holds it for as long as the request should last.
 */
#pragma once

#include <memory>
#include <string>

namespace vtr {

class IdleTimerServiceToken {
public:
    virtual ~IdleTimerServiceToken() = default;
    virtual std::string reasonName() const = 0;
};

/// Keeps the system from idling while a token lives.
class IdleTimerService {
public:
    virtual ~IdleTimerService() = default;
    // Store the result, because a caller that discards it keeps no token alive.
    virtual std::shared_ptr<IdleTimerServiceToken> disableIdleTimer(std::string reasonName) = 0;
};

/// Hands out tokens and affects nothing.
class DisabledIdleTimerService final : public IdleTimerService {
public:
    class Token final : public IdleTimerServiceToken {
    public:
        explicit Token(std::string reasonName) : reasonName_(std::move(reasonName)) {}
        std::string reasonName() const override { return reasonName_; }

    private:
        std::string reasonName_;
    };

    std::shared_ptr<IdleTimerServiceToken> disableIdleTimer(std::string reasonName) override {
        return std::make_shared<Token>(std::move(reasonName));
    }
};

} // namespace vtr
