#pragma once

#include "VTRLogging/Log.h"

namespace vtr {

/// `Log.settings`: the settings framework's log, "settings", made on first use.
const Log& settingsLog();

} // namespace vtr
