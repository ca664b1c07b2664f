/*
 * Builds the shared log on first use, once even with concurrent callers.
 */
#include "VTRStatsig/StatsigLog.h"

namespace vtr {

const Log& statsigLog() {
    static const Log log("statsig");
    return log;
}

} // namespace vtr
