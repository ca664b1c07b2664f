/*
 * Decides for each source whether its particle is drawn beside the content or handed up to a named
 * layer. Names arrive from above through the environment; particles travel back up as a preference
 * map keyed by source id, each with the source's bounds as an anchor. Since a particle handed up
 * is drawn elsewhere in the tree, it is wrapped so that it still sees the environment of its
 * source.
 */
#include "ViewToolbelt/Effects/ParticleLayer.h"

#include "Platform/Foundation/Hasher.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"

namespace vtr {

using namespace platform::ui::declarative;

namespace {

// Gives its content a whole environment in place of the inherited one: a particle drawn by a layer
// host reads its source's environment, not the host's.
class WholeEnvironment final : public ModifierKind<WholeEnvironment> {
public:
    WholeEnvironment(AnyView content, EnvironmentValues values)
        : ModifierKind(std::move(content)), values(std::move(values)) {}
    EnvironmentValues values;
    std::string kindName() const override { return "environment"; }
    // The inherited values are ignored rather than merged, so nothing set between the host and the
    // particle reaches it.
    EnvironmentValues childEnvironment(Node&, const EnvironmentValues&) const override { return values; }
    bool isTransparentInSnapshot() const override { return true; }
};

AnyView withEnvironment(AnyView content, EnvironmentValues values) {
    return makeView<WholeEnvironment>(std::move(content), std::move(values));
}

} // namespace

std::size_t ParticleLayer::hashValue() const {
    // The leading 0 or 1 tells the two alternatives apart; a local layer has no data, so all local
    // layers hash alike, as equality requires.
    if (const auto* named = std::get_if<Named>(&guts)) {
        return platform::hashValues(std::size_t(0), named->name.hashValue());
    }
    return platform::hashValues(std::size_t(1));
}

AnyView particleLayer(AnyView content, AnyView particle, ParticleLayer layer, bool isEnabled, bool overlay,
                      platform::ui::Alignment alignment) {
    return ViewBody(
        overlay ? "ParticleLayerOverlayModifier" : "ParticleLayerBackgroundModifier",
        [=](ViewContext& context) {
            // One id per source for its life, so re-evaluation replaces its own entry.
            const platform::UUID layerID = *context.state(platform::UUID());
            const auto& names = context.environment<ParticleLayerNamesKey>();
            const auto* named = std::get_if<ParticleLayer::Named>(&layer.guts);
            // A local layer leaves `named` null, and the test stops before the lookup.
            const bool available = named && names.count(named->name) > 0;
            // Availability alone empties this place, whatever `isEnabled` says: an available but
            // disabled particle is drawn nowhere. Where the layer is local or its name is not
            // available, the particle is drawn here even when disabled.
            const AnyView inPlace = available ? AnyView() : particle;
            AnyView drawn =
                overlay ? content.overlay(inPlace, alignment) : content.background(inPlace, alignment);
            // Taken here, at the source, because the host's environment may differ.
            const EnvironmentValues whole = context.environmentValues();
            const bool handedUp = available && isEnabled;
            // The preference is attached in every case, with an empty map when nothing is handed
            // up, so switching `isEnabled` does not change the shape of the view.
            return drawn.anchorPreference<ParticleLayerPreferenceKey>([=](Anchor<platform::ui::Rect> bounds) {
                ParticleLayerPreferenceKey::Value value;
                if (handedUp) {
                    value.emplace(layerID, ParticleLayerContents{named->name,
                                                                 withEnvironment(particle, whole), bounds});
                }
                return value;
            });
        });
}

} // namespace vtr
