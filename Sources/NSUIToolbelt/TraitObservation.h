#pragma once

#include "ViewToolbelt/Windows/NonDrawingView.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Graphics/Appearance.h"
#include "Platform/UI/Representable/Representable.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// The traits a caller may be interested in.
enum class PlatformAgnosticUITrait { userInterfaceStyle };

using TraitCollectionChangeHandler = std::function<void(const platform::ui::Appearance&)>;

/// An invisible view that reports each change of its effective appearance, one main-queue turn
/// after the change: every change, in order, whatever `traits` holds and even when the appearance
/// is reported twice. A view released before its report runs reports nothing.
class TraitCollectionObserverView : public NonDrawingView {
public:
    using NonDrawingView::NonDrawingView;

    TraitCollectionChangeHandler onTraitCollectionChange;
    std::set<PlatformAgnosticUITrait> traits;

    void viewDidChangeEffectiveAppearance() override;
};

/// Puts a `TraitCollectionObserverView` in the tree; every update hands it the current settings.
struct TraitCollectionObserver : platform::ui::ViewRepresentable<TraitCollectionObserverView> {
    std::set<PlatformAgnosticUITrait> traits;
    TraitCollectionChangeHandler onTraitCollectionChange;

    std::shared_ptr<TraitCollectionObserverView> makeView(Context&) const override {
        return std::make_shared<TraitCollectionObserverView>();
    }
    void updateView(TraitCollectionObserverView& view, Context&) const override {
        view.traits = traits;
        view.onTraitCollectionChange = onTraitCollectionChange;
    }
};

/// The view with a hidden observer behind it that reports the appearance changes where it is.
declarative::AnyView onTraitCollectionChange(const declarative::AnyView& view,
                                             std::set<PlatformAgnosticUITrait> traits,
                                             TraitCollectionChangeHandler action);

/// Shows `content` with the appearance last reported where it is, the current drawing appearance
/// before any report.
declarative::AnyView
TraitCollectionReader(std::set<PlatformAgnosticUITrait> traits,
                      std::function<declarative::AnyView(const platform::ui::Appearance&)> content);

/// Gives the content the colour scheme of the key window's content view, light while none is
/// known; the scheme is looked up at each appearance report and stored a main-queue turn later,
/// only when it differs.
struct MatchSystemColorSchemeModifier {
    declarative::AnyView body(declarative::AnyView content) const;
};

inline declarative::AnyView matchSystemColorScheme(const declarative::AnyView& view) {
    return MatchSystemColorSchemeModifier{}.body(view);
}

} // namespace vtr
