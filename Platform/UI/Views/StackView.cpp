/*
 * Places the arranged views one after another along the orientation, in two passes: the first adds
 * up the fixed lengths and counts the flexible views, the second sets the frames. The arranged
 * list is kept beside the subview list and alone decides the order. Of the distributions, only
 * `fillEqually` changes the result.
 */
#include "Platform/UI/Views/StackView.h"

#include <algorithm>

namespace platform::ui {

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
    // Stored as a copy, because the next call moves the pointer away.
    arranged_.push_back(view);
    addSubview(std::move(view));
}

void StackView::removeArrangedSubview(const std::shared_ptr<View>& view) {
    // The view keeps its last frame; the new layout closes the gap among the others.
    std::erase(arranged_, view);
    setNeedsLayout(true);
}

void StackView::layout() {
    const Rect area = inset(bounds(), edgeInsets);
    const bool horizontal = orientation == Axis::horizontal;
    std::vector<std::shared_ptr<View>> visible;
    // Hidden views take neither length nor spacing.
    std::copy_if(arranged_.begin(), arranged_.end(), std::back_inserter(visible),
                 [](const auto& v) { return !v->isHidden(); });
    // The count is unsigned, so without this return `visible.size() - 1` would wrap around for an
    // empty list.
    if (visible.empty()) {
        return;
    }
    auto intrinsic = [&](const View& v) {
        const Size size = v.intrinsicContentSize();
        return horizontal ? size.width : size.height;
    };
    const Float available =
        (horizontal ? area.width() : area.height()) - spacing * static_cast<Float>(visible.size() - 1);
    // Views with an intrinsic length keep it (all share equally under fillEqually); the rest share
    // what is left.
    Float fixed = 0;
    std::size_t flexible = 0;
    for (const auto& v : visible) {
        const Float length = intrinsic(*v);
        if (distribution == Distribution::fillEqually || length == noIntrinsicMetric) {
            ++flexible;
        } else {
            fixed += length;
        }
    }
    // In an area 316 wide with spacing 8, three views of which one asks for 100 leave 300 after
    // the gaps, so the other two get 100 each. When the fixed views already fill the area, the
    // share is 0.
    const Float share = flexible ? std::max(Float(0), available - fixed) / static_cast<Float>(flexible) : 0;
    Float position = horizontal ? area.minX() : area.minY();
    for (const auto& v : visible) {
        const Float own = intrinsic(*v);
        const Float length =
            distribution == Distribution::fillEqually || own == noIntrinsicMetric ? share : own;
        v->setFrame(horizontal ? Rect::make(position, area.minY(), length, area.height())
                               : Rect::make(area.minX(), position, area.width(), length));
        position += length + spacing;
    }
}

} // namespace platform::ui
