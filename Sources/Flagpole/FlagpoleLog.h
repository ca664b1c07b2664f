#pragma once

#include "VTRLogging/Log.h"

namespace vtr {

/// `Log.flagpole`: the flag module's log, "flagpole", made on first use.
const Log& flagpoleLog();

} // namespace vtr
