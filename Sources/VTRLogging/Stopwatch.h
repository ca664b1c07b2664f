#pragma once

#include "VTRLogging/Log.h"

#include "Platform/Foundation/Locked.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

/// A timing record that belongs to a log: when it started, when it was last marked and the
/// labelled milestones so far, all under one lock. It holds the storage only; a caller that times
/// something with it reads and changes the state through `withLock`, choosing the clock and what
/// a milestone's delta measures.
class Stopwatch {
public:
    struct Milestone {
        std::string label;
        double delta = 0;
        friend bool operator==(const Milestone&, const Milestone&) = default;
    };
    struct InternalState {
        std::optional<double> startTime;
        std::optional<double> lastMarkTime;
        /// In the order they were taken.
        std::vector<Milestone> milestones;
        friend bool operator==(const InternalState&, const InternalState&) = default;
    };

    explicit Stopwatch(Log log) : log_(std::move(log)) {}

    const Log& log() const { return log_; }

    /// Runs `body` with the state, under the lock; never call out (logging included) from it.
    template <typename F>
    decltype(auto) withLock(F&& body) {
        return lock_.withLock(std::forward<F>(body));
    }

private:
    const Log log_;
    platform::Locked<InternalState> lock_;
};

} // namespace vtr
