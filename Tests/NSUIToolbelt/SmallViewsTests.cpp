/*
 * Checks three small pieces of the toolkit that do not depend on each other: a view that copies
 * its colour to its layer when displayed, icons that all count as equal, and the value types
 * describing scroll edges.
 */
#include "NSUIToolbelt/SmallViews.h"

#include "Platform/UI/Application/Application.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vtr {
namespace {

using namespace platform::ui;

TEST(SmallViews, AColorViewPaintsItsLayerAtItsNextUpdate) {
    platform::ManualClock clock;
    auto application = Application::make(clock);
    auto view = std::make_shared<ColorView>(Rect::make(0, 0, 10, 10));
    ASSERT_TRUE(view->wantsLayer());
    view->display();
    EXPECT_EQ(view->layer()->backgroundColor, std::nullopt);
    view->color = Color::sRGB(1, 0, 0);
    view->display();
    EXPECT_EQ(view->layer()->backgroundColor, Color::sRGB(1, 0, 0));
    // Removing the colour must clear the red painted before, not leave it on the layer.
    view->color.reset();
    view->display();
    EXPECT_EQ(view->layer()->backgroundColor, std::nullopt);
}

TEST(SmallViews, AppIconsAreAllEqualAndScrollEdgeValuesCompareEveryField) {
    // A hash set compares only elements whose hashes meet, so equal icons need equal hashes too.
    // Images of 1x1 and 2x2 must therefore leave a single element.
    struct Hash {
        std::size_t operator()(const AppIcon& icon) const { return icon.hashValue(); }
    };
    std::unordered_set<AppIcon, Hash> icons{{Image::blank(1, 1)}, {Image::blank(2, 2)}};
    EXPECT_EQ(icons.size(), 1U);
    EXPECT_EQ(AppIcon{Image::blank(1, 1)}, AppIcon{Image()});

    using namespace platformAgnosticScrollView;
    // Each unequal pair differs in one field only, so a comparison that forgot a field would fail.
    EXPECT_EQ((DistanceFromEdges{1, 2}), (DistanceFromEdges{1, 2}));
    EXPECT_NE((DistanceFromEdges{1, 2}), (DistanceFromEdges{1, 3}));
    EXPECT_NE((DistanceFromEdges{1, 2}), (DistanceFromEdges{0, 2}));
    EXPECT_EQ((CanScrollToEdges{true, false}), (CanScrollToEdges{true, false}));
    EXPECT_NE((CanScrollToEdges{true, false}), (CanScrollToEdges{true, true}));
    EXPECT_NE((CanScrollToEdges{false, false}), (CanScrollToEdges{true, false}));
}

} // namespace
} // namespace vtr
