#pragma once

#include "VTRLogging/Log.h"

#include "Platform/OSLog/Logger.h"

namespace vtr {

/// The broker's unified-logging logger (subsystem "com.veltra.ferne.local-agent-xpc-helper",
/// category "vesk-xpc"): only the five fixed start-up lines go there.
const platform::oslog::Logger& helperOSLogger();

/// `Log.veskXPCHelper`: the broker's named log, prefix "[VeskXPCHelper] ". Every other line of the
/// broker goes through it, at level notice or error.
const Log& veskXPCHelperLog();

} // namespace vtr
