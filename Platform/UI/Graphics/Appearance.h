#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

/// A named look (light, dark, vibrant, high-contrast). Each known name belongs to the light family
/// (whose base is aqua) or the dark family (base dark aqua); an unknown name belongs to neither.
class Appearance {
public:
    using Name = std::string;

    static inline const Name aqua = "NSAppearanceNameAqua";
    static inline const Name darkAqua = "NSAppearanceNameDarkAqua";
    static inline const Name vibrantLight = "NSAppearanceNameVibrantLight";
    static inline const Name vibrantDark = "NSAppearanceNameVibrantDark";
    static inline const Name accessibilityHighContrastAqua = "NSAppearanceNameAccessibilityHighContrastAqua";
    static inline const Name accessibilityHighContrastDarkAqua =
        "NSAppearanceNameAccessibilityHighContrastDarkAqua";
    static inline const Name accessibilityHighContrastVibrantLight =
        "NSAppearanceNameAccessibilityHighContrastVibrantLight";
    static inline const Name accessibilityHighContrastVibrantDark =
        "NSAppearanceNameAccessibilityHighContrastVibrantDark";

    explicit Appearance(Name name) : name_(std::move(name)) {}

    const Name& name() const { return name_; }

    /// The name in `names` that suits this appearance best: its own name when listed, else its
    /// family's base (aqua or dark aqua) when listed; none otherwise. Earlier candidates win over
    /// later ones whatever their place in `names`.
    std::optional<Name> bestMatch(const std::vector<Name>& names) const;

    /// The appearance of the drawing in progress: the one a view's `draw` runs under, else the
    /// application's effective appearance, else aqua. Main thread only.
    static Appearance currentDrawing();

    /// Makes an appearance the drawing appearance while it lives (a view's `display` holds one around
    /// `draw`); scopes nest.
    class DrawingScope;

    friend bool operator==(const Appearance&, const Appearance&) = default;

private:
    Name name_;
};

class Appearance::DrawingScope {
public:
    explicit DrawingScope(const Appearance& appearance);
    ~DrawingScope();
    DrawingScope(const DrawingScope&) = delete;
    DrawingScope& operator=(const DrawingScope&) = delete;

private:
    std::optional<Appearance> previous_;
};

} // namespace platform::ui
