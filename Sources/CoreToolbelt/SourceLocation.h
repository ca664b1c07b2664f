#pragma once

#include "Platform/Foundation/CallSite.h"

#include <string>
#include <string_view>

namespace vtr {

/// Where a log call (or any located operation) was made: file, line, function.
using SourceLocation = platform::CallSite;

/// "Module/File.cpp": the last folder and the file name of a source path, the form a location
/// takes when it leaves the process (never the build machine's path).
std::string fileID(std::string_view path);

/// The plain name of the function a compiler's signature text names, without return type,
/// scopes, parameters or template arguments: "start" for "void vtr::Broker::start(int) const",
/// the enclosing function's for a lambda, "operator()" for a call operator. A text it cannot
/// read is returned as it is.
std::string plainFunctionName(std::string_view signature);

} // namespace vtr
