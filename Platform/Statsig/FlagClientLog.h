#pragma once

#include "Platform/OSLog/Logger.h"

namespace platform::statsig {

/// The flag client's own records (subsystem "com.veltra.ferne.platform.flags", category
/// "flag-client"): what it drops or cannot keep, which no caller hears of otherwise.
const oslog::Logger& flagClientLog();

} // namespace platform::statsig
