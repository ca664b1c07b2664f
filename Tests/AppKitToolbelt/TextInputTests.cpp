/*
 * Covers the way from a pasteboard to a text view: readers that collect and process pasteboard
 * objects, a text view that sizes itself to its text, and an input view that pastes through such
 * reads. Reads and pastes run as tasks, so the fixtures drive the main queue until the work has
 * ended or the expected events have arrived. Recording and gated pasteboards forward to the real
 * one, adding only logs, a forced failure or a pause. The layout tests replace text measurement
 * with a fixed height, which makes the expected sizes plain arithmetic.
 */
#include "AppKitToolbelt/ContentPastingInputTextView.h"
#include "AppKitToolbelt/PasteboardReaders.h"
#include "AppKitToolbelt/SelfSizingTextView.h"

#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Application/MainLoopDriver.h"
#include "Platform/UI/Windows/Screen.h"
#include "Platform/UI/Windows/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace platform::ui;
using platform::Awaitable;
using platform::URL;

// The text must parse, because the optional is dereferenced without a check.
URL url(const char* text) {
    return *URL::fromString(text);
}

// A pasteboard that records what it is asked.
struct RecordingPasteboard : Pasteboard {
    // Mutable because the overrides that write these records are const.
    mutable std::vector<std::vector<PasteboardClass>> canReadAsked;
    mutable std::size_t readCount = 0;
    bool readFails = false;

    bool canReadObjectForClasses(const std::vector<PasteboardClass>& classes,
                                 const std::optional<PasteboardReadingOptions>& options) const override {
        canReadAsked.push_back(classes);
        return Pasteboard::canReadObjectForClasses(classes, options);
    }
    std::optional<std::vector<PasteboardObject>>
    readObjectsForClasses(const std::vector<PasteboardClass>& classes,
                          const std::optional<PasteboardReadingOptions>& options) const override {
        ++readCount;
        // The attempt is counted before it fails, so a test can tell a failed read from one that
        // was never started.
        if (readFails) {
            return std::nullopt;
        }
        return Pasteboard::readObjectsForClasses(classes, options);
    }
};

// A reader that records the objects offered and each time it is processed.
struct ProbeReader : PasteboardReader {
    PasteboardClass type;
    // Borrowed, not owned: the log belongs to the test and must outlive the reader. Several
    // readers can share it to show their relative order.
    std::vector<std::string>* log;
    std::string name;
    ProbeReader(PasteboardClass type, std::vector<std::string>* log, std::string name)
        : type(type), log(log), name(std::move(name)) {}
    PasteboardClass objectType() const override { return type; }
    bool read(const PasteboardObject& object) override {
        // Logged before the type is compared, so objects the reader refuses appear as well.
        log->push_back(name + " offered " + std::to_string(static_cast<int>(pasteboardClassOf(object))));
        return pasteboardClassOf(object) == type;
    }
    Awaitable<void> process() override {
        log->push_back(name + " processed");
        co_return;
    }
};

struct MainLoopFixture : ::testing::Test {
    // Declared first because both the application and the driver are constructed from it.
    platform::ManualClock clock;
    std::shared_ptr<Application> application = Application::make(clock);
    MainLoopDriver driver{clock};

    // Runs `read` as a task and drives the main queue until it has ended.
    void runRead(const Pasteboard& pasteboard, std::vector<std::shared_ptr<PasteboardReader>> readers) {
        // The pasteboard is captured by reference and the readers by value. The reference stays
        // valid because the wait below lasts until the task is finished.
        auto task = platform::Task<>::spawn(
            [&pasteboard, readers]() -> Awaitable<void> { co_await read(pasteboard, readers); });
        ASSERT_TRUE(driver.runUntil([&] { return task.isFinished(); }));
    }
};

using PasteboardReading = MainLoopFixture;

TEST_F(PasteboardReading, OffersEveryObjectToEveryReaderThenProcessesInReaderOrder) {
    RecordingPasteboard pasteboard;
    pasteboard.writeItems({PasteboardItem::string("one"), PasteboardItem::url(url("https://a.example/x")),
                           PasteboardItem::string("two")});
    std::vector<std::string> log;
    std::vector<std::string> consumed;
    auto strings = [&](std::string name) {
        // `name` is captured by value since the batch is delivered long after this helper has
        // returned; `consumed` lives in the test and can be a reference.
        return std::make_shared<StandardPasteboardReader<std::string>>(
            [&consumed, name](std::vector<std::string> batch) -> Awaitable<void> {
                EXPECT_TRUE(platform::MainQueue::shared().isCurrent());
                for (const auto& s : batch) {
                    consumed.push_back(name + ":" + s);
                }
                co_return;
            });
    };
    runRead(pasteboard, {strings("first"), std::make_shared<ProbeReader>(PasteboardClass::url, &log, "probe"),
                         strings("second")});

    // The link arrives as a URL (the class list ranks URL above string for that item only through
    // its position: here string comes first, so every item is read as a string).
    ASSERT_EQ(pasteboard.canReadAsked.size(), 1U);
    // One question covers all readers: their classes in reader order, with the repeated string
    // kept.
    EXPECT_EQ(pasteboard.canReadAsked[0],
              (std::vector{PasteboardClass::string, PasteboardClass::url, PasteboardClass::string}));
    // Each reader receives its whole collection in one batch, and the first reader's batch is
    // finished before the second's begins.
    EXPECT_EQ(consumed, (std::vector<std::string>{"first:one", "first:https://a.example/x", "first:two",
                                                  "second:one", "second:https://a.example/x", "second:two"}));
    // The probe wants URLs but is offered all three objects, each of them a string. It accepts
    // none and is still processed, once.
    EXPECT_EQ(log, (std::vector<std::string>{"probe offered 1", "probe offered 1", "probe offered 1",
                                             "probe processed"}));
}

TEST_F(PasteboardReading, TheFirstClassThatFitsAnItemDecidesWhatItIsReadAs) {
    Pasteboard pasteboard;
    // The second argument, `false`, leaves the file item without a text form, which the
    // strings-only read below depends on.
    pasteboard.writeItems({PasteboardItem::url(url("https://a.example/x")),
                           PasteboardItem::url(URL::fileURL("/tmp/a.txt"), false)});
    std::vector<URL> urls;
    std::vector<std::string> strings;
    auto urlReader =
        std::make_shared<StandardPasteboardReader<URL>>([&](std::vector<URL> batch) -> Awaitable<void> {
            urls = batch;
            co_return;
        });
    auto stringReader = std::make_shared<StandardPasteboardReader<std::string>>(
        [&](std::vector<std::string> batch) -> Awaitable<void> {
            strings = batch;
            co_return;
        });
    // The URL reader comes first, so URL is tried before string and both items arrive as URLs. The
    // link also has text, but an item is read only once, so the string reader gets nothing.
    runRead(pasteboard, {urlReader, stringReader});
    EXPECT_EQ(urls, (std::vector{url("https://a.example/x"), URL::fileURL("/tmp/a.txt")}));
    EXPECT_TRUE(strings.empty());

    urls.clear();
    auto onlyStrings = std::make_shared<StandardPasteboardReader<std::string>>(
        [&](std::vector<std::string> batch) -> Awaitable<void> {
            strings = batch;
            co_return;
        });
    // With string as the only class, the link falls back to its address and the file is dropped.
    runRead(pasteboard, {onlyStrings});
    EXPECT_EQ(strings, std::vector<std::string>{"https://a.example/x"}); // the file has no text
}

TEST_F(PasteboardReading, NothingReadableEndsTheReadBeforeAnyReaderRuns) {
    std::vector<std::string> log;
    RecordingPasteboard empty;
    runRead(empty, {std::make_shared<ProbeReader>(PasteboardClass::string, &log, "probe")});
    // Even without readers the pasteboard is asked, with an empty class list, and the read ends
    // there.
    runRead(empty, {});
    EXPECT_EQ(empty.canReadAsked, (std::vector<std::vector<PasteboardClass>>{{PasteboardClass::string}, {}}));
    EXPECT_EQ(empty.readCount, 0U);

    RecordingPasteboard failing;
    failing.writeItems({PasteboardItem::string("x")});
    // The content can be read, so the first check passes, but the read itself returns nothing. The
    // reader is then neither offered an object nor processed.
    failing.readFails = true;
    runRead(failing, {std::make_shared<ProbeReader>(PasteboardClass::string, &log, "probe")});
    EXPECT_EQ(failing.readCount, 1U);
    EXPECT_TRUE(log.empty());
}

TEST_F(PasteboardReading, ProcessingKeepsTheCollectionAndCopiesShareIt) {
    int calls = 0;
    std::vector<std::string> lastBatch;
    StandardPasteboardReader<std::string> reader([&](std::vector<std::string> batch) -> Awaitable<void> {
        ++calls;
        lastBatch = batch;
        co_return;
    });
    // The copy shares the collection: "kept" is read through `copy` below and delivered by
    // processing `reader`.
    auto copy = reader;
    // An image does not fit a string reader, so it is refused and does not show up in the batch.
    EXPECT_FALSE(reader.read(PasteboardObject(Image::blank(1, 1))));
    EXPECT_TRUE(copy.read(PasteboardObject(std::string("kept"))));
    auto process = [&](PasteboardReader& r) {
        auto task = platform::Task<>::spawn([&r]() -> Awaitable<void> { co_await r.process(); });
        ASSERT_TRUE(driver.runUntil([&] { return task.isFinished(); }));
    };
    process(reader);
    // Processing does not empty the collection, so the second call delivers "kept" again.
    process(reader);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(lastBatch, std::vector<std::string>{"kept"});

    StandardPasteboardReader<URL> unmatched([&](std::vector<URL>) -> Awaitable<void> {
        ++calls;
        co_return;
    });
    process(unmatched);
    EXPECT_EQ(calls, 2); // an empty collection calls nothing
}

TEST(PasteboardString, SettingClearsFirstAndNoneLeavesItEmpty) {
    Pasteboard pasteboard;
    // Two items of different kinds are present beforehand, so a single remaining item proves that
    // everything old was cleared.
    pasteboard.writeItems({PasteboardItem::image(Image::blank(1, 1)), PasteboardItem::string("old")});
    setString(pasteboard, "https://a.example/");
    ASSERT_EQ(pasteboard.items().size(), 1U);
    ASSERT_EQ(pasteboard.items()[0].representations.size(), 1U);
    EXPECT_EQ(pasteboard.stringForType(platform::UTType::plainText()), "https://a.example/");
    // No string still clears the pasteboard, and no empty item is written in its place.
    setString(pasteboard, std::nullopt);
    EXPECT_TRUE(pasteboard.items().empty());
}

// A layout manager whose text always uses `height` points.
TextLayoutManager::Measurer fixedHeight(Float height) {
    // The width passed in is handed back unchanged and only the height is fixed. The height is
    // captured by value because the measurer outlives this call.
    return
        [height](const platform::AttributedString&, Float width) { return Rect::make(0, 0, width, height); };
}

struct SelfSizing : MainLoopFixture {
    std::shared_ptr<Window> window = Window::make(Rect::make(0, 0, 300, 300));
    // A scale of 2 makes a pixel half a point, so heights round up to multiples of 0.5.
    std::shared_ptr<Screen> screen = std::make_shared<Screen>(Rect::make(0, 0, 1000, 1000), 2);

    template <typename T>
    std::shared_ptr<T> makeOnScreen(std::shared_ptr<T> view, int* invalidations) {
        window->setScreen(screen);
        window->contentView()->addSubview(view);
        // Installed after the view has been added, so invalidations caused by attaching it are not
        // counted.
        view->didInvalidateIntrinsicContentSize = [invalidations] { ++*invalidations; };
        return view;
    }
};

TEST_F(SelfSizing, HeightIsUsagePlusInsetAndAdjustmentRoundedUpToThePixel) {
    int invalidations = 0;
    auto view = makeOnScreen(
        std::make_shared<SelfSizingNSTextView>(Rect::make(0, 0, 200, 20), fixedHeight(34.2)), &invalidations);
    view->setTextContainerInset({3, 4});
    // The inset applies on both sides: 34.2 + 4 + 4 = 42.2 high and 200 + 3 + 3 = 206 wide.
    EXPECT_DOUBLE_EQ(view->textBoundingSize()->height, 42.2);
    EXPECT_DOUBLE_EQ(view->textBoundingSize()->width, 206);
    // At scale 2, 42.2 points are 84.4 pixels, rounded up to 85, which is 42.5 points. The width
    // is left without an intrinsic size.
    EXPECT_EQ(view->intrinsicContentSize(), (Size{View::noIntrinsicMetric, 42.5}));

    // The adjustment is added before rounding: 43.2 points are 86.4 pixels, rounded up to 87, or
    // 43.5 points.
    view->setTextBoundingSizeAdjustment({0, 1});
    EXPECT_DOUBLE_EQ(view->intrinsicContentSize().height, 43.5);

    auto plain =
        std::make_shared<SelfSizingNSTextView>(Rect::make(0, 0, 200, 20), std::make_shared<TextContainer>());
    // A view over a bare container has no bounding size, and its intrinsic height is then reported
    // as absent, not as zero.
    EXPECT_FALSE(plain->textBoundingSize());
    EXPECT_EQ(plain->intrinsicContentSize(), (Size{View::noIntrinsicMetric, View::noIntrinsicMetric}));
}

TEST_F(SelfSizing, ByDefaultTheTextIsMeasuredAsTheTreeMeasuresTexts) {
    int invalidations = 0;
    auto view =
        makeOnScreen(std::make_shared<SelfSizingNSTextView>(Rect::make(0, 0, 70, 20)), &invalidations);
    view->setString("one two three"); // 13 characters of 7 points in 70: two lines of 16
    EXPECT_EQ(view->intrinsicContentSize().height, 32);
}

TEST_F(SelfSizing, EveryChangeThatCanMoveTheHeightInvalidatesOnce) {
    int invalidations = 0;
    auto view = makeOnScreen(
        std::make_shared<SelfSizingNSTextView>(Rect::make(0, 0, 200, 20), fixedHeight(10)), &invalidations);
    // The entries run in order on one view and build on each other: the edit inserts into text set
    // earlier, and the last two leave a 201 by 20 frame and a {1, 0} adjustment for the second
    // table.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"string", [&] { view->setString("a"); }},
        {"attributed text", [&] { view->setAttributedText(platform::AttributedString("b")); }},
        {"text", [&] { view->setText(std::nullopt); }},
        {"inset",
         [&] {
             view->setTextContainerInset({1, 1});
         }},
        {"edit", [&] { view->insertText("c", view->selectedRange()); }},
        {"live resize", [&] { view->viewDidEndLiveResize(); }},
        {"frame size",
         [&] {
             view->setFrameSize({201, 20});
         }},
        {"adjustment width",
         [&] {
             // Only the width of the adjustment changes, yet this invalidates as well.
             view->setTextBoundingSizeAdjustment({1, 0});
         }},
    };
    for (const auto& [name, change] : changes) {
        // Reset for each entry, so every change is held to exactly one invalidation and a double
        // one cannot hide in a total.
        invalidations = 0;
        change();
        EXPECT_EQ(invalidations, 1) << name;
    }
    const std::vector<std::pair<const char*, std::function<void()>>> noChanges = {
        {"same adjustment",
         [&] {
             // Repeats the value set by the last entry above, so nothing changes.
             view->setTextBoundingSizeAdjustment({1, 0});
         }},
        {"same frame size",
         [&] {
             // Moves the view but keeps its size at 201 by 20.
             view->setFrameOrigin({5, 5});
         }},
    };
    for (const auto& [name, change] : noChanges) {
        invalidations = 0;
        change();
        EXPECT_EQ(invalidations, 0) << name;
    }
}

TEST_F(SelfSizing, TextBridgesAndSetup) {
    auto view = std::make_shared<SelfSizingNSTextView>(Rect::make(0, 0, 200, 20), fixedHeight(10));
    view->setText("hello");
    // Setting no text empties the view, and the getter then gives an empty string, not an absent
    // value.
    view->setText(std::nullopt);
    EXPECT_EQ(view->string(), "");
    EXPECT_EQ(view->text(), "");
    // With a null container the view has nowhere to keep text: reading gives an empty string and
    // setting is ignored without failing.
    auto bare =
        std::make_shared<SelfSizingNSTextView>(Rect::make(0, 0, 200, 20), std::shared_ptr<TextContainer>());
    EXPECT_EQ(bare->attributedText(), platform::AttributedString());
    bare->setAttributedText(platform::AttributedString("ignored"));
    EXPECT_EQ(bare->string(), "");

    view->setup();
    EXPECT_EQ(view->autoresizingMask, View::widthSizable | View::heightSizable);
    EXPECT_FALSE(view->isHorizontallyResizable);
    EXPECT_TRUE(view->isVerticallyResizable);
    // 1000 is the required priority in AppKit layout, so the view resists growing taller than its
    // content.
    EXPECT_EQ(view->contentHuggingPriority(Axis::vertical), 1000);
}

// Records, for every insertion, the text and whether the two automatic corrections were on.
struct RecordingInput : ContentPastingInputTextView {
    using ContentPastingInputTextView::ContentPastingInputTextView;
    // Must be set before the first insertion, because `insertText` dereferences it; `makeView`
    // does so.
    std::vector<std::string>* events = nullptr;
    void insertText(const std::string& text, TextRange range) override {
        // Recorded before the base class inserts, so the flags are those in force at the moment of
        // insertion. A missing suffix means that correction was off.
        events->push_back("insert " + text + (isAutomaticSpellingCorrectionEnabled() ? " +spelling" : "") +
                          (isAutomaticTextReplacementEnabled() ? " +replacement" : ""));
        ContentPastingInputTextView::insertText(text, range);
    }
};

struct Pasting : MainLoopFixture {
    std::shared_ptr<Pasteboard> pasteboard = std::make_shared<Pasteboard>();
    std::vector<std::string> events;
    // Must come after `pasteboard` and `events`: its initialiser calls `makeView`, which uses
    // both.
    std::shared_ptr<RecordingInput> view = makeView();

    std::shared_ptr<RecordingInput> makeView() {
        auto v = std::make_shared<RecordingInput>(Rect::make(0, 0, 200, 20), fixedHeight(10));
        v->events = &events;
        v->pasteboard = pasteboard;
        v->didPasteFileURLs = [this](std::vector<URL> urls) {
            // All files of one callback go on one line, so a callback per file would show as
            // separate events.
            std::string line = "files";
            for (const auto& u : urls) {
                line += " " + u.lastPathComponent();
            }
            events.push_back(line);
        };
        v->didPasteImages = [this](std::vector<Image> images) {
            events.push_back("images " + std::to_string(images.size()));
        };
        return v;
    }

    // Pastes and drives the main queue until `expected` events have arrived.
    void paste(std::size_t expected) {
        // The paste finishes after this call returns, hence the wait. Running until idle
        // afterwards lets surplus events arrive too, so the exact comparisons in the tests would
        // catch them.
        view->paste(nullptr);
        ASSERT_TRUE(driver.runUntil([&] { return events.size() >= expected; })) << events.size();
        driver.runUntilIdle();
    }
};

TEST_F(Pasting, LinksAreInsertedAsTheirAddressBeforeFilesGoToTheOwner) {
    pasteboard->writeItems({PasteboardItem::url(url("https://a.example/x")),
                            PasteboardItem::url(URL::fileURL("/tmp/a"), false),
                            PasteboardItem::url(URL::fileURL("/tmp/b"), false)});
    view->canPasteURLs = true;
    // Spelling correction is on, yet the recorded insertion has no "+spelling": the paste switches
    // it off while inserting and restores it. Text replacement was off and must not come back on.
    view->setAutomaticSpellingCorrectionEnabled(true);
    paste(2);
    EXPECT_EQ(events, (std::vector<std::string>{"insert https://a.example/x", "files a b"}));
    EXPECT_EQ(view->string(), "https://a.example/x");
    EXPECT_TRUE(view->isAutomaticSpellingCorrectionEnabled());
    EXPECT_FALSE(view->isAutomaticTextReplacementEnabled());
}

TEST_F(Pasting, AVetoDropsTheStringsButNotTheFiles) {
    pasteboard->writeItems({PasteboardItem::url(url("https://a.example/x")),
                            PasteboardItem::url(URL::fileURL("/tmp/a"), false)});
    view->canPasteURLs = true;
    std::vector<std::string> offered;
    // The handler is offered the link as its address text, before anything is inserted. Returning
    // false discards the strings, while the file still reaches its own callback.
    view->shouldAllowStringsToPaste = [&](const std::vector<std::string>& strings) {
        offered = strings;
        return false;
    };
    paste(1);
    EXPECT_EQ(events, std::vector<std::string>{"files a"});
    EXPECT_EQ(offered, std::vector<std::string>{"https://a.example/x"});
    EXPECT_EQ(view->string(), "");
}

TEST_F(Pasting, WithoutURLsALinkArrivesAsItsTextAndAFileNotAtAll) {
    pasteboard->writeItems({PasteboardItem::url(url("https://a.example/x")),
                            PasteboardItem::url(URL::fileURL("/tmp/a"), false),
                            PasteboardItem::string(" and more")});
    view->setAutomaticTextReplacementEnabled(true);
    view->setString("[]");
    // Puts the caret between the brackets: position 1, length 0.
    view->setSelectedRange({1, 0});
    paste(2);
    // The two strings are inserted separately, the second after the first, so the brackets end up
    // around both. The double space is the log's own separator followed by the leading space of
    // the text.
    EXPECT_EQ(events, (std::vector<std::string>{"insert https://a.example/x", "insert  and more"}));
    EXPECT_EQ(view->string(), "[https://a.example/x and more]");
    // Replacement was on before the paste and is on again after it, though neither insertion was
    // logged with "+replacement".
    EXPECT_TRUE(view->isAutomaticTextReplacementEnabled());
}

TEST_F(Pasting, ImagesGoToTheOwnerOnlyWhenTheViewImportsGraphics) {
    pasteboard->writeItems({PasteboardItem::image(Image::blank(2, 2)), PasteboardItem::string("x")});
    paste(1);
    EXPECT_EQ(events, std::vector<std::string>{"insert x"});
    events.clear();
    // The pasteboard still holds both items, so pasting again is enough. The string is delivered
    // before the image although the image was written first.
    view->importsGraphics = true;
    paste(2);
    EXPECT_EQ(events, (std::vector<std::string>{"insert x", "images 1"}));
}

TEST_F(Pasting, ADisabledPasteChangesNothing) {
    pasteboard->writeItems({PasteboardItem::string("x")});
    view->isPasteEnabled = false;
    view->paste(nullptr);
    // Gives any paste that had started anyway the chance to reach the view before the checks.
    driver.runUntilIdle();
    EXPECT_EQ(view->string(), "");
    EXPECT_TRUE(events.empty());
}

// Holds every read until the test opens it.
struct GatedPasteboard : Pasteboard {
    // Guards `entered` and `open`, which the reading thread and the test both touch.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool entered = false;
    bool open = false;
    std::optional<std::vector<PasteboardObject>>
    readObjectsForClasses(const std::vector<PasteboardClass>& classes,
                          const std::optional<PasteboardReadingOptions>& options) const override {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting releases the mutex, which lets the test lock it and set `open`. The read must
        // not run on the test's own thread, or nobody could open the gate.
        changed.wait(lock, [&] { return open; });
        return Pasteboard::readObjectsForClasses(classes, options);
    }
};

TEST_F(Pasting, AViewReleasedDuringTheReadGetsNothing) {
    auto gated = std::make_shared<GatedPasteboard>();
    gated->writeItems({PasteboardItem::string("late"), PasteboardItem::url(URL::fileURL("/tmp/a"), false)});
    view->pasteboard = gated;
    view->canPasteURLs = true;
    view->paste(nullptr);
    {
        std::unique_lock lock(gated->mutex);
        // The condition is checked before sleeping, so a read that entered earlier is not missed.
        // The limit turns a read that never starts into a failure instead of a hang.
        ASSERT_TRUE(gated->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gated->entered; }));
    }
    std::weak_ptr<RecordingInput> weak = view;
    // Drops the fixture's reference while the read is blocked, so the view is gone before there is
    // any result to deliver.
    view.reset();
    EXPECT_TRUE(weak.expired()); // the paste does not keep the view alive
    {
        std::lock_guard lock(gated->mutex);
        // Set under the lock, so the reader cannot check the condition and fall asleep between
        // this change and the notification.
        gated->open = true;
    }
    gated->changed.notify_all();
    // The condition is never true, so the queue is driven up to the time limit. That gives the
    // released read time to end and any late delivery time to show up.
    driver.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(events.empty());
}

TEST_F(Pasting, ChangesAndMarkedTextAreReported) {
    std::vector<std::string> reports;
    view->attributedTextChangeHandler = [&](const platform::AttributedString& text) {
        reports.push_back("text " + text.characters());
    };
    view->inputHasMarkedTextChangeHandler = [&](bool marked) {
        reports.push_back(marked ? "marked" : "unmarked");
    };
    // The text is "ka" from here; the newline makes it "ka\n" and the backward delete takes it
    // back to "ka".
    view->setMarkedText("ka", {2, 0}, {0, 0});
    view->unmarkText();
    view->doCommand("insertNewline:");
    view->doCommand("deleteBackward:");
    // The whole sequence is compared, repeats included: the marked-text handler is called even
    // when its value has not changed.
    EXPECT_EQ(reports,
              (std::vector<std::string>{
                  "unmarked", "text ka", "marked", "marked",       // should-change, did-change, set
                  "unmarked",                                      // unmark
                  "unmarked", "text ka\n", "unmarked", "unmarked", // newline: no text from the command
                  "unmarked", "text ka", "unmarked", "text ka", "unmarked", // delete
              }));
    // The view offers to take no dragged types at all.
    EXPECT_TRUE(view->acceptableDragTypes().empty());
}

} // namespace
} // namespace vtr
