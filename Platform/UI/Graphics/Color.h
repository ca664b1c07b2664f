#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

/// A colour as the kits read it back: sRGB components, a grey level, or no components at all (a
/// named system or catalog colour, whose look depends on the appearance and is never resolved
/// here). Nothing is drawn with it; views and layers record it.
class Color {
public:
    enum class Space { sRGB, grey, none };

    static Color sRGB(Float red, Float green, Float blue, Float alpha = 1) {
        return Color(Space::sRGB, {red, green, blue, alpha}, {});
    }
    static Color grey(Float white, Float alpha = 1) { return Color(Space::grey, {white, alpha}, {}); }
    /// A colour known only by name ("controlAccentColor", "labelColor", ...).
    static Color named(std::string name) { return Color(Space::none, {}, std::move(name)); }

    static Color clear() { return grey(0, 0); }
    static Color black() { return grey(0); }
    static Color white() { return grey(1); }

    Space space() const { return space_; }
    /// Red, green, blue, alpha for sRGB; white, alpha for grey; none for a named colour.
    std::optional<std::vector<Float>> components() const {
        return space_ == Space::none ? std::nullopt : std::optional(components_);
    }
    std::optional<Float> alpha() const {
        return space_ == Space::none ? std::nullopt : std::optional(components_.back());
    }
    const std::string& name() const { return name_; }

    /// The same colour with another alpha; a named colour has no alpha to change and stays as it is.
    Color withAlphaComponent(Float alpha) const {
        Color copy = *this;
        if (space_ != Space::none) {
            copy.components_.back() = alpha;
        }
        return copy;
    }

    friend bool operator==(const Color&, const Color&) = default;

private:
    Color(Space space, std::vector<Float> components, std::string name)
        : space_(space), components_(std::move(components)), name_(std::move(name)) {}

    Space space_;
    std::vector<Float> components_;
    std::string name_;
};

} // namespace platform::ui
