#pragma once

#include "Platform/UI/Views/View.h"

#include <memory>

namespace vtr {

/// Base of invisible utility views: it draws nothing, not even what the platform view would.
class NonDrawingView : public platform::ui::View {
public:
    explicit NonDrawingView(platform::ui::Rect frame = {}) : View(frame) {}

protected:
    void draw(platform::ui::Rect dirtyRect) override { (void)dirtyRect; }
};

/// An invisible view that never takes a mouse hit, for itself or any of its subviews.
class NonInteractiveNonDrawingView : public NonDrawingView {
public:
    using NonDrawingView::NonDrawingView;

    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point) override {
        (void)point;
        return nullptr;
    }
};

} // namespace vtr
