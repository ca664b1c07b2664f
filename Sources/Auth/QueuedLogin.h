#pragma once

#include "Auth/LoginConnection.h"
#include "Auth/LoginModels.h"
#include "VTRProtobuf/MessageConventions.h"
#include "VTRProtobuf/access.pb.h"

#include <optional>

namespace vtr {

/// A login held back until a logout has finished.
struct QueuedLogin {
    LoginConnection connection;
    protobuf_analytics_events::v1::AccessFlowEntry accessFlowEntryEvent;
    std::optional<LoginHint> loginHint;

    /// The connection, then the event by the schema's equality, then the hint.
    friend bool operator==(const QueuedLogin& a, const QueuedLogin& b) {
        return a.connection == b.connection && proto::equal(a.accessFlowEntryEvent, b.accessFlowEntryEvent) &&
               a.loginHint == b.loginHint;
    }
};

} // namespace vtr
