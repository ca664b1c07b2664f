#pragma once

#include "Auth/LoginConnection.h"
#include "VTRProtobuf/access.pb.h"

#include <exception>
#include <string>
#include <vector>

namespace vtr {

/// The access events' connection type of a login connection: PASSWORD for `auth0`,
/// `accountCreation`, `all` and `unifiedAuth`, GOOGLE, MICROSOFT, APPLE, and SSO for `sso`.
protobuf_analytics_events::v1::AccessFlowConnectionType
accessFlowConnectionType(const LoginConnection& connection);

/// How a failed login is reported: the code ("userCancelled", "1", ...), the error domain and the
/// message searched for addresses. A web-authorization error gives its kind's name, its domain and
/// its debug description; any other error its bridged code in decimal, domain and description.
struct LoginErrorDescription {
    std::string code;
    std::string domain;
    std::string message;
    /// The message holds something shaped like an address (`\S+@\S+`, any case).
    bool includesEmail = false;
    /// The message, lower-cased, holds "@" followed by one of `appleMailDomains`.
    bool includesAppleProxyEmail = false;
};
LoginErrorDescription describeLoginError(const std::exception_ptr& error,
                                         const std::vector<std::string>& appleMailDomains);

} // namespace vtr
