#pragma once

#include "Platform/Coding/Value.h"

namespace vtr {

/// The process's crash-reporting client. It keeps each captured event as one JSON line in the
/// "crash-reporting" spool (`platform::remotelog::SpoolClient`) and records no crashes, so it
/// never knows of a previous run's crash. A service's DSNs are deployment settings, never part of
/// the source.
///
/// It drops events captured before it is started.
class SentryClient {
public:
    static constexpr const char* spoolName = "crash-reporting";

    static SentryClient& shared();

    /// Starts the client; returns false when it was already started (nothing changes then).
    bool start();
    bool isStarted() const;
    /// Keeps one event; dropped when the client has not been started.
    void capture(const platform::coding::Value& event);

private:
    SentryClient() = default;
};

} // namespace vtr
