#pragma once

#include "Platform/UI/Views/View.h"

namespace platform::ui {

/// A view whose background is the system's translucent material: which material, whether it blends
/// with what lies behind the window or within it, and whether it looks active. The three settings
/// are recorded; changing one marks the view for display.
class VisualEffectView : public View {
public:
    enum class Material {
        titlebar = 3,
        selection = 4,
        menu = 5,
        popover = 6,
        sidebar = 7,
        headerView = 10,
        sheet = 11,
        windowBackground = 12,
        hudWindow = 13,
        fullScreenUI = 15,
        toolTip = 17,
        contentBackground = 18,
        underWindowBackground = 21,
        underPageBackground = 22,
    };
    enum class BlendingMode { behindWindow = 0, withinWindow = 1 };
    enum class State { followsWindowActiveState = 0, active = 1, inactive = 2 };

    using View::View;

    Material material() const { return material_; }
    void setMaterial(Material material) { set(material_, material); }
    BlendingMode blendingMode() const { return blendingMode_; }
    void setBlendingMode(BlendingMode mode) { set(blendingMode_, mode); }
    State state() const { return state_; }
    void setState(State state) { set(state_, state); }

private:
    template <typename T>
    void set(T& field, T value) {
        if (field != value) {
            field = value;
            setNeedsDisplay(true);
        }
    }

    Material material_ = Material::windowBackground;
    BlendingMode blendingMode_ = BlendingMode::behindWindow;
    State state_ = State::followsWindowActiveState;
};

} // namespace platform::ui
