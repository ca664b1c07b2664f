/*
 * Checks that an optional item drives a sheet or popover, and that closing it from the user's side
 * writes back to that item. `Screen` owns the item and builds a root view bound to it; `set`
 * changes the item, installs a fresh root and settles the host, after which the tests inspect what
 * is presented. The item's id decides whether an existing sheet is updated or replaced.
 */
#include "Platform/UI/Declarative/Modifiers/Presentation.h"
#include "Platform/UI/Testing/TestHost.h"
#include "Platform/UI/Windows/Popover.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::ui::declarative {
namespace {

using testing::TestHost;

struct Card {
    int number = 0;
    int version = 0;
    // Identity depends on `number` alone, so a new `version` changes the content of a card without
    // making it another card.
    int id() const { return number; }
};

// A screen with a sheet or a popover over `item`.
struct Screen {
    bool usesPopover = false;
    std::optional<Card> item;
    int dismissals = 0;
    // Declared last, so it is destroyed first, while the item and the counter used by the view
    // callbacks still exist.
    std::unique_ptr<TestHost> host;

    explicit Screen(bool usesPopover) : usesPopover(usesPopover) {
        host = std::make_unique<TestHost>(root());
    }
    AnyView root() {
        // The binding captures `this`, so a `Screen` has to stay at its address while the host
        // holds the view.
        Binding<std::optional<Card>> binding([this] { return item; },
                                             [this](std::optional<Card> v) { item = v; });
        auto content = [](const Card& card) {
            return presentationCornerRadius(
                presentationDetents(
                    Text("card " + std::to_string(card.number) + "." + std::to_string(card.version)),
                    {PresentationDetent::height(100 + card.version)}),
                std::nullopt);
        };
        if (usesPopover) {
            return popover<Card>(Text("base"), binding, PopoverAttachmentAnchor::bounds(), Edge::top,
                                 content);
        }
        return sheet<Card>(
            Text("base"), binding, [this] { ++dismissals; }, content);
    }
    void set(std::optional<Card> value) {
        // The item must change before the root is rebuilt and settled, as the presentation is
        // decided from what the binding returns.
        item = value;
        host->hostingView->setRootView(root());
        host->settle();
    }
};

TEST(Sheet, PresentsOnTheHostWindowReadsItsPreferencesAndReportsEachEndOnce) {
    Screen screen(false);
    EXPECT_EQ(screen.host->sheet(), nullptr);
    screen.set(Card{1, 0});
    auto first = screen.host->sheet();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sheetParent(), screen.host->window);
    EXPECT_EQ(first->detents, (PresentationDetentsKey::Value{PresentationDetent::height(100)}));
    EXPECT_EQ(first->cornerRadius, std::nullopt);

    screen.set(Card{1, 5});
    EXPECT_EQ(screen.host->sheet(), first) << "the same id updates the shown sheet";
    EXPECT_EQ(first->detents, (PresentationDetentsKey::Value{PresentationDetent::height(105)}));
    EXPECT_EQ(screen.dismissals, 0);

    screen.set(Card{2, 0});
    EXPECT_NE(screen.host->sheet(), first) << "another id ends the sheet and presents a new one";
    EXPECT_EQ(screen.dismissals, 1);
    EXPECT_FALSE(first->isVisible());

    // The user's close clears the item through the binding. Setting it to empty again afterwards
    // must not report a second end, so the count goes from 1 to 2 across both steps.
    ASSERT_TRUE(screen.host->dismissSheetAsUser());
    EXPECT_FALSE(screen.item.has_value());
    EXPECT_EQ(screen.host->sheet(), nullptr);
    screen.set(std::nullopt);
    EXPECT_EQ(screen.dismissals, 2);

    // Clearing the item from the program's side counts as an end too, just like a user's close.
    screen.set(Card{3, 0});
    screen.set(std::nullopt);
    EXPECT_EQ(screen.dismissals, 3);
}

TEST(Popover, ShowsWhileTheItemIsSetAndAUserCloseClearsIt) {
    Screen screen(true);
    EXPECT_EQ(presentedPopover(screen.host->graph().root()), nullptr);
    screen.set(Card{1, 0});
    auto popover = presentedPopover(screen.host->graph().root());
    // Stops the test here on failure, since the lines below dereference the popover.
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->preferredEdge(), Edge::top);
    EXPECT_EQ(popover->positioningView(), screen.host->hostingView);

    popover->performClose();
    EXPECT_FALSE(screen.item.has_value());
    screen.set(std::nullopt);
    EXPECT_EQ(presentedPopover(screen.host->graph().root()), nullptr);
    EXPECT_EQ(screen.dismissals, 0);
}

} // namespace
} // namespace platform::ui::declarative
