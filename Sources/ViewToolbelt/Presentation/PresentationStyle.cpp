/*
 * Logs a fault when a full-screen cover is asked to present, through a logger built once on first
 * use.
 */
#include "ViewToolbelt/Presentation/PresentationStyle.h"

#include "Platform/OSLog/Logger.h"

namespace vtr::detail {

void reportFullScreenCoverUnavailable() {
    static const platform::oslog::Logger logger("ViewToolbelt", "Presentation");
    logger.fault("fullScreenCover is not available in macOS");
}

} // namespace vtr::detail
