/*
 * Hands out one process-wide logger, built on first use, even under concurrent calls.
 */
#include "Platform/Statsig/FlagClientLog.h"

namespace platform::statsig {

const oslog::Logger& flagClientLog() {
    static const oslog::Logger logger("com.veltra.ferne.platform.flags", "flag-client");
    return logger;
}

} // namespace platform::statsig
