/*
 * Makes no export session: each request gets nullptr, so callers must handle its absence.
 */
#include "Platform/AVFoundation/AVFoundation.h"

namespace platform::avfoundation {

std::shared_ptr<AssetExportSession> AssetExportSession::make(std::shared_ptr<const Asset>,
                                                             const std::string&) {
    return nullptr;
}

} // namespace platform::avfoundation
