#pragma once

#include "Platform/Foundation/URL.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vtr {

/// The header helpers of every backend request.
struct Constants {
    Constants() = delete;

    /// What the User-Agent is made of. On Linux the OS part is "Linux" and the kernel release's
    /// first three numbers (uname's release), so the form is
    /// "<name>/<version> (Linux 6.1.5; x86_64; build 42) Vesk/<version>".
    struct UserAgentParts {
        std::string name;
        /// The short version; "0.0.0" when absent or empty.
        std::optional<std::string> version;
        int osMajor = 0, osMinor = 0, osPatch = 0;
        /// uname's machine field.
        std::string machine;
        /// The bundle version; "0" when absent or empty.
        std::optional<std::string> buildNumber;
    };

    /// "<name>/<version> (Linux <major>.<minor>[.<patch> when 1 or more]; <machine>; build <build>)
    /// Vesk/<version>".
    static std::string userAgent(const UserAgentParts& parts);

    /// The value of "X-Request-Client-Start": seconds since 1970 with exactly three decimals and a
    /// full stop as separator, whatever the user's locale.
    static std::string requestClientStart(double secondsSince1970);

    /// The common headers: "User-Agent", "VTR-Client-Type" "ios", "VTR-Device-Id", "VTR-Package-Name"
    /// (only with a bundle identifier) and "X-Request-Client-Start".
    static std::map<std::string, std::string> commonHeaders(const std::string& userAgent,
                                                            const std::string& deviceId,
                                                            const std::optional<std::string>& packageName,
                                                            double nowSecondsSince1970);

    /// Whether the bearer token may go with a request to `url`. Never to a URL that is not https;
    /// with `onlyIncludeAuthInInternalRequests` only to a URL that `isInternal` accepts. A refusal
    /// writes the warning "Attempted to sign a request to a non-internal URL: <url without query>"
    /// ("(unknown)" without a URL) on the API log.
    static bool shouldAuthenticate(const std::optional<platform::URL>& url,
                                   bool onlyIncludeAuthInInternalRequests,
                                   const std::function<bool(const platform::URL&)>& isInternal);
};

} // namespace vtr
