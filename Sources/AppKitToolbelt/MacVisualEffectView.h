#pragma once

#include "Platform/UI/Representable/Representable.h"
#include "Platform/UI/Views/VisualEffectView.h"

#include <memory>
#include <string>

namespace vtr {

/// Places a `VisualEffectView` in declarative content. Every update sets the material, the
/// blending mode and the state, in that order, on the view made once.
struct MacVisualEffectView : platform::ui::ViewRepresentable<platform::ui::VisualEffectView> {
    platform::ui::VisualEffectView::Material material =
        platform::ui::VisualEffectView::Material::windowBackground;
    platform::ui::VisualEffectView::BlendingMode blendingMode =
        platform::ui::VisualEffectView::BlendingMode::behindWindow;
    platform::ui::VisualEffectView::State state =
        platform::ui::VisualEffectView::State::followsWindowActiveState;

    MacVisualEffectView() = default;
    MacVisualEffectView(platform::ui::VisualEffectView::Material material,
                        platform::ui::VisualEffectView::BlendingMode blendingMode,
                        platform::ui::VisualEffectView::State state)
        : material(material), blendingMode(blendingMode), state(state) {}

    std::shared_ptr<platform::ui::VisualEffectView> makeView(Context&) const override {
        return std::make_shared<platform::ui::VisualEffectView>();
    }
    void updateView(platform::ui::VisualEffectView& view, Context&) const override {
        view.setMaterial(material);
        view.setBlendingMode(blendingMode);
        view.setState(state);
    }
};

/// Gives a plain view the tool tip `toolTip`; the kit's own helper for showing a tip over content.
struct ToolTip : platform::ui::ViewRepresentable<platform::ui::View> {
    std::string toolTip;

    explicit ToolTip(std::string toolTip = {}) : toolTip(std::move(toolTip)) {}

    std::shared_ptr<platform::ui::View> makeView(Context&) const override {
        return std::make_shared<platform::ui::View>();
    }
    void updateView(platform::ui::View& view, Context&) const override { view.setToolTip(toolTip); }
};

} // namespace vtr
