/*
 * Matches an appearance against a list of names and tracks which appearance drawing runs under. A
 * DrawingScope swaps its appearance into one shared slot and puts the old value back at its end;
 * `currentDrawing` reads that slot before it asks the application.
 */
#include "Platform/UI/Graphics/Appearance.h"

#include "Platform/UI/Application/Application.h"

#include <algorithm>

namespace platform::ui {

namespace {

// The family base of a known name; empty for an unknown one.
const Appearance::Name* familyBase(const Appearance::Name& name) {
    static const std::vector<Appearance::Name> dark{Appearance::darkAqua, Appearance::vibrantDark,
                                                    Appearance::accessibilityHighContrastDarkAqua,
                                                    Appearance::accessibilityHighContrastVibrantDark};
    static const std::vector<Appearance::Name> light{Appearance::aqua, Appearance::vibrantLight,
                                                     Appearance::accessibilityHighContrastAqua,
                                                     Appearance::accessibilityHighContrastVibrantLight};
    if (std::find(dark.begin(), dark.end(), name) != dark.end()) {
        return &Appearance::darkAqua;
    }
    if (std::find(light.begin(), light.end(), name) != light.end()) {
        return &Appearance::aqua;
    }
    return nullptr;
}

// The appearance `draw` runs under; main thread only, like every drawing.
std::optional<Appearance>& drawingAppearance() {
    // Empty until a scope fills it, which is how `currentDrawing` knows that no drawing is in
    // progress.
    static std::optional<Appearance> appearance;
    return appearance;
}

} // namespace

std::optional<Appearance::Name> Appearance::bestMatch(const std::vector<Name>& names) const {
    auto listed = [&](const Name& candidate) {
        return std::find(names.begin(), names.end(), candidate) != names.end();
    };
    if (listed(name_)) {
        return name_;
    }
    // With vibrant dark and a list of aqua and dark aqua, this returns dark aqua; with aqua alone
    // it returns none, since a match never crosses families.
    if (const Name* base = familyBase(name_); base && listed(*base)) {
        return *base;
    }
    return std::nullopt;
}

Appearance Appearance::currentDrawing() {
    if (const auto& drawing = drawingAppearance()) {
        return *drawing;
    }
    if (auto application = Application::shared()) {
        return application->effectiveAppearance();
    }
    return Appearance(aqua);
}

Appearance::DrawingScope::DrawingScope(const Appearance& appearance)
    : previous_(std::exchange(drawingAppearance(), appearance)) {}

Appearance::DrawingScope::~DrawingScope() {
    // Scopes must end in reverse order of creation: an inner one restores the outer's appearance,
    // and the outermost restores the empty slot.
    drawingAppearance() = std::move(previous_);
}

} // namespace platform::ui
