/*
 * Checks how collection view cells and supplementary views host content made from a configuration,
 * and how visible items are asked for again when their content changes. Label and image
 * configurations give known content and heights, so reuse, replacement and measured sizes can be
 * compared exactly. The reconfiguring cases start from a loader that wires a data source, a layout
 * and a view together and then clears the source's records, leaving just what the case itself
 * causes. The last cases cover registered cells and declarative content, whose hosts are kept or
 * replaced according to content type.
 */
#include "AppKitToolbelt/CollectionViewCells.h"
#include "AppKitToolbelt/HostingConfiguration.h"

#include "Platform/UI/Application/Application.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace platform::ui;

struct LabelController : ViewController {
    std::string text;
};
struct ImageController : ViewController {};

// Makes label content and updates label content in place; wants `height` points.
struct LabelConfiguration : PlatformAgnosticCollectionViewCell::ContentConfiguration {
    std::string text;
    Float height = 30;
    explicit LabelConfiguration(std::string text, Float height = 30)
        : text(std::move(text)), height(height) {}
    std::shared_ptr<ViewController> makeContentView() const override {
        auto content = std::make_shared<LabelController>();
        content->text = text;
        return content;
    }
    // A false result means this content cannot be reused. The cell then drops it and installs what
    // makeContentView returns.
    bool updateContentView(ViewController& content) const override {
        auto* label = dynamic_cast<LabelController*>(&content);
        if (label) {
            label->text = text;
        }
        return label != nullptr;
    }
    // Keeps the proposed width and replaces the height, so a proposal of 200 by 10 with a height
    // of 44 gives 200 by 44.
    std::optional<Size> sizeThatFits(Size proposal, ViewController&) const override {
        return Size{proposal.width, height};
    }
};

struct ImageConfiguration : PlatformAgnosticCollectionViewCell::ContentConfiguration {
    std::shared_ptr<ViewController> makeContentView() const override {
        return std::make_shared<ImageController>();
    }
    // There is nothing to copy into the content, so the answer depends on its type alone.
    bool updateContentView(ViewController& content) const override {
        return dynamic_cast<ImageController*>(&content) != nullptr;
    }
    std::optional<Size> sizeThatFits(Size, ViewController&) const override { return std::nullopt; }
};

// The clock has to be declared before the application, because members are initialised in
// declaration order and the application is made from the clock.
struct CellFixture : ::testing::Test {
    platform::ManualClock clock;
    std::shared_ptr<Application> application = Application::make(clock);
};

using CollectionCells = CellFixture;

TEST_F(CollectionCells, AConfigurationOfTheSameKindUpdatesTheContentInPlace) {
    auto cell = std::make_shared<PlatformAgnosticCollectionViewCell>();
    cell->setContentConfiguration(std::make_shared<LabelConfiguration>("one"));
    // Holding the first controller keeps it alive after the cell lets go of it, so its detachment
    // can still be inspected below.
    auto first = cell->contentView();
    cell->setContentConfiguration(std::make_shared<LabelConfiguration>("two"));
    EXPECT_EQ(cell->contentView(), first);
    EXPECT_EQ(std::static_pointer_cast<LabelController>(first)->text, "two");
    ASSERT_EQ(cell->children().size(), 1U);
    ASSERT_EQ(cell->view()->subviews().size(), 1U);

    const auto& constraints = first->view()->constraints();
    ASSERT_EQ(constraints.size(), 4U);
    // Each constraint ties an edge of the content to the same edge of the cell. Bottom sits one
    // step below the required priority of 1000, so it is the one that can give way when the
    // content's height and the cell's height disagree for a while.
    for (const auto& c : constraints) {
        EXPECT_EQ(c.secondItem, cell->view().get());
        EXPECT_EQ(c.firstAttribute, c.secondAttribute);
        EXPECT_EQ(c.priority, c.firstAttribute == LayoutConstraint::Attribute::bottom ? 999 : 1000);
    }
    // If this stayed true, the view's frame would be turned into constraints too, and those could
    // conflict with the four checked above.
    EXPECT_FALSE(first->view()->translatesAutoresizingMaskIntoConstraints);

    // The label controller fails the image configuration's type check, so new content is built.
    // The old controller must leave both the controller tree and the view tree, otherwise the cell
    // would hold two contents.
    cell->setContentConfiguration(std::make_shared<ImageConfiguration>());
    EXPECT_NE(std::dynamic_pointer_cast<ImageController>(cell->contentView()), nullptr);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(first->view()->superview(), nullptr);
    ASSERT_EQ(cell->children().size(), 1U);

    // A null configuration removes the content altogether, while the drawing flag on the cell's
    // own view is still set.
    cell->setContentConfiguration(nullptr);
    EXPECT_EQ(cell->contentView(), nullptr);
    EXPECT_TRUE(cell->children().empty());
    EXPECT_TRUE(cell->view()->subviews().empty());
    EXPECT_TRUE(cell->view()->canDrawSubviewsIntoLayer);
}

TEST_F(CollectionCells, TheUpdateHandlerRunsOncePerAssignmentWithTheSelection) {
    auto cell = std::make_shared<PlatformAgnosticCollectionViewCell>();
    // Assigned before the handler exists, so it must not show up in the recorded states.
    cell->isSelected = true;
    std::vector<PlatformAgnosticCellConfigurationState> states;
    cell->setConfigurationUpdateHandler(
        [&](PlatformAgnosticCollectionViewCell&, PlatformAgnosticCellConfigurationState state) {
            states.push_back(state);
        });
    cell->isSelected = false;
    // A single entry shows that installing the handler does not call it and that one assignment
    // calls it once.
    EXPECT_EQ(states, (std::vector<PlatformAgnosticCellConfigurationState>{{false, true}}));
}

TEST_F(CollectionCells, PreferredAttributesComeFromTheConfiguration) {
    auto cell = std::make_shared<PlatformAgnosticCollectionViewCell>();
    auto attributes =
        std::make_shared<CollectionViewLayoutAttributes>(IndexPath{0, 0}, Rect::make(0, 0, 200, 10));
    // With no configuration there is nothing to measure, and the size passes through unchanged.
    EXPECT_EQ(cell->preferredLayoutAttributesFitting(attributes)->size(), (Size{200, 10}));
    cell->setContentConfiguration(std::make_shared<LabelConfiguration>("x", 44));
    EXPECT_EQ(cell->preferredLayoutAttributesFitting(attributes)->size(), (Size{200, 44}));

    // Supplementary views are configured with plain views instead of view controllers. The fixed
    // height of 12 differs from the 50 given below, so a height that was left alone would be
    // noticed.
    struct Header : PlatformAgnosticCollectionSupplementaryView::ContentConfiguration {
        std::shared_ptr<View> makeContentView() const override { return std::make_shared<View>(); }
        bool updateContentView(View&) const override { return true; }
        std::optional<Size> sizeThatFits(Size proposal, View&) const override {
            return Size{proposal.width, 12};
        }
    };
    auto header = std::make_shared<PlatformAgnosticCollectionSupplementaryView>();
    header->setContentConfiguration(std::make_shared<Header>());
    auto given = std::make_shared<CollectionViewLayoutAttributes>(IndexPath{0, 0}, Rect::make(0, 0, 300, 50));
    // The object passed in is the one returned, so the new height of 12 is read from the given
    // attributes themselves.
    EXPECT_EQ(header->preferredLayoutAttributesFitting(given), given);
    EXPECT_EQ(given->size(), (Size{300, 12}));
    ASSERT_EQ(header->contentView()->constraints().size(), 4U);
}

// A data source of label cells that counts what it is asked and records the reconfiguring flag.
struct Source : CollectionViewDataSource {
    std::vector<std::shared_ptr<PlatformAgnosticCollectionViewCell>> cells;
    std::vector<IndexPath> asked;
    std::vector<bool> flags;
    // Set by the fixture's loader. Being weak, it does not prolong the life of the view, which the
    // fixture owns.
    std::weak_ptr<CollectionView> view;
    std::size_t numberOfItemsInSection(CollectionView&, std::size_t) override { return cells.size(); }
    // Records the request before looking up the cell. Returning the same stored cell for an item
    // each time means a reconfigured item keeps its cell, and an item past the end throws from
    // at().
    std::shared_ptr<CollectionViewItem> itemForRepresentedObjectAt(CollectionView&, IndexPath path) override {
        asked.push_back(path);
        // The flag has to be sampled during the call, since it is down again once reconfiguring
        // has finished.
        flags.push_back(isReconfiguringItems(view.lock()));
        return cells.at(path.item);
    }
};

struct Reconfiguring : CellFixture {
    std::shared_ptr<CollectionView> view = std::make_shared<CollectionView>(Rect::make(0, 0, 200, 400));
    std::shared_ptr<Source> source = std::make_shared<Source>();

    // Builds cells whose labels want 30 points, then connects the view. The source needs its view
    // and cells before reloadData, because answering a request uses both. With the defaults, items
    // 0 and 1 are visible and item 2 is off screen.
    void load(std::shared_ptr<CollectionViewLayout> layout, std::size_t count = 3, std::size_t visible = 2) {
        source->view = view;
        for (std::size_t i = 0; i < count; ++i) {
            auto cell = std::make_shared<PlatformAgnosticCollectionViewCell>();
            cell->setContentConfiguration(std::make_shared<LabelConfiguration>(std::to_string(i)));
            source->cells.push_back(cell);
        }
        view->dataSource = source;
        view->collectionViewLayout = std::move(layout);
        view->visibleItemCount = visible;
        view->reloadData();
        // Forget the requests made while loading, so that tests count later ones only.
        source->asked.clear();
        source->flags.clear();
    }
};

TEST_F(Reconfiguring, AHeightChangeOfMoreThanAPointReconfiguresTheCell) {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->setFrame({0, 0}, Rect::make(0, 0, 200, 40));
    load(layout);
    auto cell = source->cells[0];
    auto content = cell->contentView()->view();
    // Four layout passes lead to one request. The repeated heights change nothing, and the step
    // from 41 to 41.5 is half a point, below the threshold. The last height is recorded all the
    // same.
    for (Float height : {41.0, 41.0, 41.5, 41.5}) {
        content->setFrameSize({200, height});
        cell->viewDidLayout();
    }
    EXPECT_EQ(source->asked, (std::vector<IndexPath>{{0, 0}}));
    EXPECT_EQ(source->flags, std::vector<bool>{true});
    EXPECT_FALSE(isReconfiguringItems(view));
    EXPECT_EQ(cell->previousContentHeight, 41.5);
}

TEST_F(Reconfiguring, AFlowLayoutIsInvalidatedOnlyForVisibleItemsWhoseHeightChanged) {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->setFrame({0, 0}, Rect::make(0, 0, 200, 30)); // the label wants 30: unchanged
    layout->setFrame({0, 1}, Rect::make(0, 30, 200, 20));
    layout->setFrame({0, 2}, Rect::make(0, 50, 200, 20)); // off screen
    load(layout);

    // Item 2 lies beyond the two visible items, so it neither reaches the data source nor
    // invalidates the layout.
    reconfigureItems(view, {{0, 2}});
    EXPECT_TRUE(source->asked.empty());
    EXPECT_TRUE(layout->invalidations().empty());

    // Requests follow the order given and duplicates are not merged, but the off-screen item is
    // dropped. Item 1 is laid out at 20 and its label wants 30, which gives the one invalidation.
    // Item 0 already has its 30 points.
    reconfigureItems(view, {{0, 1}, {0, 0}, {0, 1}, {0, 2}});
    EXPECT_EQ(source->asked, (std::vector<IndexPath>{{0, 1}, {0, 0}, {0, 1}}));
    ASSERT_EQ(layout->invalidations().size(), 1U); // the second ask of {0, 1} finds it resized
    EXPECT_EQ(layout->invalidations()[0]->preferred->size().height, 30);
    EXPECT_EQ(layout->invalidations()[0]->original->size().height, 20);
    EXPECT_TRUE(view->reloads().empty());
}

TEST_F(Reconfiguring, ACompositionalLayoutIsReloadedAgainOnlyAfterADropOfMoreThanAHundredPoints) {
    // The drops are 150 and exactly 100 in the first two cases, and the third grows by 200. Only
    // 150 exceeds the limit, so it alone earns a second reload.
    struct Case {
        std::deque<Float> heights;
        std::size_t reloads;
    } cases[] = {
        {{1000, 1000, 850, 850}, 2},
        {{1000, 1000, 900, 900}, 1},
        {{1000, 1000, 1200}, 1},
    };
    for (const auto& c : cases) {
        // Reloads accumulate on a view and load appends cells to the source, so each case needs a
        // new pair.
        view = std::make_shared<CollectionView>(Rect::make(0, 0, 200, 400));
        source = std::make_shared<Source>();
        load(std::make_shared<CollectionViewCompositionalLayout>(c.heights));
        reconfigureItems(view,
                         {{0, 2}}); // off screen: the data source is not asked, the layout still reloads
        EXPECT_TRUE(source->asked.empty());
        // The expected value is a list of that many empty sets: the reloads name no items. The
        // last height identifies the case if the check fails.
        EXPECT_EQ(view->reloads(), std::vector<std::set<IndexPath>>(c.reloads)) << c.heights.back();
    }
    // The view left over from the last case already has one reload. Neither an empty list of paths
    // nor a missing data source may add another.
    reconfigureItems(view, {});
    view->dataSource.reset();
    reconfigureItems(view, {{0, 0}});
    EXPECT_EQ(view->reloads().size(), 1U);
}

TEST_F(Reconfiguring, RegistrationsMakeConfiguredItemsAndRegisterOnce) {
    CellRegistration<PlatformAgnosticCollectionViewCell, std::string> registration;
    std::vector<std::string> configured;
    registration.handler = [&](PlatformAgnosticCollectionViewCell& cell, IndexPath path,
                               const std::string& data) {
        cell.setContentConfiguration(std::make_shared<LabelConfiguration>(data));
        // Joins item number and data, so one string shows that the handler got the matching path
        // and value, as in "1b" for item 1.
        configured.push_back(std::to_string(path.item) + data);
    };
    auto a = makeItem(view, registration, {0, 0}, std::string("a"));
    auto b = makeItem(view, registration, {0, 1}, std::string("b"));
    EXPECT_NE(a, b);
    EXPECT_EQ(configured, (std::vector<std::string>{"0a", "1b"}));
    EXPECT_EQ(std::static_pointer_cast<LabelController>(b->contentView())->text, "b");
    // Reads the set of identifiers stored on the view itself. Two items were made, yet it holds
    // one identifier.
    AssociatedObjectSendableWrapper<std::set<std::string>, CollectionViewCellRegistrationsAssociatedObjectKey>
        known(view, {});
    EXPECT_EQ(known.associatedObject(), std::set<std::string>{registration.itemIdentifier});
}

TEST_F(CollectionCells, HostingConfigurationsUpdateOnlyHostsOfTheirOwnContentType) {
    namespace ui = platform::ui::declarative;
    using Label = PlatformAgnosticHostingConfiguration<ui::AnyView>;
    // Its body is type-erased like the labels' content, but Badge is a content type of its own,
    // and that is what decides whether a host can be reused.
    struct Badge {
        ui::AnyView body(ui::ViewContext&) const { return ui::Text("badge"); }
    };
    using BadgeConfiguration = PlatformAgnosticHostingConfiguration<Badge>;

    auto cell = std::make_shared<PlatformAgnosticCollectionViewCell>();
    cell->setContentConfiguration(std::make_shared<Label>(ui::Text("one two three").frame(std::nullopt, 30)));
    auto first = std::dynamic_pointer_cast<Label::Controller>(cell->contentView());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sizingOptions, hostingMinSize | hostingMaxSize);

    // Both texts are erased to AnyView, so the host is kept and must now measure with the new
    // content: 44 points, not 30.
    cell->setContentConfiguration(std::make_shared<Label>(ui::Text("x").frame(std::nullopt, 44)));
    EXPECT_EQ(cell->contentView(), first);
    auto attributes =
        std::make_shared<CollectionViewLayoutAttributes>(IndexPath{0, 0}, Rect::make(0, 0, 200, 10));
    EXPECT_EQ(cell->preferredLayoutAttributesFitting(attributes)->size(), (Size{200, 44}));

    cell->setContentConfiguration(std::make_shared<BadgeConfiguration>(Badge{}));
    EXPECT_NE(cell->contentView(), first);
    EXPECT_EQ(cell->children().size(), 1U);

    using Header = PlatformAgnosticHostingViewConfiguration<ui::AnyView>;
    auto header = std::make_shared<PlatformAgnosticCollectionSupplementaryView>();
    header->setContentConfiguration(
        std::make_shared<Header>(ui::Color(Color::sRGB(0, 0, 0)).frame(std::nullopt, 25)));
    auto hosting = header->contentView();
    // The same rule holds for supplementary views: equal content types keep the hosting view, and
    // the later height of 12 is the one measured.
    header->setContentConfiguration(
        std::make_shared<Header>(ui::Color(Color::sRGB(0, 0, 0)).frame(std::nullopt, 12)));
    EXPECT_EQ(header->contentView(), hosting);
    auto given = std::make_shared<CollectionViewLayoutAttributes>(IndexPath{0, 0}, Rect::make(0, 0, 300, 50));
    EXPECT_EQ(header->preferredLayoutAttributesFitting(given)->size(), (Size{300, 12}));
}

} // namespace
} // namespace vtr
