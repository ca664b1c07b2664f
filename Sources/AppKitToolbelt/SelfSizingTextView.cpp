/*
 * Measures the laid-out text and reports it as the view's intrinsic height, while the overridden
 * setters and hooks announce that the height may have changed. Each of them lets the base class
 * act first and invalidates afterwards, so a callback that measures at once sees the new state.
 * The measurement is not stored here; it is taken again at each query.
 */
#include "AppKitToolbelt/SelfSizingTextView.h"

#include "AppKitToolbelt/Appearance.h"

namespace vtr {

using platform::ui::Size;

void SelfSizingNSTextView::setTextBoundingSizeAdjustment(Size adjustment) {
    if (adjustment == adjustment_) {
        return;
    }
    adjustment_ = adjustment;
    invalidateIntrinsicContentSize();
}

void SelfSizingNSTextView::setup() {
    autoresizingMask = widthSizable | heightSizable;
    isHorizontallyResizable = false;
    isVerticallyResizable = true;
    // At priority 1000, which is a required one, layout may not stretch the view above its
    // intrinsic height.
    setContentHuggingPriority(1000, platform::ui::Axis::vertical);
}

std::optional<Size> SelfSizingNSTextView::textBoundingSize() const {
    const auto& container = textContainer();
    if (!container || !container->textLayoutManager()) {
        return std::nullopt;
    }
    auto& layoutManager = *container->textLayoutManager();
    // The usage bounds cover only text that has been laid out, so without this a long document
    // could measure too short.
    layoutManager.ensureLayout(layoutManager.documentRange());
    const Size usage = layoutManager.usageBoundsForTextContainer().size;
    const Size inset = textContainerInset();
    // A usage height of 40 with an inset of 5 and an adjustment of 2 gives 40 + 10 + 2 = 52.
    return Size{usage.width + 2 * inset.width + adjustment_.width,
                usage.height + 2 * inset.height + adjustment_.height};
}

Size SelfSizingNSTextView::intrinsicContentSize() const {
    const auto measured = textBoundingSize();
    if (!measured) {
        return TextView::intrinsicContentSize();
    }
    // Rounding down could clip the last line; at two pixels per point, 52.3 becomes 52.5.
    return {noIntrinsicMetric, roundToNextPixel(*this, measured->height, platform::ui::RoundingRule::up)};
}

void SelfSizingNSTextView::invalidateIntrinsicContentSize() {
    TextView::invalidateIntrinsicContentSize();
    if (didInvalidateIntrinsicContentSize) {
        didInvalidateIntrinsicContentSize();
    }
}

void SelfSizingNSTextView::setString(std::string text) {
    TextView::setString(std::move(text));
    invalidateIntrinsicContentSize();
}

void SelfSizingNSTextView::setAttributedText(platform::AttributedString text) {
    TextView::setAttributedText(std::move(text));
    invalidateIntrinsicContentSize();
}

void SelfSizingNSTextView::setText(const std::optional<std::string>& text) {
    TextView::setText(text);
    invalidateIntrinsicContentSize();
}

void SelfSizingNSTextView::setTextContainerInset(Size inset) {
    TextView::setTextContainerInset(inset);
    invalidateIntrinsicContentSize();
}

void SelfSizingNSTextView::didChangeText() {
    TextView::didChangeText();
    invalidateIntrinsicContentSize();
}

void SelfSizingNSTextView::viewDidEndLiveResize() {
    TextView::viewDidEndLiveResize();
    invalidateIntrinsicContentSize();
}

void SelfSizingNSTextView::resizeSubviewsWithOldSize(Size oldSize) {
    TextView::resizeSubviewsWithOldSize(oldSize);
    // A new width can wrap the text differently, while an unchanged size needs no new measurement.
    if (bounds().size != oldSize) {
        invalidateIntrinsicContentSize();
    }
}

} // namespace vtr
