#include "Platform/XPC/NativeListener.h"

#include "Platform/Foundation/Locked.h"

#include <cerrno>

namespace platform::xpc {

namespace {
Locked<NativeListener::RequirementEvaluator>& evaluator() {
    static Locked<NativeListener::RequirementEvaluator> instance;
    return instance;
}
} // namespace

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
    RequirementEvaluator evaluate = evaluator().load();
    if (!evaluate)
        return ENOTSUP;
    PeerCheck check;
    if (int status = evaluate(requirement, check); status != 0)
        return status;
    return install(std::move(check), requirement);
}

void NativeListener::setRequirementEvaluator(RequirementEvaluator evaluate) {
    evaluator().store(std::move(evaluate));
}

PeerCheck NativeListener::peerCheck() const {
    std::lock_guard guard(mutex_);
    return check_;
}

std::string NativeListener::requirement() const {
    std::lock_guard guard(mutex_);
    return requirement_;
}

} // namespace platform::xpc
