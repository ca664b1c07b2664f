#pragma once

#include "CoreToolbelt/EnvironmentActionReference.h"
#include "CoreToolbelt/OpenURLWithOptionsActionOptions.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// A dismiss action handed down the environment. The id and the flag decide equality (see
/// `EnvironmentActionReference`); `action` is the only part that changes after creation.
class DismissActionReference final : public EnvironmentActionReference {
public:
    using Action = std::function<void()>;

    DismissActionReference(platform::UUID id, bool environmentActionReferenceEnabled, Action action)
        : action(std::move(action)), id_(id), enabled_(environmentActionReferenceEnabled) {}

    platform::UUID id() const override { return id_; }
    bool environmentActionReferenceEnabled() const override { return enabled_; }

    Action action;

private:
    const platform::UUID id_;
    const bool enabled_;
};

/// The tree's open-URL action handed down the environment.
class OpenURLActionReference final : public EnvironmentActionReference {
public:
    using Action = declarative::OpenURLAction;

    OpenURLActionReference(platform::UUID id, bool environmentActionReferenceEnabled, Action action)
        : action(std::move(action)), id_(id), enabled_(environmentActionReferenceEnabled) {}

    platform::UUID id() const override { return id_; }
    bool environmentActionReferenceEnabled() const override { return enabled_; }

    Action action;

private:
    const platform::UUID id_;
    const bool enabled_;
};

/// An open-URL action that takes options, handed down the environment.
class OpenURLWithOptionsActionReference final : public EnvironmentActionReference {
public:
    using Action = std::function<void(const platform::URL&, const OpenURLWithOptionsActionOptions&)>;

    OpenURLWithOptionsActionReference(platform::UUID id, bool environmentActionReferenceEnabled,
                                      Action action)
        : action(std::move(action)), id_(id), enabled_(environmentActionReferenceEnabled) {}

    platform::UUID id() const override { return id_; }
    bool environmentActionReferenceEnabled() const override { return enabled_; }

    Action action;

private:
    const platform::UUID id_;
    const bool enabled_;
};

/// Compares optional references: two nones are equal, none and a reference are not, two references
/// follow their class's rule (so a disabled one always counts as a change).
template <typename Reference>
bool referencesEqual(const std::shared_ptr<Reference>& a, const std::shared_ptr<Reference>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return *a == *b;
}

struct DismissActionReferenceKey {
    using Value = std::shared_ptr<DismissActionReference>;
    static Value defaultValue() { return nullptr; }
    static bool valuesEqual(const Value& a, const Value& b) { return referencesEqual(a, b); }
};

struct OpenURLActionReferenceKey {
    using Value = std::shared_ptr<OpenURLActionReference>;
    static Value defaultValue() { return nullptr; }
    static bool valuesEqual(const Value& a, const Value& b) { return referencesEqual(a, b); }
};

struct OpenURLWithOptionsActionReferenceKey {
    using Value = std::shared_ptr<OpenURLWithOptionsActionReference>;
    static Value defaultValue() { return nullptr; }
    static bool valuesEqual(const Value& a, const Value& b) { return referencesEqual(a, b); }
};

/// Whether newly installed references are enabled; none counts as false.
struct EnvironmentActionReferenceEnabledKey {
    using Value = std::optional<bool>;
    static Value defaultValue() { return std::nullopt; }
};

/// Opens a URL only as a universal link. No system here supports them, so every call fails.
struct OpenUniversalLinkAction {
    class Error final : public platform::BridgedError {
    public:
        enum class Case { applicationNotFound, universalLinksNotSupported };

        explicit Error(Case errorCase)
            : BridgedError("ViewToolbelt.OpenUniversalLinkAction.Error", static_cast<long>(errorCase)),
              errorCase(errorCase) {}

        Case errorCase;
        friend bool operator==(const Error& a, const Error& b) { return a.errorCase == b.errorCase; }
    };

    /// Moves to the main queue, then throws `universalLinksNotSupported`; the URL is not read.
    platform::Awaitable<void> operator()(const platform::URL& url) const;

    friend bool operator==(const OpenUniversalLinkAction&, const OpenUniversalLinkAction&) { return true; }
};

struct OpenUniversalLinkKey {
    using Value = OpenUniversalLinkAction;
    static Value defaultValue() { return {}; }
};

/// Installs a fresh `Reference` under `Key` on every evaluation: the id is kept in the view's state
/// (made from `initialID` at its first evaluation), the flag read from the environment.
template <typename Reference, typename Key>
struct ActionReferenceModifier {
    typename Reference::Action action;
    platform::UUID initialID;

    declarative::AnyView body(declarative::AnyView content) const {
        return declarative::ViewBody("ActionReferenceModifier", [content = std::move(content),
                                                                 action = action, initialID = initialID](
                                                                    declarative::ViewContext& context) {
            const auto id = context.state(initialID);
            const bool enabled = context.environment<EnvironmentActionReferenceEnabledKey>().value_or(false);
            return content.environment<Key>(std::make_shared<Reference>(*id, enabled, action));
        });
    }
};

using CustomDismissActionViewModifier =
    ActionReferenceModifier<DismissActionReference, DismissActionReferenceKey>;
using CustomOpenURLActionViewModifier =
    ActionReferenceModifier<OpenURLActionReference, OpenURLActionReferenceKey>;
using CustomOpenURLWithOptionsActionViewModifier =
    ActionReferenceModifier<OpenURLWithOptionsActionReference, OpenURLWithOptionsActionReferenceKey>;

/// Installs `action` as the dismiss action that views inside reach through `DismissActionReferenceKey`.
/// The reference installed around the view gets the latest closure each time the view is evaluated.
declarative::AnyView customDismissAction(const declarative::AnyView& view,
                                         DismissActionReference::Action action);
/// Installs `action` as the open-URL action of the views inside.
declarative::AnyView customOpenURLAction(const declarative::AnyView& view, declarative::OpenURLAction action);
/// Installs `action` as the open-URL-with-options action of the views inside.
declarative::AnyView customOpenURLWithOptionsAction(const declarative::AnyView& view,
                                                    OpenURLWithOptionsActionReference::Action action);

} // namespace vtr
