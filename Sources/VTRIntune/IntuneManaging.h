#pragma once

#include "Scopes/MainActorFactoryWrapper.h"

#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Coding/Value.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Container/Container.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

enum class IntuneEnrollmentFailureReason { accountNotLicensed, licensedNotTargeted, other };
enum class IntuneLoginProgressState { idle, signingIn, enrolling, fetchingPolicies };
enum class IntuneEnrollmentCompletion { readyForImmediateUse, appRestartRequired };

/// Where a redirect back into the app came from; raw values are the case names.
enum class IntuneRedirectCallbackOrigin {
    unknown,
    sceneConnectionOptions,
    sceneOpenURLContexts,
    authenticationRedirectDeepLink
};
constexpr auto codingRawValues(IntuneRedirectCallbackOrigin) {
    using Origin = IntuneRedirectCallbackOrigin;
    return platform::coding::rawValues(
        std::pair{Origin::unknown, "unknown"},
        std::pair{Origin::sceneConnectionOptions, "sceneConnectionOptions"},
        std::pair{Origin::sceneOpenURLContexts, "sceneOpenURLContexts"},
        std::pair{Origin::authenticationRedirectDeepLink, "authenticationRedirectDeepLink"});
}

/// The failures of managed-device enrollment. Bridged as domain "VTRIntune.IntuneError", code the
/// case's position, no user information.
class IntuneError : public platform::BridgedError {
public:
    enum class Case : long {
        enrollmentFailed,
        missingUI,
        unavailable,
        userCancelled,
        refreshedLoginChangedAccount,
        missingPendingLoginSession,
        missingAccountId,
        missingEnrollmentDelegate,
        enrollmentAlreadyInProgress,
        accountAlreadyEnrolled,
        policyRequestFailed,
        missingActiveManagementSession,
        idTokenExchangeFailed,
        missingBundleSettings,
        missingClientId,
        missingAADAuthority,
        invalidAADAuthority,
        missingRedirectURI,
        resultMissing,
        resultMissingIdToken,
        freshLoginReturnedExpiredIDToken,
        cantPresent,
        microsoftSignInFailed,
    };

    static IntuneError enrollmentFailed(IntuneEnrollmentFailureReason reason) {
        IntuneError error(Case::enrollmentFailed);
        error.reason_ = reason;
        return error;
    }
    /// A case without payload.
    explicit IntuneError(Case kind)
        : BridgedError("VTRIntune.IntuneError", static_cast<long>(kind)), kind_(kind) {}

    Case kind() const { return kind_; }
    /// The reason of `enrollmentFailed`.
    const std::optional<IntuneEnrollmentFailureReason>& reason() const { return reason_; }

private:
    Case kind_;
    std::optional<IntuneEnrollmentFailureReason> reason_;
};

/// The effective Intune policies of an account, as the policy source gives them. Equal when the
/// three readings are; other keys play no part.
struct IntunePolicyStatus {
    std::map<std::string, platform::coding::Value> effectivePolicies;

    /// "ScreenCaptureConfigurationState": true for the integer 0, false for 1, else nothing.
    std::optional<bool> isScreenCaptureAllowed() const;
    /// "ClipboardSharingLevel": true for the integer 0, false for any other integer, else nothing.
    std::optional<bool> isClipboardSharingAllowed() const;
    /// "ManagedBrowserRequired" when it is a Boolean.
    std::optional<bool> isManagedBrowserRequired() const;

    friend bool operator==(const IntunePolicyStatus& a, const IntunePolicyStatus& b) {
        return a.isClipboardSharingAllowed() == b.isClipboardSharingAllowed() &&
               a.isManagedBrowserRequired() == b.isManagedBrowserRequired() &&
               a.isScreenCaptureAllowed() == b.isScreenCaptureAllowed();
    }
};

/// The settings of a token exchange.
struct IntuneTokenExchangeConfiguration {
    platform::URL url;
    std::string clientID;
    std::string grantType;
    std::string scope;
    std::string deviceIDHeaderFieldName;
    std::string deviceIDHeaderValue;
    friend bool operator==(const IntuneTokenExchangeConfiguration&,
                           const IntuneTokenExchangeConfiguration&) = default;
};

/// A manager that signs accounts in with their organisation, enrolls them with device management
/// and fetches their policies. Used on the main queue.
class IntuneManaging {
public:
    virtual ~IntuneManaging() = default;

    virtual bool isEnabled() const = 0;
    virtual void configure() = 0;
    virtual void startObservingEnrollment() = 0;
    /// The enrolled account's identifier.
    virtual std::optional<std::string> enrolledAccountID() const = 0;
    virtual void stopObservingEnrollment() = 0;
    /// Offers a redirect back into the app; true when the manager has handled it, so it goes no
    /// further.
    virtual bool handleRedirect(const platform::URL& url, const std::optional<std::string>& sourceApplication,
                                const std::optional<std::string>& annotation,
                                IntuneRedirectCallbackOrigin origin) = 0;
    virtual platform::Awaitable<IntuneEnrollmentCompletion> enrollAccount() = 0;
    virtual platform::Awaitable<IntunePolicyStatus> fetchPolicies() = 0;
    virtual void unenrollAccount() = 0;
    virtual void reset() = 0;
};

/// The provider of a manager.
class IntuneManagerProviding {
public:
    virtual ~IntuneManagerProviding() = default;
    virtual std::shared_ptr<IntuneManaging> intuneManager() const = 0;
};

/// The manager of this system: management is off, no redirect is claimed, the synchronous
/// operations do nothing, and both asynchronous ones fail with `IntuneError::Case::unavailable` on
/// the main queue.
class NoOpIntuneManager final : public IntuneManaging {
public:
    bool isEnabled() const override { return isEnabled_; }
    void configure() override {}
    void startObservingEnrollment() override {}
    std::optional<std::string> enrolledAccountID() const override { return std::nullopt; }
    void stopObservingEnrollment() override {}
    bool handleRedirect(const platform::URL&, const std::optional<std::string>&,
                        const std::optional<std::string>&, IntuneRedirectCallbackOrigin) override {
        return false;
    }
    platform::Awaitable<IntuneEnrollmentCompletion> enrollAccount() override;
    platform::Awaitable<IntunePolicyStatus> fetchPolicies() override;
    void unenrollAccount() override {}
    void reset() override {}

private:
    const bool isEnabled_ = false;
};

using IntuneManagerWrapper = MainActorFactoryWrapper<std::shared_ptr<IntuneManaging>>;

namespace Container {
/// "intuneManager", singleton scope: a wrapper that makes one `NoOpIntuneManager` on its first read
/// on the main queue.
const platform::Factory<IntuneManagerWrapper>& intuneManager();
} // namespace Container

} // namespace vtr
