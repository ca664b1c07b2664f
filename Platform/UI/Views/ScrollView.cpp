/*
 * Scrolls by moving the document view to the negated offset. Replacing the document and turning
 * the wheel both go through `scrollTo`, which limits the offset, places the document and then
 * reports a change.
 */
#include "Platform/UI/Views/ScrollView.h"

#include "Platform/UI/Events/Event.h"

#include <algorithm>

namespace platform::ui {

void ScrollView::setDocumentView(std::shared_ptr<View> view) {
    if (documentView_) {
        documentView_->removeFromSuperview();
    }
    documentView_ = std::move(view);
    if (documentView_) {
        addSubview(documentView_);
    }
    scrollTo({});
}

void ScrollView::scrollTo(Point offset) {
    const Size document = documentView_ ? documentView_->frame().size : Size{};
    const Size visible = frame().size;
    auto clamp = [](Float value, Float documentLength, Float visibleLength) {
        // The inner max keeps the upper bound from going below 0, which `std::clamp` requires. A
        // document 500 long in a view of 200 gives offsets from 0 to 300.
        return std::clamp(value, Float(0), std::max(Float(0), documentLength - visibleLength));
    };
    const Point old = contentOffset_;
    contentOffset_ = {clamp(offset.x, document.width, visible.width),
                      clamp(offset.y, document.height, visible.height)};
    if (documentView_) {
        documentView_->setFrameOrigin({-contentOffset_.x, -contentOffset_.y});
    }
    // A wheel turn at the edge clamps back to the old offset and reports nothing.
    if (contentOffset_ != old) {
        contentOffsetDidChange();
    }
}

void ScrollView::scrollWheel(const Event& event) {
    scrollTo({contentOffset_.x - event.scrollingDeltaX, contentOffset_.y - event.scrollingDeltaY});
}

} // namespace platform::ui
