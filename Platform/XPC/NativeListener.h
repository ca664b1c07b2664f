#pragma once

#include "Platform/XPC/PeerCredentials.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace platform::xpc {

/// Turns a code-signing requirement text into a peer check: returns 0 and sets `check`, or a
/// non-zero failure code (for example when the text does not parse).
using RequirementEvaluator = std::function<int(const std::string& requirement, PeerCheck& check)>;

/// The evaluator of the code-signing layer: the check verifies the peer's executable against the
/// configured root certificate and the requirement.
RequirementEvaluator codeSigningRequirementEvaluator();

/// The low-level side of a Listener: where peer requirements are installed before activation.
/// Reached through `Listener::nativeHandle()`. Every setter returns 0 on success or an errno value:
/// EBUSY once the listener is active (requirements cannot change under running sessions), EINVAL
/// for an empty check, ENOTSUP when the listener has no requirement evaluator, or the evaluator's
/// own failure code.
///
///     listener.nativeHandle().setPeerCodeSigningRequirement(
///         "anchor apple generic and certificate leaf[subject.OU] = \"TEAMID\"");  // 0 on success
class NativeListener {
public:
    /// Requirement texts are turned into checks by `evaluator` (none: requirements are refused
    /// with ENOTSUP).
    explicit NativeListener(RequirementEvaluator evaluator = codeSigningRequirementEvaluator())
        : evaluator_(std::move(evaluator)) {}
    NativeListener(const NativeListener&) = delete;
    NativeListener& operator=(const NativeListener&) = delete;

    /// Installs `check`; it replaces any earlier check or requirement.
    int setPeerCheck(PeerCheck check);

    /// Installs the check that the evaluator makes of `requirement`; on failure the earlier check
    /// stays.
    int setPeerCodeSigningRequirement(const std::string& requirement);

    /// The installed check, if any (the listener calls it for each peer).
    PeerCheck peerCheck() const;
    /// The requirement text last installed, empty when none.
    std::string requirement() const;

    /// Called by the listener when it activates; setters fail from then on.
    void freeze() {
        std::lock_guard guard(mutex_);
        frozen_ = true;
    }

private:
    int install(PeerCheck check, std::string requirement);

    const RequirementEvaluator evaluator_;
    mutable std::mutex mutex_;
    PeerCheck check_;
    std::string requirement_;
    bool frozen_ = false;
};

} // namespace platform::xpc
