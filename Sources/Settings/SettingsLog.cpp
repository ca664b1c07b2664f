/*
 * Hands each caller the same function-local static log, initialized once even when threads race.
 */
#include "Settings/SettingsLog.h"

namespace vtr {

const Log& settingsLog() {
    static const Log log("settings");
    return log;
}

} // namespace vtr
