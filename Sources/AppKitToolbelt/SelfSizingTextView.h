#pragma once

#include "Platform/UI/Text/TextView.h"

#include <functional>
#include <optional>
#include <string>

namespace vtr {

/// A text view whose intrinsic height is the height of its laid-out text, so that a layout can grow
/// it with its content: the layout manager's usage bounds, plus the container inset on both sides,
/// plus `textBoundingSizeAdjustment`, rounded up to the screen's pixel grid. It has no intrinsic
/// width. Everything that can change the height invalidates the intrinsic size, and every
/// invalidation reaches `didInvalidateIntrinsicContentSize`.
class SelfSizingNSTextView : public platform::ui::TextView {
public:
    using TextView::TextView;

    /// Called after every invalidation of the intrinsic size.
    std::function<void()> didInvalidateIntrinsicContentSize = [] {};

    platform::ui::Size textBoundingSizeAdjustment() const { return adjustment_; }
    /// Invalidates the intrinsic size when the value changes.
    void setTextBoundingSizeAdjustment(platform::ui::Size adjustment);

    /// Makes the view grow vertically with its text; whoever makes the view calls it.
    virtual void setup();

    /// The measured text with inset and adjustment; none without a container or layout manager.
    virtual std::optional<platform::ui::Size> textBoundingSize() const;

    platform::ui::Size intrinsicContentSize() const override;
    void invalidateIntrinsicContentSize() override;

    void setString(std::string text) override;
    void setAttributedText(platform::AttributedString text) override;
    void setText(const std::optional<std::string>& text) override;
    void setTextContainerInset(platform::ui::Size inset) override;
    void didChangeText() override;
    void viewDidEndLiveResize() override;
    void resizeSubviewsWithOldSize(platform::ui::Size oldSize) override;

private:
    platform::ui::Size adjustment_;
};

} // namespace vtr
