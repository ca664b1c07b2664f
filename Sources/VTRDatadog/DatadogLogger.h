#pragma once

#include "DeviceCore/ApplicationState.h"
#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LogRecord.h"
#include "VTRLogging/LoggerProtocol.h"
#include "VTRLogging/StaticString.h"

#include "Platform/LogCollection/LogCollectionClient.h"

#include <memory>
#include <optional>
#include <string>

namespace vtr {

/// The remote log client's server-date provider: the device clock is taken as the server's time
/// (an offset of 0, given at once).
class DeviceTimeServerDateProvider final : public platform::logcollection::ServerDateProvider {
public:
    void synchronise(std::function<void(double offset)> update) override { update(0); }
};

/// The back-end for the remote log service, over the log-collection client
/// (`platform::logcollection`). Every record goes to the client logger of its log with the
/// program's context as flat attributes:
///
/// - "ios_app_state" ("inactive", "becoming_active", "active", "background", "unknown"; removed
///   before the first state arrives) and "ios.foreground_interval_id", always;
/// - "ios.feature_flags" and "ios.experiments", the collected evaluations, while their switches are
///   on (nothing in this program turns them on);
/// - "ios.error.domain" and "ios.error.code" with an error;
/// - "ios.source.file", "ios.source.line", "ios.source.function" at level warn and above, and for
///   every assertion failure (sent at level critical as "Assertion Failure (<file>:<line>
///   <function>) <message>");
/// - "usr.<key>" per additional user attribute, then "usr.id" and "usr.account_id" of an identity
///   override (removed when the override lacks them).
///
/// Later keys replace earlier ones, so these win over the record's own attributes. The identity's
/// e-mail is never sent.
///
/// Set-up (once, from `Log::setUp`) configures the client instance ("com.veltra.ferne" in the
/// browser, else "com.veltra.chat") with the application's client token, environment "release"
/// and tracking consent granted; with the gate "ios_heavy_traffic_log_sampling" on, one draw of
/// 0...4 keeps this process's records (0) or drops them all; the gate
/// "convora-ios-use-datadog-custom-endpoint" sends them to the maker's own intake
/// ("<base URL>/ces/v1/telemetry/intake"). Tokens and URLs are deployment settings
/// (`DiagnosticsSettings.h`); without an intake the records are only spooled. Uploads go through
/// the certificate-pinned session. Application states arrive through a subscription made on the
/// main queue.
///
/// What a record costs its caller: the context above and a copy of the record; the client spools
/// it on its writer thread.
class DatadogLogger final : public LoggerProtocol {
public:
    /// The spool of the client instance.
    static constexpr const char* spoolName = "remote-log";

    explicit DatadogLogger(StaticString name);

    static bool shouldEnable();
    static void setUpLogging(const Attributes& attributes);
    /// The client's user: the identity's id (else the shared device id), no name, no e-mail, the
    /// attributes (with "account_id" of the identity) as extra information.
    static void setUser(const std::optional<LogUserIdentity>& userIdentity, const Attributes& attributes);
    static void updateGlobalAttributes(const Attributes& attributes);
    /// Collects the evaluation while the flag switch is on; always logs it at level debug on the
    /// "feature-flags" logger.
    static void setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation);
    static void setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation);

    /// The collection switches (both off at start).
    static void setCollectsFeatureFlags(bool on);
    static void setCollectsExperimentLayers(bool on);
    /// The client instance's name for this application.
    static const std::string& instanceName();
    /// Stores the state that records carry from now on (the subscription's entry).
    static void applicationStateDidChange(const ApplicationState& state);
    /// The service key of a flag service identifier ("statsig", "account", "local").
    static std::string sanitizedFeatureFlagServiceID(const std::string& serviceID);

    StaticString name() const override { return name_; }
    void log(const LogRecord& record) override;
    void reportAssertionFailure(const LogRecord& record) override;

private:
    void send(const LogRecord& record, LogLevel level, std::string_view message, bool withSource) const;

    StaticString name_;
    std::shared_ptr<platform::logcollection::Logger> logger_;
};

} // namespace vtr
