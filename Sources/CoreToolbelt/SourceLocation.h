#pragma once

#include "Platform/Foundation/CallSite.h"

namespace vtr {

/// Where a log call (or any located operation) was made: file, line, function.
using SourceLocation = platform::CallSite;

} // namespace vtr
