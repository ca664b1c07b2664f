/*
 * Supplies the production values that request headers are composed from. Each source is a function
 * that looks its value up when called, so the one shared set of sources never holds a stale time,
 * setting or session. The container builds that set once and hands it to its users.
 */
#include "APIClient/Client/RequestHeaderSources.h"

#include "APIClient/Headers/RequestHeaders.h"
#include "AppGroupSharedData/AppGroupSharedData.h"
#include "Settings/SettingKey.h"
#include "VTRLogging/ForegroundIntervalID.h"

#include "Platform/AppKit/Workspace.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Date.h"

namespace vtr {

std::map<std::string, std::string> Constants::commonHeaders() {
    // The clock is read on each call, so two calls can give different headers; a kept result goes
    // stale.
    return commonHeaders(userAgent(), AppGroupSharedData::shared().deviceId().rawValue,
                         platform::Bundle::main().bundleIdentifier(),
                         platform::Date().timeIntervalSince1970());
}

const SettingKey<std::optional<std::string>>& Constants::punchOutInfoToken() {
    // Built on first use and then shared, which makes the returned reference valid for later
    // callers.
    static const SettingKey<std::optional<std::string>> key("punchOutInfoToken",
                                                            platform::UserDefaults::standard());
    return key;
}

RequestHeaderSources RequestHeaderSources::live() {
    RequestHeaderSources sources;
    sources.commonHeaders = [] { return Constants::commonHeaders(); };
    sources.punchOutInfoToken = [] { return Constants::punchOutInfoToken().binding.get(); };
    // The first call gives the container entry, the second resolves it, and the star copies the
    // string out.
    sources.appSessionID = [] { return *Container::appSessionID()(); };
    // The URL carries a scheme and no host, since only the scheme's handler is asked for.
    sources.defaultHTTPHandler = [] {
        return platform::appkit::Workspace::shared().urlForApplicationToOpenURL(
            *platform::URL::fromString("http://"));
    };
    sources.mainBundleURL = []() -> std::optional<platform::URL> {
        return platform::Bundle::main().bundleURL();
    };
    return sources;
}

namespace Container {

const platform::Factory<RequestHeaderSources>& requestHeaderSources() {
    static const platform::Factory<RequestHeaderSources> factory(
        "requestHeaderSources", platform::Scope::singleton,
        [] { return std::make_shared<RequestHeaderSources>(RequestHeaderSources::live()); });
    return factory;
}

} // namespace Container

} // namespace vtr
