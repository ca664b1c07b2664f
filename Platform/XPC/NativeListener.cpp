/*
 * Holds the peer check a listener applies, together with the requirement text it came from. Both
 * setters end in install(), which replaces check and text together under the mutex and refuses
 * once freeze() has run.
 */
#include "Platform/XPC/NativeListener.h"

#include "Platform/Security/CodeRequirement.h"

#include <cerrno>

namespace platform::xpc {

RequirementEvaluator codeSigningRequirementEvaluator() {
    return [](const std::string& text, PeerCheck& peerCheck) -> int {
        security::PeerCodeCheck check;
        if (auto status = security::makePeerCodeCheck(text, check); status != 0)
            return status;
        // The text is turned into a check once, and the stored closure then runs for each peer.
        peerCheck = [check = std::move(check)](const PeerCredentials& peer) {
            return check(peer.pid, peer.uid);
        };
        return 0;
    };
}

int NativeListener::install(PeerCheck check, std::string requirement) {
    if (!check)
        return EINVAL;
    std::lock_guard guard(mutex_);
    if (frozen_)
        return EBUSY;
    check_ = std::move(check);
    requirement_ = std::move(requirement);
    return 0;
}

int NativeListener::setPeerCheck(PeerCheck check) {
    return install(std::move(check), {});
}

int NativeListener::setPeerCodeSigningRequirement(const std::string& requirement) {
    if (!evaluator_)
        return ENOTSUP;
    PeerCheck check;
    // Runs before install() takes the mutex, so a slow evaluation does not block peerCheck().
    if (int status = evaluator_(requirement, check); status != 0)
        return status;
    return install(std::move(check), requirement);
}

PeerCheck NativeListener::peerCheck() const {
    // Returns a copy, so the caller runs the check without holding the mutex.
    std::lock_guard guard(mutex_);
    return check_;
}

std::string NativeListener::requirement() const {
    std::lock_guard guard(mutex_);
    return requirement_;
}

} // namespace platform::xpc
