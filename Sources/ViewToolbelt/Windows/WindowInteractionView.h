#pragma once

#include "ViewToolbelt/Windows/NonDrawingView.h"

#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/UI/Events/Event.h"
#include "Platform/UI/Representable/Representable.h"

#include <functional>
#include <optional>
#include <string>

namespace vtr {

/// Turns an area of a window into a title-bar-like handle. A single click runs `clickAction` at its
/// release; a press that moves more than `dragThreshold` points first drags the window instead;
/// without a click action a press drags at once. A control-press or a right press runs
/// `secondaryClickAction` only. A double click performs the user's title-bar double-click action,
/// read from the user defaults on each double click.
///
/// Every mouse event stops here: none goes on to the next responder.
class WindowInteractionView : public NonDrawingView {
public:
    /// The key of the user's title-bar double-click action and its values.
    static constexpr const char* doubleClickActionKey = "AppleActionOnDoubleClick";
    static constexpr double dragThreshold = 3.0;

    using NonDrawingView::NonDrawingView;

    std::function<void()> clickAction;
    std::function<void()> secondaryClickAction;
    bool isDoubleClickEnabled = true;
    bool ignoresDoubleClickWithCommandOrShiftModifiers = false;
    /// Set when the current single click turned into a window drag.
    bool didDragDuringSingleClick = false;
    /// Where, in window coordinates, the current single click was pressed.
    std::optional<platform::ui::Point> mouseDownLocation;
    /// Where the double-click action is read; none reads the standard suite.
    std::optional<platform::UserDefaults> userDefaults;

    bool acceptsFirstMouse(const platform::ui::Event* event) const override {
        (void)event;
        return true;
    }
    void mouseDown(const platform::ui::Event& event) override;
    void rightMouseDown(const platform::ui::Event& event) override;
    void mouseDragged(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;

private:
    void performDoubleClickAction();

    // A control-press ran the secondary action; its release runs no click.
    bool pressRanSecondaryAction_ = false;
};

/// Places a `WindowInteractionView` in declarative content; every update copies the four settings.
struct WindowInteractionViewRepresentable : platform::ui::ViewRepresentable<WindowInteractionView> {
    std::function<void()> clickAction;
    std::function<void()> secondaryClickAction;
    bool isDoubleClickEnabled = true;
    bool ignoresDoubleClickWithCommandOrShiftModifiers = false;

    std::shared_ptr<WindowInteractionView> makeView(Context&) const override {
        return std::make_shared<WindowInteractionView>();
    }
    void updateView(WindowInteractionView& view, Context&) const override {
        view.clickAction = clickAction;
        view.secondaryClickAction = secondaryClickAction;
        view.isDoubleClickEnabled = isDoubleClickEnabled;
        view.ignoresDoubleClickWithCommandOrShiftModifiers = ignoresDoubleClickWithCommandOrShiftModifiers;
    }
};

} // namespace vtr
