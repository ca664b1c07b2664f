#pragma once

#include "CoreToolbelt/SourceLocation.h"
#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LoggedError.h"

#include "Platform/Foundation/Date.h"

#include <optional>
#include <string>

namespace vtr {

/// One completed record, as every back-end receives it: the log's prefix, identity and attributes
/// already applied. Held records wait in this form until their back-ends exist.
struct LogRecord {
    /// `error` for assertion reports, whose level no back-end reads.
    LogLevel level = LogLevel::info;
    /// The text with the log's prefix.
    std::string message;
    std::optional<LoggedError> error;
    std::optional<LogUserIdentity> userIdentityOverride;
    std::optional<Attributes> additionalUserAttributes;
    std::optional<Attributes> attributes;
    SourceLocation sourceLocation;
    /// When it was written: the one time every back-end gives it.
    platform::Date date;
};

/// A feature gate's evaluation, as every back-end type receives it.
struct FeatureFlagEvaluation {
    std::string flagName;
    bool flagValue = false;
    std::string serviceID;
    std::optional<LogUserIdentity> userIdentityOverride;
    std::optional<Attributes> additionalUserAttributes;
    SourceLocation sourceLocation;
};

/// The read of one parameter of an experiment layer, as every back-end type receives it; `value`
/// is the value read, type-erased.
struct ExperimentLayerValueEvaluation {
    std::string layerName;
    std::string key;
    AttributeValue value;
    std::optional<LogUserIdentity> userIdentityOverride;
    std::optional<Attributes> additionalUserAttributes;
    SourceLocation sourceLocation;
};

} // namespace vtr
