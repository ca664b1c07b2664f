#pragma once

#include "Platform/Foundation/URL.h"
#include "Platform/URLLoading/URLRequest.h"

#include <optional>
#include <string>

namespace platform {
class URLSession;
}

namespace platform::identity {

/// What the identity-service clients report of their traffic, to a logger they are given. The
/// clients call it from any thread.
class IdentityServiceLogger {
public:
    virtual ~IdentityServiceLogger() = default;
    /// A request about to be sent through `session`.
    virtual void trace(const URLRequest& request, const URLSession* session) = 0;
    /// A response received, with its body when it had one.
    virtual void trace(const URLResponse& response, const std::optional<Data>& data) = 0;
    /// A URL the web authorization opened or was handed, with where it came from.
    virtual void trace(const URL& url, const std::optional<std::string>& source) = 0;
};

} // namespace platform::identity
