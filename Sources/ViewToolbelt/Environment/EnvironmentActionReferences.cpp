/*
 * Installs custom dismiss and open-URL actions as environment references, and supplies the
 * universal-link action, which fails on each call. The installers share one modifier that builds
 * the reference when the view is evaluated; only dismiss also writes its closure into the
 * reference found there.
 */
#include "ViewToolbelt/Environment/EnvironmentActionReferences.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

namespace vtr {

platform::Awaitable<void> OpenUniversalLinkAction::operator()(const platform::URL&) const {
    co_await platform::Task<void>::spawn(platform::MainQueue::shared(), []() -> platform::Awaitable<void> {
        throw Error(Error::Case::universalLinksNotSupported);
        // Never reached, but it makes the lambda a coroutine, so the error is kept in the task and
        // rethrown by `value()` in the caller.
        co_return;
    }).value();
}

declarative::AnyView customDismissAction(const declarative::AnyView& view,
                                         DismissActionReference::Action action) {
    // The reference at this point is the one the modifier below installs; giving it the latest
    // closure keeps a long-lived reader's copy current.
    auto latest = view.transformEnvironment<DismissActionReferenceKey>(
        [action](DismissActionReferenceKey::Value& reference) {
            // The key's default is null. Writing through the pointer leaves id and flag, and so
            // equality, unchanged.
            if (reference) {
                reference->action = action;
            }
        });
    // Each call makes a new UUID, but the modifier keeps the first in view state, so the id stays
    // stable.
    return latest.modifier(CustomDismissActionViewModifier{std::move(action), platform::UUID()});
}

declarative::AnyView customOpenURLAction(const declarative::AnyView& view,
                                         declarative::OpenURLAction action) {
    return view.modifier(CustomOpenURLActionViewModifier{std::move(action), platform::UUID()});
}

declarative::AnyView customOpenURLWithOptionsAction(const declarative::AnyView& view,
                                                    OpenURLWithOptionsActionReference::Action action) {
    return view.modifier(CustomOpenURLWithOptionsActionViewModifier{std::move(action), platform::UUID()});
}

} // namespace vtr
