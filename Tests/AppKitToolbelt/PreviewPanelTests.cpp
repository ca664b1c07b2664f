/*
 * Takes a preview-panel responder through gaining, holding and giving up the shared panel. The
 * fixture installs its own panel as the shared one and a key window, so whatever the responder
 * does shows up on `panel`, on `window` or in the dismissal count. Showing the panel and reporting
 * its dismissal both wait for a later main-loop turn. Tests therefore check the state straight
 * after the call and again after `driver.runUntilIdle()`.
 */
#include "AppKitToolbelt/PreviewPanelResponder.h"

#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Application/MainLoopDriver.h"
#include "Platform/UI/Views/View.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace platform::ui;

struct File : PreviewItem {
    std::string path;
    explicit File(std::string path) : path(std::move(path)) {}
    std::optional<platform::URL> previewItemURL() const override { return platform::URL::fileURL(path); }
};

// Acts as the responder's controller type. The items are shared pointers, so the vector that
// `previewItems()` returns by value refers to the same `File` objects.
struct Files {
    using Item = std::shared_ptr<const File>;
    std::vector<Item> items;
    std::vector<Item> previewItems() const { return items; }
};

struct PreviewFixture : ::testing::Test {
    // Must stay first: the application and the driver are built from this clock, members are
    // initialised in declaration order, and they are destroyed in reverse.
    platform::ManualClock clock;
    std::shared_ptr<Application> application = Application::make(clock);
    MainLoopDriver driver{clock};
    std::shared_ptr<PreviewPanel> panel = std::make_shared<PreviewPanel>();
    std::shared_ptr<Window> window = Window::make(Rect::make(0, 0, 400, 300));
    int dismissals = 0;

    PreviewFixture() {
        PreviewPanel::setShared(panel);
        window->makeKeyAndOrderFront();
    }
    // The shared panel outlives a test, so a fresh one replaces it and no data source or visible
    // state carries over into the next test.
    ~PreviewFixture() override { PreviewPanel::setShared(std::make_shared<PreviewPanel>()); }

    std::shared_ptr<PreviewPanelResponder<Files>> makeResponder(const std::shared_ptr<Window>& on) {
        // The callback captures the fixture and may run only while it lives. All responders made
        // here add to the same count.
        return std::make_shared<PreviewPanelResponder<Files>>(on, [this] { ++dismissals; });
    }
    static Files files(std::initializer_list<const char*> paths) {
        Files f;
        for (const char* p : paths) {
            f.items.push_back(std::make_shared<File>(p));
        }
        return f;
    }
};

using PreviewPanelResponding = PreviewFixture;

TEST_F(PreviewPanelResponding, ASheetResponderTakesTheOutermostWindowAndThePanelOneTurnLater) {
    auto sheet = Window::make(Rect::make(0, 0, 200, 100));
    auto inner = Window::make(Rect::make(0, 0, 100, 50));
    window->beginSheet(sheet);
    // The sheets nest two deep, so a responder created for `inner` has to climb past `sheet` to
    // reach `window`, where the test expects it as first responder.
    sheet->beginSheet(inner);
    window->makeKeyWindow();
    auto responder = makeResponder(inner);
    responder->setController(files({"/tmp/a.pdf", "/tmp/b.png"}));

    bool completed = false;
    responder->displayPanel([&] { completed = true; });
    EXPECT_EQ(window->firstResponder(), responder);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(panel->isVisible());
    // Becoming first responder happened at once; the panel and the completion come only with this
    // turn.
    driver.runUntilIdle();
    EXPECT_TRUE(completed);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->dataSource().get(), static_cast<PreviewPanelDataSource*>(responder.get()));
    EXPECT_EQ(panel->itemCount(), 2U);

    // Visible already: the completion runs at once.
    completed = false;
    responder->displayPanel([&] { completed = true; });
    EXPECT_TRUE(completed);
}

TEST_F(PreviewPanelResponding, ItemsAreServedBySafeIndex) {
    auto responder = makeResponder(window);
    // With no controller set, the count is zero and index 0 gives null instead of reading out of
    // range.
    EXPECT_EQ(responder->numberOfPreviewItems(*panel), 0U);
    EXPECT_EQ(responder->previewItemAt(*panel, 0), nullptr);
    responder->setController(files({"/tmp/a.pdf"}));
    EXPECT_EQ(responder->numberOfPreviewItems(*panel), 1U);
    EXPECT_EQ(responder->previewItemAt(*panel, 0)->previewItemURL(), platform::URL::fileURL("/tmp/a.pdf"));
    EXPECT_EQ(responder->previewItemAt(*panel, 1), nullptr);
    // The frame is empty for an item that is not among the controller's files.
    EXPECT_EQ(responder->sourceFrameOnScreenFor(*panel, File("/x")), Rect());
}

TEST_F(PreviewPanelResponding, OnlyReplacingAControllerReloadsThePanel) {
    auto responder = makeResponder(window);
    // Four assignments follow: none to a file, a file to none, none to a file, and one file to
    // two. Only the last swaps one controller for another, which gives the single reload.
    responder->setController(files({"/a"}));
    responder->setController(std::nullopt);
    EXPECT_EQ(panel->reloadCount(), 0U);
    responder->setController(files({"/a"}));
    responder->setController(files({"/a", "/b"}));
    EXPECT_EQ(panel->refreshCount(), 1U);
    EXPECT_EQ(panel->reloadCount(), 1U);
}

TEST_F(PreviewPanelResponding, ClosingGivesBackControlAndReportsTheDismissalOnALaterTurn) {
    auto responder = makeResponder(window);
    responder->displayPanel(nullptr);
    driver.runUntilIdle();
    ASSERT_EQ(panel->currentController(), responder);

    // Closing hides the panel and clears its data source and delegate before returning, while the
    // dismissal callback still waits for the loop.
    responder->close();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->dataSource(), nullptr);
    EXPECT_EQ(panel->delegate(), nullptr);
    EXPECT_NE(window->firstResponder(), responder);
    EXPECT_EQ(dismissals, 0);
    driver.runUntilIdle();
    EXPECT_EQ(dismissals, 1);
}

TEST_F(PreviewPanelResponding, EndingControlWhileAnotherSourceHoldsThePanelDoesNothing) {
    auto responder = makeResponder(window);
    responder->displayPanel(nullptr);
    driver.runUntilIdle();
    auto other = makeResponder(window);
    // `responder` is still first responder but no longer the panel's source. Ending control must
    // then leave the new source in place and report no dismissal.
    panel->setDataSource(other);

    responder->endPreviewPanelControl(*panel);
    driver.runUntilIdle();
    EXPECT_EQ(dismissals, 0);
    EXPECT_EQ(window->firstResponder(), responder);
    EXPECT_EQ(panel->dataSource(), other);

    // Close from a responder that is not the first responder: the first responder stays.
    struct Focusable : View {
        bool acceptsFirstResponder() const override { return true; }
    };
    auto field = std::make_shared<Focusable>();
    window->contentView()->addSubview(field);
    window->makeFirstResponder(field);
    // The panel is hidden even though `other` is its data source; only the focus, now on `field`,
    // is left alone.
    responder->close();
    EXPECT_EQ(window->firstResponder(), field);
    EXPECT_FALSE(panel->isVisible());
}

} // namespace
} // namespace vtr
