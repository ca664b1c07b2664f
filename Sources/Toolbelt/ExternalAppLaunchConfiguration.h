#pragma once

#include "Platform/Foundation/URL.h"

#include <cstdint>

namespace vtr {

/// An external app to open: its URL, its store identifier and page, and the website to fall back to.
struct ExternalAppLaunchConfiguration {
    platform::URL appURL;
    std::int64_t appStoreIdentifier = 0;
    platform::URL appStoreURL;
    platform::URL fallbackWebsiteURL;
};

/// Opens external apps; it holds nothing.
class ExternalAppLauncher {};

} // namespace vtr
