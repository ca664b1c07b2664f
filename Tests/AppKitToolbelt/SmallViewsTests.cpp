/*
 * Exercises a handful of small, independent helpers: a scroller that reports style changes, two
 * view wrappers, URL opening, cleanup errors and a raw-value conversion. The scroller tests flip
 * the application's preferred style and watch which closures fire. The wrapper tests push
 * successive values through a host and check that one view is reused. The URL tests park the
 * service's completion, so the test decides when and on which thread the answer arrives, then
 * drive the main queue until the task ends.
 */
#include "AppKitToolbelt/InvisibleBackgroundScroller.h"
#include "AppKitToolbelt/LegacyDiskCacheCleanup.h"
#include "AppKitToolbelt/MacVisualEffectView.h"
#include "AppKitToolbelt/RelativeDirection.h"
#include "AppKitToolbelt/URLOpening.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Application/Application.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vtr {
namespace {

using namespace platform::ui;

struct ScrollerFixture : ::testing::Test {
    platform::ManualClock clock;
    std::shared_ptr<Application> application = Application::make(clock);

    // Flips the current style instead of setting a fixed one, so each call is a real change
    // whatever the style was before.
    void toggleStyle() {
        application->setPreferredScrollerStyle(application->preferredScrollerStyle() ==
                                                       ScrollView::ScrollerStyle::overlay
                                                   ? ScrollView::ScrollerStyle::legacy
                                                   : ScrollView::ScrollerStyle::overlay);
    }
};

TEST_F(ScrollerFixture, EachLiveScrollerHearsEveryStyleChangeAndAReleasedOneNothing) {
    std::vector<Scroller*> heard;
    int others = 0;
    // An ordinary observer of the same notification, counting alongside the scrollers to show that
    // their registrations and releases do not disturb it.
    auto other = platform::NotificationCenter::defaultCenter().addObserver(
        Application::preferredScrollerStyleDidChangeNotification, nullptr, [&](const auto&) { ++others; });
    auto first = std::make_shared<InvisibleBackgroundScroller>();
    auto second = std::make_shared<InvisibleBackgroundScroller>(Rect::make(0, 0, 10, 100));
    auto released = std::make_shared<InvisibleBackgroundScroller>();
    // The braced list copies the three shared pointers only for the duration of the loop.
    // Afterwards `released` is again the sole owner, and the reset below really destroys its
    // scroller.
    for (const auto& scroller : {first, second, released}) {
        scroller->onStyleChanged = [&heard](Scroller& s) { heard.push_back(&s); };
    }
    released.reset();
    toggleStyle();
    EXPECT_EQ(heard, (std::vector<Scroller*>{first.get(), second.get()}));
    // Kept because `first` is about to be reset. The address is only compared later, never
    // dereferenced.
    Scroller* const firstAddress = first.get();
    first.reset();
    toggleStyle();
    // The first toggle recorded first and second, in creation order; the second toggle adds
    // `second` alone, which makes three entries.
    EXPECT_EQ(heard, (std::vector<Scroller*>{firstAddress, second.get(), second.get()}));
    // A scroller without a closure hears the change quietly, and other observers keep theirs.
    second->onStyleChanged = nullptr;
    toggleStyle();
    // Still three entries, because the closure was removed, while `others` has counted one for
    // each of the three toggles.
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(others, 3);
}

TEST_F(ScrollerFixture, DrawsTheKnobButNoSlotAndMayBeAnOverlay) {
    Scroller plain(Rect::make(0, 0, 10, 100));
    InvisibleBackgroundScroller invisible(Rect::make(0, 0, 10, 100));
    // Both scrollers have the same frame and are displayed once, so a difference in the counts
    // comes from the subclass: slot 1 against 0, knob 1 against 1.
    plain.display();
    invisible.display();
    EXPECT_EQ(plain.knobSlotDrawCount(), 1u);
    EXPECT_EQ(plain.knobDrawCount(), 1u);
    EXPECT_EQ(invisible.knobSlotDrawCount(), 0u);
    EXPECT_EQ(invisible.knobDrawCount(), 1u);
    EXPECT_FALSE(plain.isCompatibleWithOverlayScrollers());
    EXPECT_TRUE(invisible.isCompatibleWithOverlayScrollers());
}

TEST(MacVisualEffectView, EveryUpdateSetsAllThreeOnTheViewMadeOnce) {
    using V = VisualEffectView;
    RepresentableHost<MacVisualEffectView> host;
    host.update(MacVisualEffectView(V::Material::sidebar, V::BlendingMode::withinWindow, V::State::active));
    auto view = host.hosted();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->material(), V::Material::sidebar);
    EXPECT_EQ(view->blendingMode(), V::BlendingMode::withinWindow);
    EXPECT_EQ(view->state(), V::State::active);
    // All three values differ from those of the first update, so a property set only at creation
    // would still show its old value below.
    host.update(
        MacVisualEffectView(V::Material::hudWindow, V::BlendingMode::behindWindow, V::State::inactive));
    EXPECT_EQ(host.hosted(), view);
    EXPECT_EQ(view->material(), V::Material::hudWindow);
    EXPECT_EQ(view->blendingMode(), V::BlendingMode::behindWindow);
    EXPECT_EQ(view->state(), V::State::inactive);
}

TEST(ToolTip, EveryUpdateSetsTheTipOfAPlainView) {
    RepresentableHost<ToolTip> host;
    host.update(ToolTip("Copy"));
    auto view = host.hosted();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->toolTip(), "Copy");
    // An empty tip is a value like any other: it replaces "Copy" instead of being skipped.
    host.update(ToolTip(""));
    EXPECT_EQ(host.hosted(), view);
    EXPECT_EQ(view->toolTip(), "");
}

// Records each address and keeps the completion instead of calling it, so the opening task stays
// suspended until the test answers.
class RecordingURLOpeningService : public URLOpeningService {
public:
    std::vector<std::string> opened;
    // Empty until `open` is called; `runOpen` polls it to learn that the request has reached the
    // service.
    Completion pending;

    void open(const platform::URL& url, const platform::appkit::OpenConfiguration&,
              Completion completion) override {
        opened.push_back(url.absoluteString());
        pending = std::move(completion);
    }
};

struct Answer {
    bool application;
    bool error;
    bool expected;
};

// Opens `url` on the main queue; `answer`, when given, runs once the service holds the completion.
bool runOpen(URLOpeningService& service, const platform::URL& url,
             RecordingURLOpeningService* recording = nullptr, std::function<void()> answer = {}) {
    auto& queue = platform::MainQueue::shared();
    // The task refers to `service` but has its own copy of `url`. The service must outlive the
    // task, which holds because this function waits for the task to finish.
    auto task = platform::Task<bool>::spawn(queue, [&service, url]() { return open(url, service); });
    // Whoever passes `recording` must pass `answer` too, since calling an empty `std::function`
    // throws. Without `recording`, the service has to complete by itself or the second wait cannot
    // succeed.
    if (recording) {
        EXPECT_TRUE(queue.runUntil([&] { return recording->pending != nullptr; }));
        // The service has the request but has not answered, so a finished task here would mean
        // that `open` did not wait for the completion.
        EXPECT_FALSE(task.isFinished());
        answer();
    }
    EXPECT_TRUE(queue.runUntil([&] { return task.isFinished(); }));
    return task.blockingValue();
}

TEST(OpenURL, TrueExactlyWhenAnApplicationTookItWithoutError) {
    const auto url = *platform::URL::fromString("https://example.com/a");
    // All four combinations of application and error are listed. Only an application without an
    // error counts as opened; an application together with an error is still a failure.
    const Answer answers[] = {
        {true, false, true},
        {false, false, false},
        {true, true, false},
        {false, true, false},
    };
    for (const auto& answer : answers) {
        RecordingURLOpeningService service;
        const bool opened = runOpen(service, url, &service, [&] {
            // The completion comes later, from another thread, as the workspace's does.
            std::optional<platform::appkit::RunningApplication> application;
            if (answer.application) {
                application = platform::appkit::RunningApplication{42, std::nullopt, url, url};
            }
            std::shared_ptr<const platform::Error> error;
            if (answer.error) {
                error = std::make_shared<platform::GenericError>("Test", 1, "no");
            }
            // The join keeps the captured locals alive for the thread and ensures the completion
            // has been called before `answer` returns. The task itself finishes later, when
            // `runOpen` drives the queue again.
            std::thread([&] { service.pending(application, error); }).join();
        });
        EXPECT_EQ(opened, answer.expected) << answer.application << answer.error;
        EXPECT_EQ(service.opened, std::vector<std::string>{"https://example.com/a"});
    }
}

TEST(OpenURL, TheDefaultServiceOpensNothing) {
    // No recording service is passed, so `runOpen` goes straight to waiting for the result, and
    // the default service must answer unaided.
    EXPECT_FALSE(runOpen(defaultURLOpeningService(), *platform::URL::fromString("https://example.com")));
}

TEST(LegacyDiskCacheCleanup, ErrorsKeepTheirCaseAndTheRemovalsCause) {
    auto cause = std::make_shared<platform::GenericError>("Posix", 13, "Permission denied");
    const auto removal = LegacyDiskCacheCleanup::CleanupError::removalFailed(cause);
    EXPECT_EQ(removal.errorCase(), LegacyDiskCacheCleanup::CleanupError::Case::removalFailed);
    EXPECT_EQ(removal.underlyingError(), cause);
    // The codes tell the cases apart: 0 for a failed removal, 1 for a missing bundle identifier, 2
    // for a missing caches directory.
    EXPECT_EQ(removal.code(), 0);
    EXPECT_EQ(removal.domain(), "AppKitToolbelt.LegacyDiskCacheCleanup.CleanupError");
    EXPECT_EQ(LegacyDiskCacheCleanup::CleanupError::missingBundleIdentifier().code(), 1);
    EXPECT_EQ(LegacyDiskCacheCleanup::CleanupError::missingCachesDirectory().code(), 2);
    // Nothing lies beneath a missing directory, so the cause is null here, whereas a failed
    // removal hands back the very pointer it was given.
    EXPECT_EQ(LegacyDiskCacheCleanup::CleanupError::missingCachesDirectory().underlyingError(), nullptr);
}

TEST(RelativeDirection, RawValuesZeroToThreeOnly) {
    using detail::RelativeDirection;
    EXPECT_EQ(detail::relativeDirection(0), RelativeDirection::above);
    EXPECT_EQ(detail::relativeDirection(1), RelativeDirection::below);
    EXPECT_EQ(detail::relativeDirection(2), RelativeDirection::left);
    EXPECT_EQ(detail::relativeDirection(3), RelativeDirection::right);
    // -1 and 4 are the nearest values outside the range 0 to 3; both give no direction instead of
    // being clamped or wrapped.
    EXPECT_EQ(detail::relativeDirection(-1), std::nullopt);
    EXPECT_EQ(detail::relativeDirection(4), std::nullopt);
}

} // namespace
} // namespace vtr
