#pragma once

#include <string_view>

namespace vtr {

/// The broker's own Info.plist, compiled into the executable (it has no bundle directory of its
/// own): what it was built with, whatever the application on disk says now.
std::string_view embeddedInfoPlist();

} // namespace vtr
