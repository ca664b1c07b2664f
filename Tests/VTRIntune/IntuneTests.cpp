// The managed-device enrollment vocabulary and the no-op manager the container hands out.

#include "VTRIntune/IntuneManaging.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vtr;
using platform::coding::Value;

TEST(IntunePolicyStatus, ReadsItsThreePoliciesByTypeAndComparesOnlyThem) {
    // Only the integers 0 and 1 give an answer: 0 is true and 1 is false. An unlisted number, the
    // text "0" or a missing key gives nullopt, so text is not converted to a number.
    const std::pair<std::map<std::string, Value>, std::optional<bool>> screenCapture[] = {
        {{{"ScreenCaptureConfigurationState", 0}}, true},
        {{{"ScreenCaptureConfigurationState", 1}}, false},
        {{{"ScreenCaptureConfigurationState", 2}}, std::nullopt},
        {{{"ScreenCaptureConfigurationState", "0"}}, std::nullopt},
        {{{"Other", 0}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [policies, expected] : screenCapture)
        EXPECT_EQ(IntunePolicyStatus{policies}.isScreenCaptureAllowed(), expected);

    // Levels 5 and 7 compare equal although the raw numbers differ, and the extra "Other" key does
    // not count; level 0 is distinct from both.
    const IntunePolicyStatus level5{{{"ClipboardSharingLevel", 5}, {"Other", 1}}};
    const IntunePolicyStatus level7{{{"ClipboardSharingLevel", 7}}};
    const IntunePolicyStatus level0{{{"ClipboardSharingLevel", 0}}};
    EXPECT_EQ(level5, level7);
    EXPECT_NE(level0, level5);
    const IntunePolicyStatus unread{{{"Unread", true}}};
    EXPECT_EQ(IntunePolicyStatus{}, unread);
    // Text where a boolean is expected reads as if the key were missing, while an explicit false
    // still differs from a missing key.
    const IntunePolicyStatus textRequirement{{{"ManagedBrowserRequired", "yes"}}};
    EXPECT_EQ(textRequirement, IntunePolicyStatus{});
    const IntunePolicyStatus notRequired{{{"ManagedBrowserRequired", false}}};
    EXPECT_NE(notRequired, IntunePolicyStatus{});
}

TEST(IntuneError, BridgesWithItsCaseNumber) {
    EXPECT_EQ(IntuneError(IntuneError::Case::unavailable).domain(), "VTRIntune.IntuneError");
    EXPECT_EQ(IntuneError(IntuneError::Case::unavailable).code(), 2);
    EXPECT_EQ(IntuneError(IntuneError::Case::microsoftSignInFailed).code(), 22);
    // The failure reason travels beside the code and does not change it: this case stays at 0.
    const auto failed = IntuneError::enrollmentFailed(IntuneEnrollmentFailureReason::licensedNotTargeted);
    EXPECT_EQ(failed.code(), 0);
    EXPECT_EQ(failed.reason(), IntuneEnrollmentFailureReason::licensedNotTargeted);

    using platform::coding::fromRawValue;
    EXPECT_EQ(fromRawValue<IntuneRedirectCallbackOrigin>("authenticationRedirectDeepLink"),
              IntuneRedirectCallbackOrigin::authenticationRedirectDeepLink);
    EXPECT_EQ(fromRawValue<IntuneRedirectCallbackOrigin>("SceneOpenURLContexts"), std::nullopt);
}

TEST(NoOpIntuneManager, OneManagerDeclinesEveryRedirectAndFailsAsUnavailable) {
    auto& main = platform::MainQueue::shared();
    std::shared_ptr<IntuneManaging> first, second;
    // The block captures the locals by reference and runs when the queue is polled, so the poll
    // must come before either pointer is read.
    main.dispatch([&] {
        first = Container::intuneManager()()->value();
        second = Container::intuneManager()()->value();
    });
    main.poll();
    ASSERT_NE(first, nullptr);
    // Resolving twice gives the same instance, not two equal ones.
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->isEnabled());
    EXPECT_FALSE(first->handleRedirect(*platform::URL::fromString("com.veltra.chat://callback?code=x"),
                                       std::nullopt, std::nullopt,
                                       IntuneRedirectCallbackOrigin::authenticationRedirectDeepLink));

    // Both fail on the main queue, which this thread drives: the probe awaits them there too.
    std::optional<bool> enrolled, fetched;
    // The coroutine takes its own copy of the manager pointer but writes its results through
    // references to this test's locals, which must stay alive until it finishes.
    auto probe = platform::spawn(main, [&, first]() -> platform::Awaitable<void> {
        try {
            co_await first->enrollAccount();
            // Reached only if the call returns without throwing; false then records a wrong
            // outcome, distinct from nullopt, which means not finished yet.
            enrolled = false;
        } catch (const IntuneError& error) {
            enrolled = error.kind() == IntuneError::Case::unavailable && main.isCurrent();
        }
        try {
            co_await first->fetchPolicies();
            fetched = false;
        } catch (const IntuneError& error) {
            fetched = error.kind() == IntuneError::Case::unavailable && main.isCurrent();
        }
    });
    // The condition tests whether both optionals are set, not whether they hold true. A wrong
    // outcome therefore ends the wait at once and fails in the comparisons below, while a stalled
    // call fails here after ten seconds.
    EXPECT_TRUE(main.runUntil([&] { return enrolled && fetched; }, std::chrono::seconds(10)));
    EXPECT_EQ(enrolled, true);
    EXPECT_EQ(fetched, true);
}
