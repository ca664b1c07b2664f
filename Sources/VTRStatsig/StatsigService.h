#pragma once

#include "VTRLogging/Log.h"

#include "Platform/Container/Container.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/URLLoading/URLSession.h"

#include <memory>
#include <string>

namespace vtr {

/// The process's feature-flag service. It starts on its first flag read and takes a URL session
/// for its own requests only before that. Starting fetches nothing, and every gate reads false.
class StatsigService {
public:
    StatsigService() : log_("statsig") {}

    /// Stores `session` for the start when the service has not started. After the start it stores
    /// nothing and reports an assertion failure through the "statsig" log; never throws.
    void useURLSession(std::shared_ptr<platform::URLSession> session);
    /// The session stored for the start, if any.
    std::shared_ptr<platform::URLSession> urlSession() const;

    /// Starts the service (once; later calls do nothing).
    void start();
    bool hasStarted() const;

    /// Reads one feature gate, starting the service first; the answer is always false.
    bool checkGate(const std::string& gateName);

private:
    struct State {
        bool started = false;
        std::shared_ptr<platform::URLSession> urlSession;
    };
    Log log_;
    platform::Locked<State> state_;
};

namespace Container {
/// The process-wide flag service: "statsigService", singleton scope.
const platform::Factory<StatsigService>& statsigService();
} // namespace Container

} // namespace vtr
