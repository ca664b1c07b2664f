#pragma once

#include "VTRProtobuf/access.pb.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/Bundle.h"

#include <cstdint>
#include <exception>

namespace vtr {

/// The trigger a refresh event reports: a known trigger as it is; UNSPECIFIED and unknown numbers
/// as MANUAL, each with a warning on the "auth" log ("Unexpected unspecified token refresh
/// trigger; defaulting to manual", "Unexpected token refresh trigger rawValue: <n>; defaulting to
/// manual").
protobuf_analytics_events::v1::AccessTokenRefreshTriggerType
normalizedTokenRefreshTrigger(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger);

/// Where a renewal runs, read from the bundle's Info.plist: the extension point under
/// "NSExtension"/"NSExtensionPointIdentifier", else "EXAppExtensionAttributes"/
/// "EXExtensionPointIdentifier"; a widget point is WIDGET_EXTENSION, any other
/// APP_EXTENSION_OTHER; without one, a bundle path ending in ".appex" is APP_EXTENSION_OTHER and
/// anything else MAIN_APP.
protobuf_analytics_events::v1::AccessTokenRefreshExecutionContextType
tokenRefreshExecutionContext(const platform::Bundle& bundle);

/// Whether a failed renewal ends the session: the identity service's AuthenticationError (itself,
/// or the cause of a credentials-store error) with status 401 and a nested
/// {"error": {"code": ...}} naming an expired, invalidated or reused refresh token. A plain text
/// under "error" never counts.
bool isIrrecoverableRefreshFailure(const std::exception_ptr& error);

/// A renewal's latency in whole milliseconds, clamped to 0 ... 4294967295.
std::uint32_t refreshLatencyMilliseconds(platform::Clock::Duration elapsed);

} // namespace vtr
