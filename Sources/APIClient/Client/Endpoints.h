#pragma once

#include "APICore/APIResponse.h"
#include "BuildInfo/BackendEnvironment.h"

#include "Platform/Foundation/URL.h"

namespace vtr {

/// Where the backend lives. The three hosts are deployment settings, read from the environment at
/// each use; each is an https URL with a host and nothing more (a path, query or fragment is
/// dropped). Unset, empty or not such a URL, a setting names the reserved host
/// "<role>.invalid", which resolves nowhere, so a deployment without it sends nothing anywhere.
///
/// | host | variable | unset |
/// |---|---|---|
/// | the API host | `FERNE_API_HOST_URL` | https://api.invalid |
/// | the chat web origin | `FERNE_CHAT_WEB_ORIGIN_URL` | https://chat.invalid |
/// | the dashboard host | `FERNE_DASHBOARD_HOST_URL` | https://dashboard.invalid |
struct APIHosts {
    APIHosts() = delete;
    static platform::URL apiHostURL();
    static platform::URL chatWebOrigin();
    static platform::URL dashboardHostURL();
};

/// The backend's base URLs in `environment`: the API host with "backend-api", the API host with
/// "public-api", the dashboard host with "dashboard".
platform::URL backendAPIURL(const BackendEnvironment& environment = BackendEnvironment::production);
platform::URL publicAPIURL(const BackendEnvironment& environment = BackendEnvironment::production);
platform::URL onboardAPIURL(const BackendEnvironment& environment = BackendEnvironment::production);

/// The base URLs whose service paths `APIResponse::make` recognises.
APIResponse::Endpoints apiResponseEndpoints();

/// Whether `url` goes to one of the maker's own hosts: its percent-encoded host equals, as text,
/// the chat web origin's or the API host's. A URL without a host is not internal.
bool isInternal(const platform::URL& url);

/// Whether `url` has the origin of `base`: equal schemes and percent-encoded hosts as text (both
/// absent counts as equal) and equal effective ports (the explicit port, else 80 for "http" and 443
/// for "https", else none).
bool isSameOrigin(const platform::URL& url, const platform::URL& base);

} // namespace vtr
