#pragma once

#include "APIClient/Transport/RetryPredicates.h"
#include "APICore/Identifiers.h"
#include "BuildInfo/BuildInfo.h"

#include "Platform/Coding/Codable.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Container/Container.h"
#include "Platform/URLLoading/URLRequest.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

/// The device's attestation service: whether it can make device tokens, one token at a time, and
/// which of its errors means the feature is unsupported.
class DeviceTokenSource {
public:
    virtual ~DeviceTokenSource() = default;
    virtual bool isSupported() const = 0;
    /// One fresh token's bytes; fails with the service's error.
    virtual platform::Awaitable<platform::Data> generateToken() = 0;
    /// The service's "feature unsupported": by default a platform error of the domain
    /// "DCErrorDomain" with code 1.
    virtual bool isUnsupportedError(const std::exception_ptr& error) const;
};

/// What a machine without an attestation service has: never supported.
class UnsupportedDeviceTokenSource final : public DeviceTokenSource {
public:
    bool isSupported() const override { return false; }
    platform::Awaitable<platform::Data> generateToken() override;
};

namespace Container {
/// "deviceTokenSource": `UnsupportedDeviceTokenSource`, made once; a host with an attestation
/// service registers its own.
const platform::Factory<DeviceTokenSource>& deviceTokenSource();
} // namespace Container

/// Makes device tokens for the whole process, one at a time, in the order they were asked for;
/// every caller gets a token of its own. Its state lives on a serial queue of its own.
class IsolatedDCDevice {
public:
    static IsolatedDCDevice& shared();

    /// A fresh token as standard base64 text. Fails with `DeviceCheckError::deviceUnsupported`
    /// (the source is unsupported or reports so) or `tokenGenerationFailed` (any other failure).
    platform::Awaitable<std::string> generateDeviceToken();

private:
    using Waiter = platform::AsyncStream<std::string>::Continuation;
    IsolatedDCDevice() = default;
    void enqueueRequest(Waiter waiter);
    void processNextRequest();
    platform::Awaitable<void> serve(Waiter waiter);
    platform::Awaitable<std::string> doIsolatedGenerateToken();

    platform::SerialQueue queue_{"com.veltra.device-check"};
    // On `queue_`: callers not served yet, oldest first, and whether a token is being made.
    std::deque<Waiter> requests_;
    bool isProcessingRequests_ = false;
};

/// The body of "/devicecheck": the device id is never sent.
struct RefreshDeviceCheckRequest {
    std::string deviceToken;
    std::optional<std::string> bundleId;
    std::optional<std::string> deviceId;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("deviceToken", &RefreshDeviceCheckRequest::deviceToken),
                                        field("bundleId", &RefreshDeviceCheckRequest::bundleId),
                                        field("deviceId", &RefreshDeviceCheckRequest::deviceId));
    }
};

struct RefreshDeviceCheckResponse {
    bool isOk = false;
    std::optional<std::int64_t> statusCode;
    std::optional<std::string> description;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("isOk", &RefreshDeviceCheckResponse::isOk),
                                        field("statusCode", &RefreshDeviceCheckResponse::statusCode),
                                        field("description", &RefreshDeviceCheckResponse::description));
    }
};

struct RefreshPreauthDeviceCheckRequest {
    std::string deviceToken;
    std::optional<std::string> bundleId;
    std::string deviceId;
    bool requestFlag = true;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("deviceToken", &RefreshPreauthDeviceCheckRequest::deviceToken),
                                        field("bundleId", &RefreshPreauthDeviceCheckRequest::bundleId),
                                        field("deviceId", &RefreshPreauthDeviceCheckRequest::deviceId),
                                        field("requestFlag", &RefreshPreauthDeviceCheckRequest::requestFlag));
    }
};

struct RefreshPreauthDeviceCheckResponse {
    bool isOk = false;
    std::optional<std::int64_t> statusCode;
    std::optional<std::string> description;
    std::optional<bool> flagIsOk;
    std::optional<std::int64_t> flagStatusCode;
    std::optional<bool> flag;

    static auto codingFields() {
        using platform::coding::field;
        using R = RefreshPreauthDeviceCheckResponse;
        return platform::coding::fields(field("isOk", &R::isOk), field("statusCode", &R::statusCode),
                                        field("description", &R::description),
                                        field("flagIsOk", &R::flagIsOk),
                                        field("flagStatusCode", &R::flagStatusCode), field("flag", &R::flag));
    }
};

enum class PreauthDeviceCheckFlag { flagged, notFlagged, unknown };

/// The flag of an accepted pre-auth answer: `unknown` unless "flag_status_code" is 200; then
/// `notFlagged` unless "flag_is_ok" is true; then the "flag" itself (`unknown` when absent).
PreauthDeviceCheckFlag preauthDeviceCheckFlag(const RefreshPreauthDeviceCheckResponse& response);

/// The bundle identifier the backend knows an application by: "com.veltra.chat",
/// "com.veltra.ferne", none for an unknown application.
std::optional<std::string> deviceCheckBundleID(BuildInfo::Application application = BuildInfo::application());

/// The metric "devicecheck.result" with the tag "success".
void logDeviceCheckResult(bool success);

/// What the sign-in asks of a signed-out client before it starts.
class PreauthCookieFetchingAPI {
public:
    virtual ~PreauthCookieFetchingAPI() = default;
    virtual platform::Awaitable<PreauthDeviceCheckFlag> refreshPreAuthDeviceCheckAndReturnFlag() = 0;
    virtual std::optional<std::string> cachedPreCauthDeviceCheckCookie() const = 0;
};

class PreauthCookieFetchingAPIProviding {
public:
    virtual ~PreauthCookieFetchingAPIProviding() = default;
    virtual std::shared_ptr<PreauthCookieFetchingAPI> preauthCookieFetchingAPI() const = 0;
};

} // namespace vtr
