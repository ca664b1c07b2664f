#pragma once

#include "Platform/Container/Container.h"
#include "Platform/Foundation/URL.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vtr {

/// What the header composition of the client classes reads of the process, each with a production
/// default. Tests replace the container entry "requestHeaderSources".
struct RequestHeaderSources {
    /// `Constants::commonHeaders()`: user agent, client type, the shared device identifier, the
    /// bundle identifier and the current time.
    std::function<std::map<std::string, std::string>()> commonHeaders;
    /// The setting "punchOutInfoToken" of the standard user defaults.
    std::function<std::optional<std::string>()> punchOutInfoToken;
    /// The container's "appSessionID".
    std::function<std::string()> appSessionID;
    /// The bundle of the application that opens "http://" by default
    /// (`Workspace::urlForApplicationToOpenURL`).
    std::function<std::optional<platform::URL>()> defaultHTTPHandler;
    /// The running application's bundle (`Bundle::main().bundleURL()`).
    std::function<std::optional<platform::URL>()> mainBundleURL;

    static RequestHeaderSources live();
};

namespace Container {
/// "requestHeaderSources": `RequestHeaderSources::live()`, made once.
const platform::Factory<RequestHeaderSources>& requestHeaderSources();
} // namespace Container

} // namespace vtr
