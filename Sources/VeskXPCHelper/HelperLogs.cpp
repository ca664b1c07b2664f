/*
 * Builds each of the broker's two loggers on first use; later calls return a reference to the same
 * instance.
 */
#include "VeskXPCHelper/HelperLogs.h"

namespace vtr {

const platform::oslog::Logger& helperOSLogger() {
    static const platform::oslog::Logger logger("com.veltra.ferne.local-agent-xpc-helper", "vesk-xpc");
    return logger;
}

const Log& veskXPCHelperLog() {
    static const Log log("vesk-xpc-helper", std::string("[VeskXPCHelper] "));
    return log;
}

} // namespace vtr
