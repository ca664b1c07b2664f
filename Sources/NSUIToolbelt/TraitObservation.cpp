/*
 * Appearance changes travel from a hidden view, through the main queue, to a handler that stores a
 * value in view state, from which the content is built again. Both the reader and the colour
 * scheme modifier are built on onTraitCollectionChange and differ in what they store: the reader
 * keeps the reported appearance, while the modifier takes the report only as a signal to inspect
 * the key window.
 */
#include "NSUIToolbelt/TraitObservation.h"

#include "AppKitToolbelt/Appearance.h"
#include "AppKitToolbelt/WindowPublishers.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/UI/Windows/Window.h"

namespace vtr {

using platform::ui::Appearance;

void TraitCollectionObserverView::viewDidChangeEffectiveAppearance() {
    NonDrawingView::viewDidChangeEffectiveAppearance();
    // The appearance is read now and captured by value, so a quick change from light to dark
    // delivers two reports with their own values rather than dark twice.
    const Appearance appearance = traitCollection(*this);
    // A weak reference keeps the queued block from prolonging the view's life. shared_from_this
    // requires the view to be owned by a shared_ptr, as makeView provides.
    std::weak_ptr<TraitCollectionObserverView> weakSelf =
        std::static_pointer_cast<TraitCollectionObserverView>(shared_from_this());
    platform::MainQueue::shared().dispatch([weakSelf, appearance] {
        auto self = weakSelf.lock();
        // The handler is looked up when the block runs, so one replaced by updateView in the
        // meantime receives the report. An empty handler is skipped.
        if (self && self->onTraitCollectionChange) {
            self->onTraitCollectionChange(appearance);
        }
    });
}

declarative::AnyView onTraitCollectionChange(const declarative::AnyView& view,
                                             std::set<PlatformAgnosticUITrait> traits,
                                             TraitCollectionChangeHandler action) {
    TraitCollectionObserver observer;
    observer.traits = std::move(traits);
    observer.onTraitCollectionChange = std::move(action);
    return view.background(declarative::Representable(std::move(observer)).hidden());
}

declarative::AnyView TraitCollectionReader(std::set<PlatformAgnosticUITrait> traits,
                                           std::function<declarative::AnyView(const Appearance&)> content) {
    return declarative::ViewBody(
        "TraitCollectionReader", [traits, content](declarative::ViewContext& context) {
            auto traitCollection = context.state(std::optional<Appearance>());
            // The fallback is an ordinary argument, so the current appearance is evaluated on each
            // build, even once a report has been stored.
            const Appearance appearance = traitCollection->value_or(platformAgnosticCurrent());
            return onTraitCollectionChange(
                content(appearance), traits,
                [traitCollection](const Appearance& reported) { traitCollection.set(reported); });
        });
}

declarative::AnyView MatchSystemColorSchemeModifier::body(declarative::AnyView content) const {
    using declarative::ColorScheme;
    return declarative::ViewBody("MatchSystemColorSchemeModifier", [content](
                                                                       declarative::ViewContext& context) {
        auto colorScheme = context.state(std::optional<ColorScheme>());
        return onTraitCollectionChange(
            content.environment<declarative::ColorSchemeKey>(colorScheme->value_or(ColorScheme::light)),
            {PlatformAgnosticUITrait::userInterfaceStyle}, [colorScheme](const Appearance&) {
                // Stays empty without a key window or content view. Storing that empty value
                // returns the content to light.
                std::optional<ColorScheme> scheme;
                auto window = firstKey();
                auto view = window ? window->contentView() : nullptr;
                if (view) {
                    scheme = userInterfaceStyle(traitCollection(*view)) == UserInterfaceStyle::dark
                                 ? ColorScheme::dark
                                 : ColorScheme::light;
                }
                // An empty state and a light window count as different, so light is stored once
                // although the content already looks light; the next light report stops here.
                if (scheme == *colorScheme) {
                    return;
                }
                // This adds a second main-queue turn to the observer's own, so the state changes
                // only after the current handler has returned.
                platform::MainQueue::shared().dispatch([colorScheme, scheme] { colorScheme.set(scheme); });
            });
    });
}

} // namespace vtr
