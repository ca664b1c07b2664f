#pragma once

#include "VTRLogging/Log.h"

namespace vtr {

/// The flag service's log, "statsig", made on first use: the process-wide service, the per-user
/// clients and the storage adapter write through it.
const Log& statsigLog();

} // namespace vtr
