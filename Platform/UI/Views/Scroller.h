#pragma once

#include "Platform/UI/Views/View.h"

#include <cstddef>

namespace platform::ui {

/// A scroll bar: a knob over a slot (its track). Drawing a scroller draws the slot, then the knob,
/// through two hooks a subclass may override; the base hooks count what they drew, as nothing is
/// painted here.
class Scroller : public View {
public:
    enum class Part { knob, knobSlot };

    using View::View;

    /// Where the knob is, from 0 (start) to 1 (end).
    double doubleValue = 0;
    /// The knob's length as a share of the slot, from 0 to 1.
    double knobProportion = 1;

    /// Whether the scroller may be shown in the overlay style (over the content, without a slot of
    /// its own); the platform asks the class, here each scroller answers for its class.
    virtual bool isCompatibleWithOverlayScrollers() const { return false; }

    /// The rectangle of `part` in the scroller's space, along its longer side.
    Rect rectForPart(Part part) const;

    std::size_t knobSlotDrawCount() const { return knobSlotDraws_; }
    std::size_t knobDrawCount() const { return knobDraws_; }

protected:
    void draw(Rect dirtyRect) override;
    /// Draws the slot behind the knob.
    virtual void drawKnobSlot(Rect slotRect, bool highlight);
    /// Draws the knob.
    virtual void drawKnob();

private:
    std::size_t knobSlotDraws_ = 0;
    std::size_t knobDraws_ = 0;
};

} // namespace platform::ui
