/*
 * Checks presenting a menu from a boolean binding and awaiting an alert's answer, both inside a
 * test host. The menu cases set the flag, rebuild the root view and let the host settle, then
 * inspect the open menu and the values written back through the binding. The alert case runs the
 * presentation as a task on the application's main queue, once without a window and once as a
 * sheet that stays pending until it is answered.
 */
#include "AppKitToolbelt/AlertPresentation.h"
#include "AppKitToolbelt/MenuPresentation.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui;
namespace declarative = platform::ui::declarative;
using ui::testing::TestHost;

/// The caller's flag behind the binding, with every write.
struct Flag {
    bool value = false;
    std::vector<bool> writes;
    // Both closures point at this object, so it has to stay in place for as long as the binding is
    // used.
    declarative::Binding<bool> binding() {
        return declarative::Binding<bool>([this] { return value; },
                                          [this](bool v) {
                                              value = v;
                                              writes.push_back(v);
                                          });
    }
};

struct MenuFixture {
    Flag flag;
    std::vector<std::string> chosen;
    // The two items differ in their enabled argument: Copy can be chosen and Paste cannot.
    std::vector<std::shared_ptr<ui::MenuItem>> items = {
        std::make_shared<ClosureMenuItem>("Copy", "c", ui::Event::command, true,
                                          [this] { chosen.push_back("Copy"); }),
        std::make_shared<ClosureMenuItem>("Paste", "v", ui::Event::command, false,
                                          [this] { chosen.push_back("Paste"); }),
    };
    // A new root each time, so that every update reads the binding again.
    declarative::AnyView root() {
        return declarative::ViewBody("root", [this](declarative::ViewContext&) {
            return menu(declarative::Color(ui::Color::sRGB(1, 0, 0)), flag.binding(), {12, 34}, items);
        });
    }
    // Declared last because root() uses the flag and the items, which must already be constructed.
    TestHost host{root()};

    // Sets the value directly and not through the binding, so the recorded writes come from the
    // presentation code alone.
    void update(bool presented) {
        flag.value = presented;
        host.graph().setRootView(root());
        host.settle();
    }
};

TEST(MenuPresentation, AChangeToTruePopsUpOnceAtTheLocationInTheAnchor) {
    MenuFixture f;
    EXPECT_EQ(ui::Menu::openMenu(), nullptr);
    f.update(true);
    // The value is already true, so this second update must not pop the menu up again.
    f.update(true);
    auto menu = ui::Menu::openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->popUps().size(), 1u);
    EXPECT_EQ(menu->popUps()[0].location, (ui::Point{12, 34}));
    EXPECT_EQ(menu->popUps()[0].view.lock(), f.host.hostingView->subviews().at(0));
    EXPECT_EQ(f.host.hostingView->subviews()[0]->alphaValue(), 0);
    // The invisible anchor lets clicks through to the content.
    EXPECT_EQ(f.host.window->contentView()->hitTest({5, 5}), f.host.hostingView);
    // Items keep their own state: the disabled one stays disabled and cannot be chosen.
    EXPECT_FALSE(menu->items()[1]->isEnabled);
    // A refused choice leaves the menu open, which is why the next one can still succeed.
    EXPECT_FALSE(menu->choose(1));
    EXPECT_TRUE(menu->choose(0));
    // Checked before the host settles, so the action must have run inside choose. Resetting the
    // binding, by contrast, is checked after settling.
    EXPECT_EQ(f.chosen, (std::vector<std::string>{"Copy"})); // synchronously
    f.host.settle();
    EXPECT_EQ(f.flag.writes, (std::vector<bool>{false}));
}

TEST(MenuPresentation, ClosingResetsTheBinding) {
    // Closed by a click outside.
    {
        MenuFixture f;
        f.update(true);
        ui::Menu::openMenu()->clickOutside();
        EXPECT_TRUE(f.flag.writes.empty()) << "the reset is a later task";
        f.host.settle();
        EXPECT_EQ(f.flag.writes, (std::vector<bool>{false}));
        // The menu is already closed, so passing on the false value has nothing left to cancel and
        // must not open another.
        f.update(false);
        EXPECT_EQ(ui::Menu::openMenu(), nullptr);
    }
    // Set to false while open: the tracking is cancelled, which closes it and resets once more.
    {
        MenuFixture f;
        f.update(true);
        // Keep the menu itself, since it is inspected after it has closed.
        auto menu = ui::Menu::openMenu();
        f.update(false);
        EXPECT_FALSE(menu->isOpen());
        // The update did not go through the binding, so this single false comes from the menu
        // closing.
        EXPECT_EQ(f.flag.writes, (std::vector<bool>{false}));
        EXPECT_EQ(menu->popUps().size(), 1u);
    }
}

TEST(AlertPresentation, ModalWithoutAWindowAndFromASheetOnlyOnceItEnds) {
    TestHost host(declarative::Color(ui::Color::sRGB(1, 0, 0)));
    // The responder is shared by all alerts and answers modal runs without a user. It is cleared
    // at the end so that later tests do not inherit it.
    ui::Alert::modalResponder() = [](const ui::Alert&) { return ui::Alert::secondButtonReturn; };
    auto run = [&](std::shared_ptr<ui::Alert> alert, std::shared_ptr<ui::Window> window) {
        // Shared with the task, because the sheet's task is still waiting when run returns. An
        // empty optional means no answer yet.
        auto result = std::make_shared<std::optional<ui::Alert::ModalResponse>>();
        platform::Task<void>::spawn(
            host.application->mainQueue(), [alert, window, result]() -> platform::Awaitable<void> {
                *result = co_await Alert::presentFromWindowFallingBackToModal(alert, window);
            });
        host.settle();
        return result;
    };
    auto modal = std::make_shared<ui::Alert>();
    auto modalResult = run(modal, nullptr);
    EXPECT_EQ(*modalResult, ui::Alert::secondButtonReturn);
    EXPECT_EQ(modal->modalRunCount(), 1);

    auto sheet = std::make_shared<ui::Alert>();
    auto sheetResult = run(sheet, host.window);
    // The host has settled, yet the task is still suspended: a sheet gives its result when it
    // ends, not when it appears.
    EXPECT_EQ(*sheetResult, std::nullopt);
    EXPECT_EQ(sheet->sheetWindow(), host.window);
    EXPECT_EQ(sheet->modalRunCount(), 0);
    // Answering ends the sheet, and settling the host then lets the waiting task store the
    // response.
    EXPECT_TRUE(sheet->respond(ui::Alert::firstButtonReturn));
    host.settle();
    EXPECT_EQ(*sheetResult, ui::Alert::firstButtonReturn);
    ui::Alert::modalResponder() = nullptr;
}

} // namespace
} // namespace vtr
