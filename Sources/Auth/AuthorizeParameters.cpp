/*
 * Assembles the extra query parameters of an authorize request. The shorter builder looks up the
 * shared device identifier and hands over to the longer one, which works from its arguments alone.
 * Version parameters are added to an existing map in a separate step. A failed cookie fetch does
 * not stop the building: its error text travels under a different key.
 */
#include "Auth/AuthorizeParameters.h"

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "BuildInfo/BuildInfo.h"
#include "VTRLogging/LoggedError.h"

namespace vtr {

std::string DeviceCheckCookie::value() const {
    if (const auto* text = std::get_if<std::string>(&outcome_))
        return *text;
    // For example, domain "net", code 7 and description "timed out" give "net,7: timed out"; with
    // an empty description the text ends at "net,7".
    const LoggedError error(std::get<std::exception_ptr>(outcome_));
    std::string value = error.domain() + "," + std::to_string(error.code());
    if (auto description = error.description(); !description.empty())
        value += ": " + description;
    return value;
}

AuthorizeParameters makeAuthorizeParameters(const DeviceCheckCookie& deviceCheckCookie,
                                            const std::string& authSessionLoggingID,
                                            bool condenseRedirections) {
    return makeAuthorizeParameters(deviceCheckCookie, authSessionLoggingID, condenseRedirections,
                                   AppGroupSharedData::shared().deviceId().rawValue);
}

AuthorizeParameters makeAuthorizeParameters(const DeviceCheckCookie& deviceCheckCookie,
                                            const std::string& authSessionLoggingID,
                                            bool condenseRedirections, const std::string& deviceID) {
    // Exactly one of the two cookie keys is present, so the key itself tells whether the value is
    // a cookie or an error text.
    AuthorizeParameters parameters{
        {"ios_device_id", deviceID},
        {"auth_session_logging_id", authSessionLoggingID},
        {deviceCheckCookie.isCookie() ? "preauth_cookie" : "preauth_cookie_failed",
         deviceCheckCookie.value()},
        {"auth_api_migration_enabled", "true"},
    };
    // Without condensing, the key is left out rather than set to another value.
    if (condenseRedirections)
        parameters["hydra_flow"] = "condense";
    return parameters;
}

AppVersions AppVersions::current() {
    return {BuildInfo::buildNumber(), BuildInfo::displayVersion(), BuildInfo::version()};
}

void addAppVersionParameters(AuthorizeParameters& parameters, const AppVersions& versions) {
    parameters["ios_app_version"] = versions.buildNumber.value_or("unknown");
    parameters["ios_app_display_version"] = versions.displayVersion.value_or("unknown");
    parameters["requester_metadata_app_version"] = versions.version.value_or("unknown");
}

} // namespace vtr
