/*
 * Holds four independent value types that refer to each other only by purpose, not by member. Each
 * has the same three services: a list of coded fields, memberwise equality and a hash of the whole
 * object. Outcomes are expressed with optional strings rather than a success flag, so presence is
 * what carries the meaning.
 */
#pragma once

// Launch tracing: the tracer's status, which travels as an update, and the records around
// starting and finishing a trace, which no message of the service carries today.

#include "Platform/Coding/Codable.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace vtr::VeskXPC {

struct VeskLaunchTracingStatus {
    enum class State { idle, starting, running };
    // The pairs tie each value to its string, so a new state needs a pair of its own here but can
    // be placed anywhere in the list.
    friend constexpr auto codingRawValues(State) {
        return platform::coding::rawValues(std::pair{State::idle, "idle"},
                                           std::pair{State::starting, "starting"},
                                           std::pair{State::running, "running"});
    }

    // A fresh status is idle with no session pending or active.
    State state = State::idle;
    /// Independent of `state`: every combination travels.
    bool hasPendingOrActiveLaunchTracingSession = false;

    static auto codingFields() {
        using platform::coding::field;
        using Self = VeskLaunchTracingStatus;
        // The second key is the full member name; it has to stay as it is for a peer to find the
        // flag.
        return platform::coding::fields(
            field("state", &Self::state),
            field("hasPendingOrActiveLaunchTracingSession", &Self::hasPendingOrActiveLaunchTracingSession));
    }
    friend bool operator==(const VeskLaunchTracingStatus&, const VeskLaunchTracingStatus&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

// Both strings are required by the type, and an empty one is carried as it is.
struct VeskLaunchTracingStartConfig {
    std::string outputPath;
    /// Its form is settled between the peers.
    std::string traceConfiguration;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(
            field("outputPath", &VeskLaunchTracingStartConfig::outputPath),
            field("traceConfiguration", &VeskLaunchTracingStartConfig::traceConfiguration));
    }
    friend bool operator==(const VeskLaunchTracingStartConfig&,
                           const VeskLaunchTracingStartConfig&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

// Success is the absence of a message, so a default-constructed result means that starting worked.
// An empty message is still present and therefore does not count as success.
struct VeskLaunchTracingStartResult {
    /// Absent when starting succeeded.
    std::optional<std::string> errorMessage;

    static auto codingFields() {
        return platform::coding::fields(
            platform::coding::field("errorMessage", &VeskLaunchTracingStartResult::errorMessage));
    }
    friend bool operator==(const VeskLaunchTracingStartResult&,
                           const VeskLaunchTracingStartResult&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

// Unlike the start result, this has a value for the good outcome too. The two members are separate
// optionals, so the type also allows both or neither to be set, and a reader has to test each one.
struct VeskLaunchTracingResult {
    std::optional<std::string> outputPath;
    std::optional<std::string> errorMessage;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("outputPath", &VeskLaunchTracingResult::outputPath),
                                        field("errorMessage", &VeskLaunchTracingResult::errorMessage));
    }
    // Two absent optionals are equal, but an absent one differs from a present empty string.
    friend bool operator==(const VeskLaunchTracingResult&, const VeskLaunchTracingResult&) = default;
    std::size_t hashValue() const { return platform::hashValue(*this); }
};

} // namespace vtr::VeskXPC
