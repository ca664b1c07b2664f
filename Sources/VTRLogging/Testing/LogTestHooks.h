#pragma once

#include "VTRLogging/LogContext.h"

#include <memory>

// Test-only: the logging layer's process-wide registries are set up once per process in
// production. Tests that set up logging call `resetLoggingForTesting()` first; logs made before a
// reset keep the back-ends they already have.
namespace vtr::testhooks {

/// Forgets the registered back-end and trace-emitter types and everything waiting for them,
/// restores the default policy and zeroes the dropped-record count.
void resetLoggingForTesting();

/// Replaces the process-wide logging policy.
void setLoggerPolicyForTesting(std::unique_ptr<const LoggerPolicy> policy);

} // namespace vtr::testhooks
