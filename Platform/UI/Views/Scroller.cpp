/*
 * Computes the slot and knob rectangles from the bounds and two fractions, and draws the slot
 * before the knob through hooks that count their calls.
 */
#include "Platform/UI/Views/Scroller.h"

#include <algorithm>

namespace platform::ui {

Rect Scroller::rectForPart(Part part) const {
    const Rect slot = bounds();
    if (part == Part::knobSlot) {
        return slot;
    }
    const bool vertical = slot.height() >= slot.width();
    const Float length = vertical ? slot.height() : slot.width();
    // Out-of-range fractions are clamped, so the knob stays inside the slot. With length 200,
    // proportion 0.25 and value 0.5, the knob is 50 long and starts at 75.
    const Float knob = length * std::clamp(knobProportion, 0.0, 1.0);
    const Float start = (length - knob) * std::clamp(doubleValue, 0.0, 1.0);
    return vertical ? Rect::make(0, start, slot.width(), knob) : Rect::make(start, 0, knob, slot.height());
}

void Scroller::draw(Rect dirtyRect) {
    (void)dirtyRect;
    drawKnobSlot(rectForPart(Part::knobSlot), false);
    drawKnob();
}

void Scroller::drawKnobSlot(Rect slotRect, bool highlight) {
    (void)slotRect, (void)highlight;
    ++knobSlotDraws_;
}

void Scroller::drawKnob() {
    ++knobDraws_;
}

} // namespace platform::ui
