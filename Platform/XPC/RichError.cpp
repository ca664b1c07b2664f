/*
 * Turns an error kind into its fixed text and joins it with the optional detail to form the
 * readable description.
 */
#include "Platform/XPC/RichError.h"

namespace platform::xpc {

const char* RichError::name(Kind kind) {
    switch (kind) {
    case Kind::peerClosed:
        return "peerClosed";
    case Kind::cancelled:
        return "cancelled";
    case Kind::protocolViolation:
        return "protocolViolation";
    case Kind::peerRefused:
        return "peerRefused";
    case Kind::sendQueueFull:
        return "sendQueueFull";
    case Kind::replyTimeout:
        return "replyTimeout";
    case Kind::serviceUnavailable:
        return "serviceUnavailable";
    case Kind::listenerFailed:
        return "listenerFailed";
    case Kind::encodingFailed:
        return "encodingFailed";
    }
    // Reached only by a value outside the enumerators, such as a cast 0, since the kinds start at
    // 1.
    return "unknown";
}

std::string RichError::description() const {
    std::string text = name(kind_);
    // An empty detail yields the bare kind name, with no dangling colon.
    if (!detail_.empty()) {
        text += ": ";
        text += detail_;
    }
    return text;
}

} // namespace platform::xpc
