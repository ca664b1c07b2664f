/*
 * Exercises presentation of an optional item, above all the rule that the end of a presentation is
 * reported once, either by the presenter's own hook or by a fallback three seconds after the item
 * is cleared. The core is first driven alone through tables of steps on a manual clock. The later
 * tests mount a whole screen whose owner records dismiss requests, dismissals and item changes,
 * and run it as a sheet, a custom presentation, a popover and a full screen cover.
 */
#include "ViewToolbelt/Presentation/PresentationStyle.h"

#include "Platform/OSLog/LogSink.h"
#include "Platform/UI/Application/MainLoopDriver.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using namespace std::chrono_literals;
using platform::ui::testing::TestHost;

// The core on a manual clock, driven step by step. Presentations are numbered; item n has id n.
struct CoreFixture {
    // Declared before the driver and the core because both are constructed from it, and members
    // are initialised in declaration order.
    platform::ManualClock clock;
    platform::ui::MainLoopDriver driver{clock};
    std::shared_ptr<PresentationStyleCore<int>> core =
        std::make_shared<PresentationStyleCore<int>>(clock, platform::MainQueue::shared());
    std::vector<int> reports;
    // The generation each item got when it was shown. Keeping it lets a step replay the hook of an
    // item that has since been replaced.
    std::map<int, PresentationStyleCore<int>::Generation> hooks;
    // Whether an item was set before the current step. It is passed to itemChanged first and
    // updated afterwards.
    bool present = false;

    CoreFixture() {
        core->onDismiss = [this](const int& v) { reports.push_back(v); };
    }
    ~CoreFixture() {
        // The core is released before the queue is drained, so work still queued runs while the
        // clock, the driver and the reports exist.
        core.reset();
        driver.runUntilIdle();
    }
};

TEST(PresentationStyleCore, ReportsEachEndOnceFromTheHookOrTheFallback) {
    enum Op { show, clear, advance, hook };
    struct Step {
        Op op;
        int arg = 0; // the item for show and hook, milliseconds for advance
        // The whole list of reports so far, not just those the step adds, so a repeated report
        // shows up as a longer list.
        std::vector<int> reportsAfter;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case the item is cleared at 0 ms. After 2999 ms nothing is reported, one more
    // millisecond reaches 3000 and reports item 1, and ten further seconds add nothing.
    const Case cases[] = {
        {"silent presenter: the fallback at 3.000 s, once",
         {{show, 1, {}}, {clear, 0, {}}, {advance, 2999, {}}, {advance, 1, {1}}, {advance, 10000, {1}}}},
        {"presenter reporting at 0.2 s: once, nothing at 3 s",
         {{show, 1, {}},
          {clear, 0, {}},
          {advance, 200, {}},
          {hook, 1, {1}},
          {hook, 1, {1}},
          {advance, 3000, {1}}}},
        {"a new item within 3 s: nothing for the old one",
         {{show, 1, {}},
          {clear, 0, {}},
          {advance, 1000, {}},
          {show, 2, {}},
          {advance, 5000, {}},
          {clear, 0, {}},
          {advance, 3000, {2}}}},
        {"a late hook of the old sheet after the new item: ignored, the new one reported at its end",
         {{show, 1, {}},
          {clear, 0, {}},
          {show, 2, {}},
          {hook, 1, {}},
          {advance, 1000, {}},
          {clear, 0, {}},
          {hook, 2, {2}},
          {advance, 3000, {2}}}},
        {"an item replaced by another: the replaced one is never reported",
         {{show, 1, {}}, {show, 2, {}}, {hook, 1, {}}, {clear, 0, {}}, {advance, 3000, {2}}}},
        {"no item at all: no fallback", {{clear, 0, {}}, {advance, 5000, {}}}},
    };
    for (const auto& c : cases) {
        CoreFixture f;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.op) {
            case show:
                // Taken before the change is announced and stored under the item's number. A later
                // hook for item 1 therefore presents the old generation even when item 2 is
                // showing.
                f.hooks[step.arg] = f.core->generationFor(platform::Any(step.arg));
                f.core->itemChanged(f.present, std::pair(step.arg, platform::Any(step.arg)));
                f.present = true;
                break;
            case clear:
                f.core->itemChanged(f.present, std::nullopt);
                f.present = false;
                break;
            case advance:
                f.driver.advance(std::chrono::milliseconds(step.arg));
                break;
            case hook:
                // A case has to show an item before it hooks it, since at() throws for a number
                // that was never stored.
                f.core->callOnDismissIfNeeded(f.hooks.at(step.arg));
                break;
            }
            // Compared after every step, so a report that comes too early fails at its own step
            // and not just at the end of the case.
            EXPECT_EQ(f.reports, step.reportsAfter) << c.name << ", step " << i;
        }
    }
}

TEST(PresentationQueue, EqualityIgnoresCallbacksAndKeepsTheOrder) {
    using Q = PresentationQueue<int>;
    Q a, b;
    a.enqueuedViews = b.enqueuedViews = {1, 2};
    // Just one side gets a callback, and the manual dismiss entries below differ in order, yet the
    // queues must compare equal.
    a.didPresent.wrappedValue = [](const int&) {};
    a.viewsRequiringManualOnDismiss = {1, 2};
    b.viewsRequiringManualOnDismiss = {2, 1};
    EXPECT_EQ(a, b);
    b.enqueuedViews = {2, 1};
    EXPECT_NE(a, b);
    b.enqueuedViews = {1, 2};
    // The state takes part in equality, and so does its second field: dismissing 1 with nothing
    // after it differs from dismissing 1 with 2 after it.
    b.state = Q::DismissingView{1, std::nullopt};
    EXPECT_NE(a, b);
    a.state = Q::DismissingView{1, 2};
    EXPECT_NE(a, b);
    a.state = Q::DismissingView{1, std::nullopt};
    EXPECT_EQ(a, b);
    Q owner;
    owner.setPresentationQueue(a);
    EXPECT_EQ(owner.presentationQueue(), a);
}

struct Card {
    int number = 0;
    int id() const { return number; }
    friend bool operator==(const Card&, const Card&) = default;
};
enum class Screen { settings, share };
using Item = PresentationItem<Screen, Card>;

struct RecordingSink final : platform::oslog::LogSink {
    std::mutex mutex;
    std::vector<std::string> messages;
    // Copies the text into an owned string under the lock, so the list does not depend on the
    // entry after the call returns.
    void write(const platform::oslog::LogEntry& entry) override {
        std::lock_guard lock(mutex);
        messages.emplace_back(entry.message);
    }
};

// A screen that presents `item` with `style`; the owner's side records what it is told.
struct Owner {
    PresentationStyle style;
    // The owner's source of truth, read and written through the binding that root() builds.
    std::optional<Item> item;
    std::vector<Screen> dismissRequests, dismissals;
    std::vector<std::optional<Item>> itemChanges;
    // The dismiss action found in the environment when the card's body last ran. It stays null
    // until presented content has been built.
    DismissActionReferenceKey::Value seenDismiss;
    // Declared last, so it is destroyed first, while the members that its view closures write to
    // still exist. It is filled in the constructor body because root() needs the style and the
    // item.
    std::unique_ptr<TestHost> host;

    explicit Owner(PresentationStyle style) : style(std::move(style)) {
        host = std::make_unique<TestHost>(root());
    }
    ui::AnyView root() {
        // The setter just stores the value and does not refresh the host. A test in which the
        // presentation clears the item has to set the root view again before the modifier sees the
        // change.
        ui::Binding<std::optional<Item>> binding([this] { return item; },
                                                 [this](std::optional<Item> v) { item = v; });
        return presentation<Screen, Card>(
            ui::Text("base"), style, binding, [this](const Screen& v) { dismissRequests.push_back(v); },
            [this](const Screen& v) { dismissals.push_back(v); },
            [this](const Card& card) {
                return ui::ViewBody("card", [this, card](ui::ViewContext& context) {
                    seenDismiss = context.environment<DismissActionReferenceKey>();
                    return ui::Text("card " + std::to_string(card.number));
                });
            },
            [this](const std::optional<Item>& value) { itemChanges.push_back(value); });
    }
    // Changes the item from the owner's side: store it, rebuild the root so the modifier gets the
    // new value, then let the host settle.
    void set(std::optional<Item> value) {
        item = std::move(value);
        host->hostingView->setRootView(root());
        host->settle();
    }
};

TEST(PresentationStyleViewModifier, SheetDismissActionAsksTheOwnerAndTheEndIsReportedOnce) {
    Owner owner(PresentationStyle{PresentationStyle::Sheet{
        SizeConstraints{std::nullopt, SizeConstraints::Constraint{std::nullopt, 200}}}});
    ASSERT_EQ(owner.itemChanges.size(), 1u) << "the initial call";
    EXPECT_FALSE(owner.itemChanges[0].has_value());
    owner.set(Item{Screen::settings, {7}});
    auto sheet = owner.host->sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(owner.seenDismiss, nullptr);
    // The action passes the request to the owner and leaves the item alone. The sheet goes away
    // once the owner clears the item below.
    owner.seenDismiss->action();
    EXPECT_EQ(owner.dismissRequests, std::vector{Screen::settings});
    EXPECT_TRUE(owner.item.has_value()) << "the modifier never clears the item itself";

    owner.set(std::nullopt);
    EXPECT_EQ(owner.host->sheet(), nullptr);
    EXPECT_EQ(owner.dismissals, std::vector{Screen::settings});
    // Moves past the fallback's three seconds to show that it adds no second report.
    owner.host->advance(3s);
    EXPECT_EQ(owner.dismissals, std::vector{Screen::settings});

    // The user closes the next one: the item is cleared and the end reported once.
    owner.set(Item{Screen::share, {8}});
    ASSERT_TRUE(owner.host->dismissSheetAsUser());
    // The user's close cleared the item through the binding, which does not refresh the view, so
    // the root is set again by hand.
    owner.host->hostingView->setRootView(owner.root());
    owner.host->settle();
    EXPECT_FALSE(owner.item.has_value());
    owner.host->advance(3s);
    EXPECT_EQ(owner.dismissals, (std::vector{Screen::settings, Screen::share}));
    // The five calls are the initial empty value, settings, empty, share, and empty again after
    // the user's close.
    EXPECT_EQ(owner.itemChanges.size(), 5u);
}

// Shows the presented content inline under the base while the item is set; the test ends it.
struct InlinePresentation final : CustomPresentationImplementation {
    // Points at the test's own function, which must outlive the view. makeModifier overwrites it
    // each time it is called.
    std::function<void()>* end;
    explicit InlinePresentation(std::function<void()>* end) : end(end) {}
    // Identity comparison: two separately made instances are different even when they hold the
    // same pointer.
    bool isEqual(const CustomPresentationImplementation& other) const override { return this == &other; }
    AnyViewModifier makeModifier(ui::Binding<std::optional<platform::Any>> item,
                                 std::function<void()> onDismiss,
                                 std::function<ui::AnyView(const platform::Any&)> content) const override {
        *end = [item, onDismiss] {
            // The item is cleared before the end is reported, so the binding is already empty when
            // the hook runs.
            item.set(std::nullopt);
            onDismiss();
        };
        return AnyViewModifier{[item, content](ui::AnyView base) {
            // Read when the modifier is applied, not when it is made, so one modifier follows
            // later changes of the item.
            const auto current = item.get();
            return ui::VStack({base, current ? content(*current).tag(platform::Any(std::string("inline")))
                                             : ui::AnyView()});
        }};
    }
};

TEST(PresentationStyleViewModifier, CustomPresentationGetsTheItemTheContentAndTheHook) {
    // Declared before the owner so that it is still alive when the owner's views are destroyed.
    std::function<void()> end;
    Owner owner(PresentationStyle{PresentationStyle::Custom{std::make_shared<InlinePresentation>(&end)}});
    owner.set(Item{Screen::share, {3}});
    ASSERT_NE(owner.host->find(platform::Any(std::string("inline"))), nullptr);
    ASSERT_NE(owner.seenDismiss, nullptr) << "the presented content has the dismiss action";
    owner.seenDismiss->action();
    EXPECT_EQ(owner.dismissRequests, std::vector{Screen::share});
    end();
    owner.host->hostingView->setRootView(owner.root());
    owner.host->settle();
    EXPECT_FALSE(owner.item.has_value());
    EXPECT_EQ(owner.dismissals, std::vector{Screen::share});
    owner.host->advance(3s);
    EXPECT_EQ(owner.dismissals, std::vector{Screen::share}) << "the fallback finds the report made";
}

TEST(PresentationStyleViewModifier, PopoverReportsThroughItsWatchAndFullScreenCoverThroughTheFallback) {
    {
        Owner owner(PresentationStyle{PresentationStyle::Popover{}});
        owner.set(Item{Screen::share, {1}});
        ASSERT_NE(ui::presentedPopover(owner.host->graph().root()), nullptr);
        owner.set(std::nullopt);
        EXPECT_EQ(ui::presentedPopover(owner.host->graph().root()), nullptr);
        // No time has passed on the clock since the item was cleared, so this report cannot come
        // from the three-second fallback.
        EXPECT_EQ(owner.dismissals, std::vector{Screen::share}) << "at once, through the watch";
        owner.host->advance(3s);
        EXPECT_EQ(owner.dismissals, std::vector{Screen::share});
    }
    {
        auto sink = std::make_shared<RecordingSink>();
        platform::oslog::setCurrentSink(sink);
        Owner owner(PresentationStyle{PresentationStyle::FullScreenCover{}});
        owner.set(Item{Screen::settings, {1}});
        EXPECT_EQ(owner.host->sheet(), nullptr);
        // Comparing the whole list also shows that the message was logged once.
        EXPECT_EQ(sink->messages, std::vector<std::string>{"fullScreenCover is not available in macOS"});
        owner.set(std::nullopt);
        // The cover shows nothing that could report its end, so the fallback does: silent at 2999
        // ms, reported at 3000 ms.
        owner.host->advance(2999ms);
        EXPECT_TRUE(owner.dismissals.empty());
        owner.host->advance(1ms);
        EXPECT_EQ(owner.dismissals, std::vector{Screen::settings});
        // The sink is global, so it is reset here to keep it from receiving messages of later
        // tests.
        platform::oslog::setCurrentSink(nullptr);
    }
}

} // namespace
} // namespace vtr
