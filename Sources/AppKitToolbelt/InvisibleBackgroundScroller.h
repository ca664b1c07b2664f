#pragma once

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Views/Scroller.h"

#include <functional>

namespace vtr {

/// A scroller whose slot is invisible: only the knob is drawn, so it can lie over any background.
/// It tells `onStyleChanged` of every change of the system's preferred scroller style while it
/// lives; its registration for that notification is its own and goes with it.
class InvisibleBackgroundScroller : public platform::ui::Scroller {
public:
    explicit InvisibleBackgroundScroller(platform::ui::Rect frame = {});

    std::function<void(platform::ui::Scroller&)> onStyleChanged;

    bool isCompatibleWithOverlayScrollers() const override { return true; }

    /// Called for each preferred-scroller-style notification.
    void handleScrollerStyleChange(const platform::Notification& notification);

protected:
    void drawKnobSlot(platform::ui::Rect slotRect, bool highlight) override {
        (void)slotRect, (void)highlight;
    }

private:
    // Declared last, so that it is removed before anything else of the scroller goes.
    platform::NotificationCenter::ObserverToken styleObservation_;
};

} // namespace vtr
