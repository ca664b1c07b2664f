#pragma once

#include "VTRProtobuf/access.pb.h"

#include <optional>

namespace vtr {

/// The reason a user-initiated logout without one reports, from where it was asked for: the
/// recoverable-error screens give UNINTENTIONAL_USER_INITIATED_RECOVERABLE_AUTH_ERROR, account
/// deletion ACCOUNT_DELETED, the backend switch BACKEND_ENVIRONMENT_CHANGE, account switching
/// ACCOUNT_SWITCH, everything else (an unknown number too) MANUAL_LOGOUT.
protobuf_analytics_events::v1::AccessLogoutReasonV2
logoutReasonForLocation(protobuf_analytics_events::v1::AccessLogoutActionLocation location);

/// The logout event: location and type as given, `reason` never set, `reason_v2` the given reason,
/// else for a user-initiated logout the one its location implies, else unset.
protobuf_analytics_events::v1::AccessLogoutAction
makeLogoutAction(protobuf_analytics_events::v1::AccessLogoutType type,
                 protobuf_analytics_events::v1::AccessLogoutActionLocation location,
                 std::optional<protobuf_analytics_events::v1::AccessLogoutReasonV2> reasonV2);

} // namespace vtr
