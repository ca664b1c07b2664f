#pragma once

#include "Platform/Concurrency/MainQueue.h"

#include <cassert>
#include <functional>
#include <optional>
#include <utility>

namespace vtr {

/// Lets a container registration that runs off the main queue hand out a service that must be
/// made on it: the registration returns the wrapper at once, and the service is made on the
/// first `value()`, which runs on the main queue. Used from the main queue only, so it takes no
/// lock.
template <typename Value>
class MainActorFactoryWrapper {
public:
    explicit MainActorFactoryWrapper(std::function<Value()> factory) : factory_(std::move(factory)) {}

    /// The value, made by the factory on the first read; the factory is never called again.
    Value value() {
        assert(platform::MainQueue::shared().isCurrent());
        if (!value_)
            value_ = factory_();
        return *value_;
    }

private:
    std::function<Value()> factory_;
    std::optional<Value> value_;
};

} // namespace vtr
