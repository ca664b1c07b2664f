#pragma once

#include "Platform/UI/Views/View.h"

#include <memory>
#include <vector>

namespace platform::ui {

/// A row or column of arranged subviews. Its settings are recorded; arranging follows them in
/// `layout` along the orientation, each view at its intrinsic length (or an equal share when it has
/// none), separated by `spacing` and inset by `edgeInsets`.
class StackView : public View {
public:
    enum class Distribution {
        gravityAreas,
        fill,
        fillEqually,
        fillProportionally,
        equalSpacing,
        equalCentering
    };
    enum class Alignment { leading, centerX, trailing, top, centerY, bottom, width, height };

    using View::View;

    Axis orientation = Axis::horizontal;
    Distribution distribution = Distribution::gravityAreas;
    Alignment alignment = Alignment::centerY;
    Float spacing = 8;
    EdgeInsets edgeInsets;

    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
    /// Adds `view` at the end of the arranged views and as a subview.
    void addArrangedSubview(std::shared_ptr<View> view);
    /// Takes `view` out of the arranged views; it stays a subview.
    void removeArrangedSubview(const std::shared_ptr<View>& view);

protected:
    void layout() override;

private:
    std::vector<std::shared_ptr<View>> arranged_;
};

} // namespace platform::ui
