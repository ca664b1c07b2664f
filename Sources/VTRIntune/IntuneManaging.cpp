/*
 * Interprets Intune policy values and supplies the container's default manager, which offers no
 * Intune service. The policy readers look up a key in `effectivePolicies` and give nothing when it
 * is missing or has another type, so callers must handle yes, no and unknown. Both operations of
 * `NoOpIntuneManager` fail with an `IntuneError` raised in a task on the main queue.
 */
#include "VTRIntune/IntuneManaging.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

namespace vtr {

namespace {

// The result points into `status` itself, so it must not outlive that object.
const platform::coding::Value* policy(const IntunePolicyStatus& status, const std::string& key) {
    auto found = status.effectivePolicies.find(key);
    return found == status.effectivePolicies.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> integerPolicy(const IntunePolicyStatus& status, const std::string& key) {
    const auto* value = policy(status, key);
    if (value == nullptr)
        return std::nullopt;
    if (const auto* integer = value->getIf<std::int64_t>())
        return *integer;
    return std::nullopt;
}

/// Fails with `unavailable` once on the main queue.
template <typename T>
platform::Awaitable<T> unavailableOnMainQueue() {
    auto body = []() -> platform::Awaitable<T> {
        throw IntuneError(IntuneError::Case::unavailable);
        // Never reached, but without a `co_return` the lambda would be no coroutine, and calling
        // it would throw directly instead of returning an awaitable that fails.
        co_return T{};
    };
    auto task = platform::Task<T>::spawn(platform::MainQueue::shared(), std::move(body));
    co_return co_await task.value();
}

} // namespace

std::optional<bool> IntunePolicyStatus::isScreenCaptureAllowed() const {
    // An empty optional equals no number, so a missing or non-integer policy fails both tests and
    // ends as nothing, as does an integer such as 2.
    const auto state = integerPolicy(*this, "ScreenCaptureConfigurationState");
    if (state == 0)
        return true;
    if (state == 1)
        return false;
    return std::nullopt;
}

std::optional<bool> IntunePolicyStatus::isClipboardSharingAllowed() const {
    const auto level = integerPolicy(*this, "ClipboardSharingLevel");
    if (!level)
        return std::nullopt;
    // Just level 0 allows sharing; level 1, for instance, gives false.
    return *level == 0;
}

std::optional<bool> IntunePolicyStatus::isManagedBrowserRequired() const {
    if (const auto* value = policy(*this, "ManagedBrowserRequired"))
        if (const auto* flag = value->getIf<bool>())
            return *flag;
    return std::nullopt;
}

platform::Awaitable<IntuneEnrollmentCompletion> NoOpIntuneManager::enrollAccount() {
    return unavailableOnMainQueue<IntuneEnrollmentCompletion>();
}

platform::Awaitable<IntunePolicyStatus> NoOpIntuneManager::fetchPolicies() {
    return unavailableOnMainQueue<IntunePolicyStatus>();
}

namespace Container {
const platform::Factory<IntuneManagerWrapper>& intuneManager() {
    // The wrapper receives a function that makes the manager, not a finished manager.
    static const platform::Factory<IntuneManagerWrapper> factory(
        "intuneManager", platform::Scope::singleton, [] {
            return std::make_shared<IntuneManagerWrapper>(
                [] { return std::shared_ptr<IntuneManaging>(std::make_shared<NoOpIntuneManager>()); });
        });
    return factory;
}
} // namespace Container

} // namespace vtr
