/*
 * Checks the retry machinery in three layers: which errors count as retryable, how long each wait
 * is, and how the loop combines the two. The predicates are given errors built by small factory
 * functions, and the delay function is given fixed numbers whose results can be worked out by
 * hand. The loop runs over a script of outcomes whose sleep only records the requested wait, so
 * long waits cost no real time. The last test swaps in a manual clock, because it needs a wait
 * that is really suspended. The delay tests share a program-wide log recorder and clear it before
 * they count messages.
 */
#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Transport/RetryPredicates.h"
#include "APIClient/Transport/RetryWithBackoff.h"
#include "APICore/APIError.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Duration = vtr::BackoffParameters::Duration;

// Only fills the URL argument of the errors made below; no test here connects to it.
const platform::URL url = *platform::URL::fromString("https://127.0.0.1/backend-api/x");

std::exception_ptr apiStatus(long status) {
    return std::make_exception_ptr(vtr::APIError::codeError(status, {}, std::nullopt, url, std::nullopt));
}
// make_exception_ptr stores the static type of its argument, so the concrete error is built here,
// not passed in through a base class; the predicates could not recognise a sliced one.
std::exception_ptr internal(vtr::BaseAPI::InternalRequestError::Case c) {
    return std::make_exception_ptr(vtr::BaseAPI::InternalRequestError(c));
}
std::exception_ptr urlError(platform::URLError::Code code) {
    return std::make_exception_ptr(platform::URLError(code));
}

// Asks both predicates about the same error, so that a change to one that shifts the other shows
// up in the same row.
TEST(RetryPredicatesTest, StandardAndConservativeAnswers) {
    using Internal = vtr::BaseAPI::InternalRequestError::Case;
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool standard;
        bool conservative;
    };
    // No row is retryable for the conservative predicate alone. The two differ for 500, 304, a
    // timeout, the foreign-domain error and the plain runtime_error, where only the standard one
    // says yes. The foreign-domain row carries the same number as the offline error, yet gets
    // another conservative answer, so the domain has to be compared as well as the code.
    const Case cases[] = {
        {"task cancellation", std::make_exception_ptr(platform::CancellationError()), false, false},
        {"URL cancelled", urlError(platform::URLError::cancelled), false, false},
        {"device-check refresh", internal(Internal::retryNeededAfterDeviceCheckRefresh), true, true},
        {"credential renewal", internal(Internal::retryNeededAfterCredentialRenewal), true, true},
        {"no URL", internal(Internal::noURL), false, false},
        {"pinning failed", internal(Internal::certificatePinningFailed), false, false},
        {"500", apiStatus(500), true, false},
        {"503", apiStatus(503), true, true},
        {"502", apiStatus(502), true, true},
        {"304", apiStatus(304), true, false},
        {"429", apiStatus(429), false, false},
        {"408", apiStatus(408), false, false},
        {"failwhale", std::make_exception_ptr(vtr::APIError(vtr::APIError::Failwhale{})), false, false},
        {"device check",
         std::make_exception_ptr(vtr::DeviceCheckError(vtr::DeviceCheckError::Case::validationFailed)), false,
         false},
        {"cannot find host", urlError(platform::URLError::cannotFindHost), true, true},
        {"cannot connect", urlError(platform::URLError::cannotConnectToHost), true, true},
        {"DNS", urlError(platform::URLError::dnsLookupFailed), true, true},
        {"offline", urlError(platform::URLError::notConnectedToInternet), true, true},
        {"timed out", urlError(platform::URLError::timedOut), true, false},
        {"offline code of another domain",
         std::make_exception_ptr(platform::GenericError("NSPOSIXErrorDomain", -1009, "x")), true, false},
        {"other error", std::make_exception_ptr(std::runtime_error("decoding")), true, false},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, with the row's name attached, so one wrong row does not hide
        // the rest.
        EXPECT_EQ(vtr::canBeRetried(c.error), c.standard) << c.name;
        EXPECT_EQ(vtr::canBeRetriedForNonIdempotentRequest(c.error), c.conservative) << c.name;
    }
}

TEST(RetryPredicatesTest, PoliciesMapToTheirPredicates) {
    using vtr::RetryPolicy;
    const auto offline = urlError(platform::URLError::notConnectedToInternet);
    const auto renewal =
        internal(vtr::BaseAPI::InternalRequestError::Case::retryNeededAfterCredentialRenewal);
    // Even the policy named none accepts the internal request to go again after a credential
    // renewal; it turns down the 503, which the other predicates accept.
    EXPECT_FALSE(vtr::retryPredicate(RetryPolicy::none)(apiStatus(503)));
    EXPECT_TRUE(vtr::retryPredicate(RetryPolicy::none)(renewal));
    EXPECT_TRUE(vtr::retryPredicate(RetryPolicy::standard)(offline));
    // The user-initiated policy departs from the standard one for the offline error, but still
    // accepts a 500.
    EXPECT_FALSE(vtr::retryPredicate(RetryPolicy::standardUserInitiated)(offline));
    EXPECT_TRUE(vtr::retryPredicate(RetryPolicy::standardUserInitiated)(apiStatus(500)));
    EXPECT_FALSE(vtr::retryPredicate(RetryPolicy::nonIdempotentConservative)(apiStatus(500)));
    EXPECT_TRUE(vtr::retryPredicate(RetryPolicy::nonIdempotentConservative)(apiStatus(503)));
}

TEST(BackoffDelayTest, GrowsByTheFactorUpToTheCap) {
    vtr::testhooks::programRecorder()->clear(); // before the API log is made, so that it records
    // Each delay is 500 ms times 2 to the attempt. Attempt 7 gives 0.5 s * 128 = 64 s and meets
    // the cap exactly; attempt 8 would give 128 s and is cut back to 64 s.
    const std::vector<Duration> expected{500ms, 1s, 2s, 4s, 8s, 16s, 32s, 64s, 64s};
    for (std::size_t attempt = 0; attempt < expected.size(); ++attempt) {
        EXPECT_EQ(vtr::backoffDelay(std::int64_t(attempt), 500ms, 64s, 2, std::nullopt), expected[attempt])
            << attempt;
    }
    // With factor 0, attempt 0 still waits the full base, since 0 to the power 0 counts as 1; from
    // attempt 1 on the product is 0.
    EXPECT_EQ(vtr::backoffDelay(0, 1s, 64s, 0, std::nullopt), 1s);
    EXPECT_EQ(vtr::backoffDelay(1, 1s, 64s, 0, std::nullopt), 0s);
    // Jitter multiplies before the cap; the draw sees the range.
    const auto draw = [](double lower, double upper) {
        EXPECT_EQ(lower, 0.5);
        EXPECT_EQ(upper, 1.5);
        return upper;
    };
    EXPECT_EQ(vtr::backoffDelay(1, 1s, 64s, 2, std::pair{0.5, 1.5}, draw), 3s);
    EXPECT_EQ(vtr::backoffDelay(6, 1s, 64s, 2, std::pair{0.5, 1.5}, draw), 64s);
    // Without a draw argument the function draws for itself. The base delay of 2 s bounds the
    // results to 2 * 0.5 = 1 s and 2 * 1.5 = 3 s, and more than one distinct value among 50 shows
    // that the draw varies.
    std::set<Duration> drawn;
    for (int i = 0; i < 50; ++i) {
        const Duration delay = vtr::backoffDelay(1, 1s, 64s, 2, std::pair{0.5, 1.5});
        EXPECT_GE(delay, 1s);
        EXPECT_LE(delay, 3s);
        drawn.insert(delay);
    }
    EXPECT_GT(drawn.size(), 1u);
    // Attempt 0 and factor 0 are valid: nothing is reported.
    EXPECT_TRUE(vtr::testhooks::programRecorder()->textsOn("api").empty());
}

TEST(BackoffDelayTest, InvalidArgumentsAreReportedAndNeverMakeAnInvalidDelay) {
    vtr::testhooks::programRecorder()->clear();
    // 1 s * 2 to the power -3 is 1/8 s, that is 125 ms.
    EXPECT_EQ(vtr::backoffDelay(-3, 1s, 64s, 2, std::nullopt), 125ms); // reported, then computed as given
    // The product is -2 s, which is raised to zero; the negative cap and the negative jitter below
    // end at zero in the same way.
    EXPECT_EQ(vtr::backoffDelay(1, 1s, 64s, -2, std::nullopt), 0s);
    EXPECT_EQ(vtr::backoffDelay(0, 1s, -5s, 2, std::nullopt), 0s);
    EXPECT_EQ(vtr::backoffDelay(0, 1s, 64s, 2, std::pair{-1.0, 2.0}, [](double l, double) { return l; }), 0s);
    // A random draw from a range without an upper end has no exact expected value, so only the
    // limits are checked: at least the lower factor times 1 s, at most the cap.
    const Duration infinite = vtr::backoffDelay(0, 1s, 64s, 2, std::pair{1.0, HUGE_VAL});
    EXPECT_GE(infinite, 1s);
    EXPECT_LE(infinite, 64s);
    EXPECT_EQ(vtr::backoffDelay(0, 1s, 64s, 2, std::pair{NAN, NAN}), 0s);
    // The result is ignored: this call is made for the message about a range whose ends are
    // reversed.
    vtr::backoffDelay(0, 1s, 64s, 2, std::pair{1.0, -1.0}, [](double l, double) { return l; });
    const auto texts = vtr::testhooks::programRecorder()->textsOn("api");
    // The texts are compared whole, so the number format counts too: the attempt prints as an
    // integer, factor and jitter with a decimal part. A count of 1 also rules out a double report.
    EXPECT_EQ(std::ranges::count(texts, "Invalid attempt: -3"), 1);
    EXPECT_EQ(std::ranges::count(texts, "Invalid factor: -2.0"), 1);
    EXPECT_EQ(std::ranges::count(texts, "Invalid jitter: -1.0...2.0"), 1);
    EXPECT_EQ(std::ranges::count(texts, "Invalid jitter: 1.0...inf"), 1);
    EXPECT_EQ(std::ranges::count(texts, "Invalid jitter: 1.0...-1.0"), 1);
}

/// Runs the loop over scripted outcomes: each entry is an error to throw, or null for success.
struct Script {
    // Indexed by run number through at(), so a loop that runs more often than scripted gets an
    // out_of_range error instead of reading past the end.
    std::vector<std::exception_ptr> outcomes;
    // Atomic because the loop runs in a task while the test thread reads the count.
    std::atomic<int> runs{0};
    std::mutex mutex;
    std::vector<Duration> waits;

    // The returned sleep function holds a pointer to this Script, so the Script has to outlive the
    // loop that uses the parameters.
    vtr::BackoffParameters parameters(std::function<bool(const std::exception_ptr&)> canRetry) {
        vtr::BackoffParameters p;
        p.canRetry = std::move(canRetry);
        // Notes the wait and finishes at once, so the loop sees every wait as already over.
        p.sleep = [this](Duration d) -> platform::Awaitable<void> {
            std::lock_guard lock(mutex);
            waits.push_back(d);
            co_return;
        };
        return p;
    }
    platform::Awaitable<int> run(std::int64_t attempt) {
        // Attempts must count up from 0 without gaps: the number passed in has to equal the runs
        // made so far.
        EXPECT_EQ(attempt, runs.load());
        const auto outcome = outcomes.at(std::size_t(runs++));
        if (outcome)
            std::rethrow_exception(outcome);
        // Success returns the attempt number, so a result of 3 tells the test that three failures
        // came first.
        co_return int(attempt);
    }
};

// Blocks until the loop ends, which keeps the reference to the script valid, and rethrows the
// error that ended the loop.
int runLoop(Script& script, vtr::BackoffParameters parameters) {
    auto operation = [&script](std::int64_t attempt) { return script.run(attempt); };
    auto task = platform::Task<int>::spawn([parameters, operation]() -> platform::Awaitable<int> {
        co_return co_await vtr::retryingWithBackoff<int>(parameters, operation);
    });
    return task.blockingValue();
}

TEST(RetryWithBackoffTest, StandardPolicyRetriesServerErrorsWithGrowingWaits) {
    Script script{{apiStatus(503), apiStatus(503), apiStatus(503), nullptr}};
    EXPECT_EQ(runLoop(script, script.parameters(vtr::retryPredicate(vtr::RetryPolicy::standard))), 3);
    EXPECT_EQ(script.runs, 4);
    // Three waits for four runs: there is one after each failure and none after the success.
    EXPECT_EQ(script.waits, (std::vector<Duration>{500ms, 1s, 2s}));

    Script capped{std::vector<std::exception_ptr>(9, apiStatus(503))};
    capped.outcomes.push_back(nullptr);
    auto parameters = capped.parameters(&vtr::canBeRetried);
    // Nine failures need nine retries, more than the default allows; the exhausted script in the
    // next test stops after four runs.
    parameters.maxRetries = 9;
    EXPECT_EQ(runLoop(capped, parameters), 9);
    EXPECT_EQ(capped.waits, (std::vector<Duration>{500ms, 1s, 2s, 4s, 8s, 16s, 32s, 64s, 64s}));
}

TEST(RetryWithBackoffTest, RejectedOrLastErrorsEndTheLoop) {
    // The success in second place must stay unused, since this policy does not retry a 500.
    Script conservative{{apiStatus(500), nullptr}};
    EXPECT_THROW(runLoop(conservative, conservative.parameters(
                                           vtr::retryPredicate(vtr::RetryPolicy::nonIdempotentConservative))),
                 vtr::APIError);
    EXPECT_EQ(conservative.runs, 1);
    EXPECT_TRUE(conservative.waits.empty());

    // The last error has a status of its own, so the test can tell that the loop throws the latest
    // error and not the first.
    Script exhausted{{apiStatus(502), apiStatus(502), apiStatus(502), apiStatus(504)}};
    try {
        runLoop(exhausted, exhausted.parameters(&vtr::canBeRetried));
        ADD_FAILURE();
    } catch (const vtr::APIError& error) {
        EXPECT_EQ(error.code(), 504);
    }
    EXPECT_EQ(exhausted.runs, 4);

    Script once{{apiStatus(503)}};
    // With no retries allowed, the loop must give up without asking the predicate; being asked is
    // itself the failure.
    auto parameters = once.parameters([](const std::exception_ptr&) -> bool {
        ADD_FAILURE() << "canRetry asked";
        return true;
    });
    parameters.maxRetries = 0;
    EXPECT_THROW(runLoop(once, parameters), vtr::APIError);
    EXPECT_EQ(once.runs, 1);
}

TEST(RetryWithBackoffTest, CancelDuringTheWaitThrowsCancellationAndRunsNoMore) {
    platform::ManualClock clock;
    Script script{{apiStatus(503), nullptr}};
    auto parameters = script.parameters(&vtr::canBeRetried);
    // Nobody advances this clock, so the wait cannot end by itself and only the cancel can finish
    // the task.
    parameters.sleep = [&clock](Duration d) { return platform::sleep(d, clock); };
    auto operation = [&script](std::int64_t attempt) { return script.run(attempt); };
    auto task = platform::Task<int>::spawn([parameters, operation]() -> platform::Awaitable<int> {
        co_return co_await vtr::retryingWithBackoff<int>(parameters, operation);
    });
    // The cancel has to land during the wait. Without this line it could arrive before the first
    // run and test something else.
    ASSERT_TRUE(clock.waitForSleepers(1));
    task.cancel();
    // The caller gets the cancellation, not the 503 that led to the wait, and the scripted success
    // is not reached.
    EXPECT_THROW(task.blockingValue(), platform::CancellationError);
    EXPECT_EQ(script.runs, 1);
}

} // namespace
