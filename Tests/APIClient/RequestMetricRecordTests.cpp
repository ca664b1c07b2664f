/*
 * Checks how a request's outcome becomes metric tags: first the phase read from one transaction's
 * dates and byte counts, then the tags of a whole report. The report tests share one path: a
 * fixture helper installs a recording metrics service, runs the report as a task while pumping the
 * main queue, and returns the tags of the single count it sent. Application and network state come
 * from fixed fakes stored in process-wide slots of BaseAPI, so a test must store them before it
 * reports, and the fixture empties the slots afterwards.
 */
#include "APIClient/Client/BaseAPI.h"
#include "APIClient/Transport/RequestMetricRecord.h"
#include "MetricRecording.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

using namespace vtr;
using platform::Date;
using platform::URLSessionTaskMetrics;
using platform::URLSessionTaskTransactionMetrics;
using TagValue = Statsc::TagValue;

namespace {

// MARK: - Phase of a transaction

TEST(RequestPhaseTest, TheFirstRuleThatHoldsDecides) {
    // The phase is judged at `now`, ten seconds after `base`. A phase's elapsed time is thus ten
    // minus the offset of the date it counts from: a request started at(8) has been sending for
    // 2.0 seconds.
    const Date base;
    const Date now = base.addingTimeInterval(10);
    auto at = [&](double seconds) { return std::optional<Date>(base.addingTimeInterval(seconds)); };
    struct Case {
        const char* name;
        URLSessionTaskTransactionMetrics transaction;
        const char* phase;
        std::optional<double> elapsed;
    };
    // Fields a row leaves out keep their defaults, so each row shows which facts are enough for a
    // phase. Several rows set facts of more than one phase to pin the precedence: "sending" has an
    // open handshake, yet 90 header bytes sent outweigh it. A request end date then turns sending
    // into awaiting_response, which has no elapsed time even though the start date is known.
    // Received bytes outrank both, and count from the response date: 10 - 9 = 1.0.
    const Case cases[] = {
        {"nothing yet", {}, "idle", std::nullopt},
        {"lookup started", {.domainLookupStartDate = at(0)}, "dns_lookup_in_progress", std::nullopt},
        {"lookup ended",
         {.domainLookupStartDate = at(0), .domainLookupEndDate = at(1)},
         "dns_lookup_complete",
         std::nullopt},
        {"connecting", {.domainLookupEndDate = at(1), .connectStartDate = at(1)}, "connecting", std::nullopt},
        {"connected", {.connectStartDate = at(1), .connectEndDate = at(2)}, "connected", std::nullopt},
        {"handshake started",
         {.connectEndDate = at(2), .secureConnectionStartDate = at(2)},
         "establishing_secure_connection",
         std::nullopt},
        {"handshake done",
         {.connectEndDate = at(2), .secureConnectionStartDate = at(2), .secureConnectionEndDate = at(3)},
         "established_secure_connection",
         std::nullopt},
        {"sending",
         {.secureConnectionStartDate = at(2), .requestStartDate = at(8), .countOfRequestHeaderBytesSent = 90},
         "sending",
         2.0},
        {"sending a body, no start date", {.countOfRequestBodyBytesSent = 5}, "sending", std::nullopt},
        {"sent, no response yet",
         {.requestStartDate = at(8), .requestEndDate = at(8), .countOfRequestHeaderBytesSent = 90},
         "awaiting_response",
         std::nullopt},
        {"response bytes win over sent bytes",
         {.requestEndDate = at(8),
          .responseStartDate = at(9),
          .countOfRequestHeaderBytesSent = 90,
          .countOfResponseHeaderBytesReceived = 40},
         "receiving_response",
         1.0},
        {"body bytes without a response date",
         {.countOfResponseBodyBytesReceived = 1},
         "receiving_response",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto phase = RequestPhase::of(c.transaction, now);
        EXPECT_EQ(phase.text(), c.phase) << c.name;
        // The optionals are compared whole, so a phase that should have no elapsed time fails if
        // it reports one, even zero.
        EXPECT_EQ(phase.elapsed, c.elapsed) << c.name;
    }
}

// MARK: - Reports

class ObservedApplication final : public ApplicationStateObserver {
public:
    // A fake whose state never changes: the subject is seeded with the current state and nothing
    // is sent through it later.
    ObservedApplication(ApplicationState current, ApplicationState previous, std::optional<Date> changed)
        : current_(current), previous_(previous), changed_(changed), subject_(current) {}
    ApplicationState state() const override {
        // The check sits inside the getter because the report makes the call, not the test.
        // Reading the current state off the main queue therefore fails whichever test is running.
        // The previous state and the change date carry no such check.
        EXPECT_TRUE(platform::MainQueue::shared().isCurrent());
        return current_;
    }
    ApplicationState previousState() const override { return previous_; }
    std::optional<platform::ContinuousClock::time_point> lastFocusEnterInstant() const override {
        return std::nullopt;
    }
    std::optional<Date> lastStateChange() const override { return changed_; }
    StatePublisher statePublisher() const override { return subject_.eraseToAnyPublisher(); }

private:
    ApplicationState current_, previous_;
    std::optional<Date> changed_;
    platform::combine::CurrentValueSubject<ApplicationState> subject_;
};

// The network counterpart of the fake above, with the same main queue rule for the current state.
class ObservedNetwork final : public NetworkStateObserver {
public:
    ObservedNetwork(NetworkState current, NetworkState previous, std::optional<Date> changed)
        : current_(std::move(current)), previous_(std::move(previous)), changed_(changed) {}
    NetworkState state() const override {
        EXPECT_TRUE(platform::MainQueue::shared().isCurrent());
        return current_;
    }
    NetworkState previousState() const override { return previous_; }
    std::optional<Date> lastStateChange() const override { return changed_; }

private:
    NetworkState current_, previous_;
    std::optional<Date> changed_;
};

class RequestMetricRecordTest : public ::testing::Test {
protected:
    RequestMetricRecordTest() { vtr::testhooks::programRecorder(); }
    // The slots outlive the fixture, so observers left there would add their state to the reports
    // of later tests.
    ~RequestMetricRecordTest() override {
        BaseAPI::applicationStateObserver().store(nullptr);
        BaseAPI::networkStateObserver().store(nullptr);
    }

    // The tags of the one count a report of `result` sends, keys without their "ios.api." prefix.
    static Statsc::TagDictionary reported(RequestResult result, const platform::URLRequest& request,
                                          std::optional<URLSessionTaskMetrics> metrics = std::nullopt) {
        // Installed anew on each call, so that the single count expected below belongs to this
        // report even when a test reports many times.
        auto metricsService = apiclienttests::MetricRecording::install();
        // The lambda refers to this function's arguments by reference, so the function must not
        // return before the task has ended.
        auto report = [&]() {
            return reportResult(result, request, metrics, platform::Duration::milliseconds(1500));
        };
        auto task = platform::Task<void>::spawn(report);
        // The observers expect to be read on the main queue, so the queue has to run while the
        // report is under way. Blocking on the task first could leave those reads waiting for a
        // queue that nobody runs.
        EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return task.isFinished(); }));
        task.blockingValue();
        const auto counts = metricsService->counts();
        // The ASSERT macros can't be used in a function that returns a value, so the test goes on
        // after a mismatch. This is why the loop below falls back to an empty dictionary when
        // nothing was counted.
        EXPECT_EQ(counts.size(), 1u);
        Statsc::TagDictionary tags;
        for (const auto& [key, value] : counts.empty() ? Statsc::TagDictionary{} : counts[0].tags) {
            EXPECT_TRUE(key.starts_with("ios.api.")) << key;
            // "ios.api." is eight characters long, so "ios.api.request.host" is stored as
            // "request.host".
            tags[key.substr(8)] = value;
        }
        return tags;
    }
    // A result holding an exception is reported as a failure. This one gives the error tags
    // NSURLErrorDomain and -1001.
    static RequestResult failure() {
        return std::make_exception_ptr(platform::URLError(platform::URLError::timedOut));
    }

    // The path holds a number and the URL a query, so the path tag has something to generalize:
    // "/api/users/42?x=1" is reported as "/api/users/{a}".
    platform::URLRequest request{*platform::URL::fromString("https://api.example.com/api/users/42?x=1")};
};

TEST_F(RequestMetricRecordTest, FailureTagsNameTheStatesAsTheirTexts) {
    using Interface = NetworkState::InterfaceType;
    using Reason = NetworkState::UnavailableReason;
    // One pair of observers and the texts expected for them. An empty `reason` means that the
    // reason key must be absent, not that it has an empty value.
    struct Case {
        ApplicationState application, previousApplication;
        NetworkState network, previousNetwork;
        const char* current;
        const char* previous;
        const char* networkCurrent;
        const char* networkPrevious;
        const char* interfaces;
        std::optional<std::string> reason;
    };
    // Interfaces are joined with commas, and an empty set reads "none". The last row has an
    // unavailable previous network but expects no reason, since the reason describes the current
    // state alone.
    const Case cases[] = {
        {ApplicationState::inactive(false), ApplicationState::active(),
         NetworkState::available({Interface::wifi, Interface::wiredEthernet}), NetworkState::unknown(),
         "inactive", "active", "available", "unknown", "wifi,wired_ethernet", std::nullopt},
        {ApplicationState::inactive(true), ApplicationState::background(),
         NetworkState::maybeAvailable(
             {Interface::cellular, Interface::loopback, Interface::other, Interface::unknown}),
         NetworkState::available({}), "becoming_active", "background", "maybe available", "available",
         "cellular,loopback,other,unknown", std::nullopt},
        {ApplicationState::unknown(), ApplicationState::unknown(), NetworkState::maybeAvailable({}),
         NetworkState::unavailable(Reason::unknown), "unknown", "unknown", "maybe available", "unavailable",
         "none", std::nullopt},
    };
    const std::pair<Reason, const char*> reasons[] = {
        {Reason::notAvailable, "not_available"}, {Reason::cellularDenied, "cellular_denied"},
        {Reason::wifiDenied, "wifi_denied"},     {Reason::localNetworkDenied, "local_network_denied"},
        {Reason::vpnInactive, "vpn_inactive"},   {Reason::unknown, "unknown"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Each reason becomes a full row with an unavailable current network, so the loop below checks
    // it along with the other tags.
    for (const auto& [reason, text] : reasons) {
        all.push_back({ApplicationState::active(), ApplicationState::inactive(false),
                       NetworkState::unavailable(reason), NetworkState::available({Interface::wifi}),
                       "active", "inactive", "unavailable", "available", "none", std::string(text)});
    }
    // Ninety seconds lies well inside the "~1m" label, so the time the reports themselves take
    // doesn't move it to another one.
    const auto changed = Date().addingTimeInterval(-90);
    for (const auto& c : all) {
        BaseAPI::applicationStateObserver().store(
            std::make_shared<ObservedApplication>(c.application, c.previousApplication, changed));
        BaseAPI::networkStateObserver().store(
            std::make_shared<ObservedNetwork>(c.network, c.previousNetwork, changed));
        const auto tags = reported(failure(), request);
        const std::string name = std::string(c.current) + "/" + c.networkCurrent;
        EXPECT_EQ(tags.at("app_state.current"), TagValue(c.current)) << name;
        EXPECT_EQ(tags.at("app_state.previous"), TagValue(c.previous)) << name;
        EXPECT_EQ(tags.at("app_state.time_in_state"), TagValue("~1m")) << name;
        EXPECT_EQ(tags.at("network_state.current"), TagValue(c.networkCurrent)) << name;
        EXPECT_EQ(tags.at("network_state.previous"), TagValue(c.networkPrevious)) << name;
        EXPECT_EQ(tags.at("network_state.available_interfaces"), TagValue(c.interfaces)) << name;
        EXPECT_EQ(tags.at("network_state.time_in_state"), TagValue("~1m")) << name;
        if (c.reason) {
            EXPECT_EQ(tags.at("network_state.unavailable_reason"), TagValue(*c.reason)) << name;
        } else {
            // `at` would throw on a missing key, so absence is checked with `count`.
            EXPECT_FALSE(tags.count("network_state.unavailable_reason")) << name;
        }
    }

    // Observers that never saw a change give no time in state.
    BaseAPI::applicationStateObserver().store(std::make_shared<ObservedApplication>(
        ApplicationState::active(), ApplicationState::unknown(), std::nullopt));
    BaseAPI::networkStateObserver().store(
        std::make_shared<ObservedNetwork>(NetworkState::unknown(), NetworkState::unknown(), std::nullopt));
    const auto tags = reported(failure(), request);
    EXPECT_FALSE(tags.count("app_state.time_in_state"));
    EXPECT_FALSE(tags.count("network_state.time_in_state"));
    EXPECT_EQ(tags.at("network_state.available_interfaces"), TagValue("none"));

    // A success carries no state, whatever the observers say.
    auto response =
        std::make_shared<platform::HTTPURLResponse>(*request.url, 503, platform::HTTPHeaderFields{});
    // Success means that a response arrived, whatever its status: the 503 is reported with success
    // true and its code in a tag of its own. The observers stored above are still in place, so the
    // missing state is due to the result.
    const auto success = reported(RequestResult(platform::URLResponsePtr(response)), request);
    EXPECT_FALSE(success.count("app_state.current"));
    EXPECT_EQ(success.at("response.status_code"), TagValue(std::int64_t{503}));
    EXPECT_EQ(success.at("success"), TagValue(true));
}

TEST_F(RequestMetricRecordTest, TransactionTagsComeFromTheLastTransaction) {
    // No transaction: none of the transaction keys, not even the redirects.
    auto tags = reported(failure(), request, URLSessionTaskMetrics{.redirectCount = 3});
    for (const auto* key :
         {"request.last_phase", "request.protocol", "request.reused_connection",
          "request.time_since_request_started", "request.time_since_response_started", "request.redirects"}) {
        EXPECT_FALSE(tags.count(key)) << key;
    }
    EXPECT_EQ(tags.at("error.domain"), TagValue("NSURLErrorDomain"));
    // -1001 is the Foundation code for a timed out request. The error, duration and URL tags don't
    // depend on a transaction, so they are present here too.
    EXPECT_EQ(tags.at("error.code"), TagValue(std::int64_t{-1001}));
    // The helper passes 1500 milliseconds, which the label cuts down to whole seconds.
    EXPECT_EQ(tags.at("request.duration"), TagValue("1s"));
    EXPECT_EQ(tags.at("request.host"), TagValue("api.example.com"));
    EXPECT_EQ(tags.at("request.path"), TagValue("/api/users/{a}"));

    // An earlier transaction received a response; the last is still sending, without a start date.
    const Date now;
    URLSessionTaskMetrics metrics{.redirectCount = 2};
    // Taken alone, this transaction would read as receiving_response for 45 seconds. Any of that
    // showing up in the next report would mean that the wrong transaction was used.
    metrics.transactionMetrics.push_back(
        {.responseStartDate = now.addingTimeInterval(-45), .countOfResponseHeaderBytesReceived = 10});
    // Sent header bytes and no received ones make this the sending phase. Without a start date
    // there is no elapsed time, and so no time key.
    metrics.transactionMetrics.push_back(
        {.networkProtocolName = "http/1.1", .isReusedConnection = true, .countOfRequestHeaderBytesSent = 80});
    tags = reported(failure(), request, metrics);
    EXPECT_EQ(tags.at("request.last_phase"), TagValue("sending"));
    EXPECT_EQ(tags.at("request.protocol"), TagValue("http/1.1"));
    EXPECT_EQ(tags.at("request.reused_connection"), TagValue(true));
    EXPECT_EQ(tags.at("request.redirects"), TagValue(std::int64_t{2}));
    EXPECT_FALSE(tags.count("request.time_since_request_started"));
    EXPECT_FALSE(tags.count("request.time_since_response_started"));

    // A last transaction receiving for 45 seconds: its label, and no protocol key without a name.
    metrics.transactionMetrics.erase(metrics.transactionMetrics.begin() + 1);
    tags = reported(failure(), request, metrics);
    EXPECT_EQ(tags.at("request.last_phase"), TagValue("receiving_response"));
    EXPECT_EQ(tags.at("request.time_since_response_started"), TagValue("<1m"));
    // The reuse flag is a plain boolean and is reported even at its default of false, while a
    // missing protocol name leaves its key out.
    EXPECT_EQ(tags.at("request.reused_connection"), TagValue(false));
    EXPECT_FALSE(tags.count("request.protocol"));
}

// A key that is present without a value differs from a missing key, so each is checked in two
// steps. The first is an ASSERT because `at` on an absent key would throw.
TEST_F(RequestMetricRecordTest, AURLWithoutSchemeOrHostKeepsTheirKeysWithoutValues) {
    const platform::URLRequest relative(*platform::URL::fromString("/api/users/42"));
    const auto tags = reported(failure(), relative);
    ASSERT_TRUE(tags.count("request.scheme"));
    EXPECT_FALSE(tags.at("request.scheme"));
    ASSERT_TRUE(tags.count("request.host"));
    EXPECT_FALSE(tags.at("request.host"));
    EXPECT_EQ(tags.at("request.path"), TagValue("/api/users/{a}"));
    // No method was set on the request, so this is the default one.
    EXPECT_EQ(tags.at("request.method"), TagValue("GET"));
}

} // namespace
