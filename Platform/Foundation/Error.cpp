/*
 * Builds error texts: what() stores the virtual description() in the object and returns a pointer
 * into that storage, which the next call rewrites.
 */
#include "Platform/Foundation/Error.h"

#include <cstring>
#include <string>

namespace platform {

const char* Error::what() const noexcept {
    try {
        whatCache_ = description();
    } catch (...) {
        // An exception leaving a noexcept function would terminate the program, so a literal
        // needing no allocation is returned.
        return "platform::Error";
    }
    return whatCache_.c_str();
}

std::string bridgedErrorDescription(const std::string& domain, long code) {
    return "The operation couldn’t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

PosixError::PosixError(int errnoValue, std::string context)
    : errno_(errnoValue), context_(std::move(context)) {}

std::string PosixError::description() const {
    std::string text = std::strerror(errno_);
    return context_.empty() ? text : context_ + ": " + text;
}

} // namespace platform
