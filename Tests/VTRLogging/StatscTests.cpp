/*
 * Sends counts and histograms through Log and checks what recording services receive from Statsc.
 * Metrics emitted before set-up are held, then delivered after the service's own setUp call, which
 * is why the tests find that call at index 0 and metrics from index 1. Delivery runs on a queue,
 * so a test waits for it before reading metric calls. Held metrics, clients and installed services
 * are process-wide state, which the fixture resets around each test. Misuse is reported through
 * the logging recorder and read back as assertion texts.
 */
#include "Tests/Support/RunTogether.h"

#include "MetricsTestSupport.h"
#include "VTRLogging/StatscTagValue.h"

#include "Platform/Coding/JSON.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vtr::testhooks {
namespace {

using statsc::AnyAPITagValue;
using statsc::TagValue;

TEST_F(MetricsTest, MetricsEmittedBeforeSetUpReachTheServicesInOrderAfterIt) {
    Log log("checkout");
    log.count("opened", 1, "ui", {{"screen", "cart"}});
    log.hist("latency", 12.5, "net", {{"status", 200}, {"net.retry", true}});
    log.count("closed", 3, "ui", {{"screen", "cart"}}, {}, /*addPrefix=*/false);
    // Nothing has been set up yet, so the three metrics wait and the service has seen no call at
    // all.
    EXPECT_EQ(Statsc::heldMetricCount(), 3u);
    EXPECT_TRUE(service->calls().empty());

    auto second = std::make_shared<RecordingStatscService>();
    setUpMetrics({service}, {{"app", "ferne"}, {"empty", std::nullopt}});
    setUpMetrics({second}, {});
    log.count("after", 1, "ui");
    // Set-up and emitting can return before the services have been called; reading the calls
    // without this wait would race with the delivery queue.
    waitForDeliveries();

    auto calls = service->calls();
    // Five calls are one setUp, the three held metrics in the order emitted, and "after", which
    // was emitted once the services were installed.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].requirement, "setUp");
    EXPECT_EQ(calls[0].tags, (Statsc::TagDictionary{{"app", "ferne"}})); // the empty entry removed
    EXPECT_EQ(calls[1].requirement, "count");
    EXPECT_EQ(calls[1].nameSpace, "checkout");
    EXPECT_EQ(calls[1].metric, "opened");
    // The prefix "ui" turns "screen" into "ui.screen". For the histogram below, "net.retry"
    // already starts with "net." and is left alone, and "closed" keeps its bare key because it was
    // sent with addPrefix off.
    EXPECT_EQ(calls[1].tags, (Statsc::TagDictionary{{"ui.screen", "cart"}}));
    EXPECT_EQ(calls[2].requirement, "hist");
    EXPECT_EQ(calls[2].value, 12.5);
    EXPECT_EQ(calls[2].tags, (Statsc::TagDictionary{{"net.status", 200}, {"net.retry", true}}));
    EXPECT_EQ(calls[3].metric, "closed");
    EXPECT_EQ(calls[3].value, 3);
    EXPECT_EQ(calls[3].tags, (Statsc::TagDictionary{{"screen", "cart"}}));
    EXPECT_EQ(calls[4].metric, "after");

    // The second set-up set its own service up, but the first list stays installed.
    auto secondCalls = second->calls();
    ASSERT_EQ(secondCalls.size(), 1u);
    EXPECT_EQ(secondCalls[0].requirement, "setUp");
}

TEST_F(MetricsTest, CallSiteIdentityAndGlobalTagsReachTheService) {
    LogContext context;
    context.userIdentityOverride = LogUserIdentity{.id = "context-user"};
    // These tags merge with those of a call, and the call wins on a shared key: "plan" is "free"
    // here and "pro" in the first count, so the service gets "pro" together with the untouched
    // "region".
    context.statscLowCardinalityUserInfo = {{"plan", "free"}, {"region", "eu"}};
    context.isDisabled = true; // stops records, never metrics
    Log log("billing", std::nullopt, std::make_shared<DefaultLogContextProvider>(context));
    setUpMetrics({service});

    // Holds the line number of the count call, so that call must stay on the very next line;
    // anything inserted between the two makes the source location check fail.
    const auto line = __LINE__ + 1;
    log.count("paid", 1, "b", {}, {.additionalGlobalTags = Statsc::TagDictionary{{"plan", "pro"}}});
    log.count("refunded", 1, "b", {}, {.userIdentityOverride = LogUserIdentity{.id = "caller"}});
    Log("plain").hist("h", 1, "p");
    waitForDeliveries();

    auto calls = service->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].userIdentityOverride, LogUserIdentity{.id = "context-user"});
    EXPECT_EQ(calls[1].additionalGlobalTags, (Statsc::TagDictionary{{"plan", "pro"}, {"region", "eu"}}));
    EXPECT_EQ(calls[1].sourceLocation.line, line);
    EXPECT_EQ(calls[1].sourceLocation.file, fileID(__FILE__));
    // GoogleTest puts the body of a test into a method called TestBody, so the function captured
    // at the call site must contain that name.
    EXPECT_NE(calls[1].sourceLocation.function.find("TestBody"), std::string::npos);
    EXPECT_EQ(calls[2].userIdentityOverride, LogUserIdentity{.id = "caller"});
    EXPECT_EQ(calls[2].additionalGlobalTags, (Statsc::TagDictionary{{"plan", "free"}, {"region", "eu"}}));
    // Without a context: the call's global tags as given, here none.
    EXPECT_EQ(calls[3].additionalGlobalTags, std::nullopt);
    EXPECT_EQ(calls[3].userIdentityOverride, std::nullopt);
}

TEST_F(MetricsTest, InvalidCountsAreReportedAndSentInvalidHistogramsReportedAndDropped) {
    Log log("orders", "[Orders] ");
    setUpMetrics({service});
    // A count has to be above 0, while a histogram value may be 0. So "zero" is reported as a
    // count but passes as a histogram, and NaN fails because it does not compare as greater than
    // or equal to 0.
    log.count("zero", 0, "o");
    log.count("negative", -2, "o");
    log.hist("below", -1, "o");
    log.hist("nan", std::numeric_limits<double>::quiet_NaN(), "o");
    log.hist("zero", 0, "o");
    waitForDeliveries();

    // The texts begin with the log's message prefix, and histogram values print as doubles, hence
    // "-1.0" for -1.
    EXPECT_EQ(assertionTexts(), (std::vector<std::string>{
                                    "[Orders] Count must be greater than 0: 0",
                                    "[Orders] Count must be greater than 0: -2",
                                    "[Orders] Histogram value must be greater than or equal to 0: -1.0",
                                    "[Orders] Histogram value must be greater than or equal to 0: nan",
                                }));
    std::vector<std::string> sent;
    // The setUp call is left out, so the list holds metrics alone. Both bad counts are in it
    // despite their reports, and the two bad histograms are not.
    for (const auto& call : service->calls())
        if (call.requirement != "setUp")
            sent.push_back(call.requirement + " " + call.metric);
    EXPECT_EQ(sent, (std::vector<std::string>{"count zero", "count negative", "hist zero"}));
}

TEST_F(MetricsTest, ClientNamesAreCheckedOncePerLogName) {
    struct Case {
        const char* description;
        Log log;
        std::vector<std::string> reports;
    };
    std::vector<Case> cases = {
        {"blank", Log(" \n\u3000"), {"Statsc name can't be empty"}},
        {"empty", Log(""), {"Statsc name can't be empty"}},
        {"reserved", Log("internal"), {"Namespace 'internal' is reserved for internal use"}},
        {"case matters", Log("Internal"), {}},
        {"ordinary", Log("orders"), {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Reports of the previous case would otherwise be counted for this one.
        reports->clear();
        auto client = Statsc::shared(c.log);
        // A name that was reported is still used unchanged as the namespace; the check warns and
        // does not replace it.
        EXPECT_EQ(client.namespace_.rawValue, c.log.name().view());
        (void)Statsc::shared(Log(c.log.name(), "[Other] "));
        // The name has been asked for twice by now, the second time with another prefix, and a bad
        // one must still have been reported once.
        EXPECT_EQ(assertionTexts(), c.reports);
        ASSERT_EQ(reports->entries().size(), c.reports.size());
        for (const auto& entry : reports->entries()) {
            EXPECT_EQ(entry.logName, "statsc");
            EXPECT_EQ(entry.sourceLocation.file, "VTRLogging/Statsc");
            EXPECT_EQ(entry.sourceLocation.function, "init(log:)");
        }
    }
    // The first log value stays the client's, prefix and all.
    Log first("cached", "[First] ");
    (void)Statsc::shared(first);
    EXPECT_EQ(Statsc::shared(Log("cached", "[Second] ")).log.messagePrefix(), "[First] ");
}

TEST_F(MetricsTest, TwoFirstCallsAtOnceForOneNameGetOneClient) {
    // Two threads ask for the client of a new name at the same moment, round after round: one
    // client is made, and both callers and every later caller get it.
    for (int round = 0; round < 500; ++round) {
        // Forgets the client of the previous round, so that "raced" is a new name again and both
        // threads compete to make it.
        resetStatscForTesting();
        // Each thread writes a string of its own, so the callables share nothing but Statsc.
        // Either prefix may win a round; what must hold is that both saw the same one.
        std::string firstPrefix, secondPrefix;
        testsupport::runTogether(
            [&] { secondPrefix = Statsc::shared(Log("raced", "[B] ")).log.messagePrefix(); },
            [&] { firstPrefix = Statsc::shared(Log("raced", "[A] ")).log.messagePrefix(); });
        ASSERT_EQ(firstPrefix, secondPrefix) << "round " << round;
        ASSERT_EQ(Statsc::shared(Log("raced", "[C] ")).log.messagePrefix(), firstPrefix) << "round " << round;
    }
}

TEST_F(MetricsTest, KeyPrefixing) {
    struct Case {
        const char* prefix;
        Statsc::TagDictionary tags;
        Statsc::TagDictionary expected;
        bool reported;
    };
    // The dot between prefix and key is added if the prefix lacks it, so "ios" and "ios." give the
    // same keys. It also decides whether a key is already prefixed: "iosk" is not and becomes
    // "ios.iosk". An empty or blank prefix is reported even without tags, but is still applied,
    // giving ".k" or " .k".
    const std::vector<Case> cases = {
        {"ios", {{"k", 1}, {"ios.kept", 2}}, {{"ios.k", 1}, {"ios.kept", 2}}, false},
        {"ios.", {{"k", 1}, {"ios.kept", 2}}, {{"ios.k", 1}, {"ios.kept", 2}}, false},
        {"ios", {{"k", std::nullopt}}, {{"ios.k", std::nullopt}}, false},
        {"ios", {{"iosk", 1}}, {{"ios.iosk", 1}}, false},
        {"", {{"k", 1}, {".dotted", 2}}, {{".k", 1}, {".dotted", 2}}, true},
        {" ", {{"k", 1}}, {{" .k", 1}}, true},
        {"", {}, {}, true},
        // The value given under the prefixed key wins over the one it would be prefixed into.
        {"ios", {{"k", 1}, {"ios.k", 2}}, {{"ios.k", 2}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("prefix '") + c.prefix + "'");
        reports->clear();
        EXPECT_EQ(addingKeyPrefix(c.tags, c.prefix), c.expected);
        EXPECT_EQ(assertionTexts(), c.reported ? std::vector<std::string>{"Key prefix must not be empty"}
                                               : std::vector<std::string>{});
    }
}

TEST(StatscTagValueTest, APIForms) {
    struct Case {
        const char* description;
        TagValue value;
        bool single;
        std::set<std::string> values;
        const char* json;
    };
    // Equal elements collapse first, so {7, 7} is single. {1, "1"} holds two unequal values with
    // the same text: it is not single, yet has one string and encodes as plain text, so the JSON
    // shape follows the number of strings. A float prints in its own precision, "0.1", and nested
    // arrays are flattened.
    const std::vector<Case> cases = {
        {"text", TagValue("cart"), true, {"cart"}, R"("cart")"},
        {"Boolean", TagValue(true), true, {"true"}, R"("true")"},
        {"negative integer", TagValue(-5), true, {"-5"}, R"("-5")"},
        {"whole double", TagValue(1.0), true, {"1.0"}, R"("1.0")"},
        {"float", TagValue(0.1f), true, {"0.1"}, R"("0.1")"},
        {"infinity", TagValue(-std::numeric_limits<double>::infinity()), true, {"-inf"}, R"("-inf")"},
        {"array of one integer twice", TagValue(std::vector<TagValue>{7, 7}), true, {"7"}, R"("7")"},
        {"array of two integers", TagValue(std::vector<TagValue>{1, 2}), false, {"1", "2"}, R"(["1","2"])"},
        {"array of equal texts of unequal values",
         TagValue(std::vector<TagValue>{1, "1"}),
         false,
         {"1"},
         R"("1")"},
        {"empty array", TagValue(std::vector<TagValue>{}), false, {}, "[]"},
        {"set", TagValue(statsc::TagSet{TagValue("a"), TagValue("b")}), false, {"a", "b"}, R"(["a","b"])"},
        {"nested",
         TagValue(std::vector<TagValue>{TagValue(std::vector<TagValue>{1, 2}), 3}),
         false,
         {"1", "2", "3"},
         R"(["1","2","3"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto form = c.value.statscAPITagValue();
        EXPECT_EQ(form.isSingle(), c.single);
        EXPECT_EQ(form.values(), c.values);
        EXPECT_EQ(platform::coding::JSONEncoder().encode(form), c.json);
    }
}

TEST(StatscTagValueTest, APIFormsCompareByTheirStringsOnly) {
    auto single = AnyAPITagValue::single("a");
    auto multiple = AnyAPITagValue::multiple({"a"});
    EXPECT_EQ(single, multiple);
    // Values that compare equal must also hash equal, or hashed containers would keep both.
    EXPECT_EQ(single.hashValue(), multiple.hashValue());
    EXPECT_NE(single, AnyAPITagValue::multiple({"a", "b"}));
    // Tag values themselves are stricter than their API forms: text differs from number and double
    // from float, while integers of different widths compare by value.
    EXPECT_NE(TagValue(1), TagValue("1"));
    EXPECT_NE(TagValue(1.0), TagValue(1.0f));
    EXPECT_EQ(TagValue(std::int8_t{3}), TagValue(std::int64_t{3}));
}

/// Refuses every metric.
class RefusingPolicy final : public StatscPolicy {
public:
    // Refusal here means dropped, not held back: the test below finds no held metric after a
    // count.
    bool isEnabled() const override { return false; }
};

TEST_F(MetricsTest, APolicyThatRefusesDropsMetricsAndKeepsTheServicesUninstalled) {
    setStatscPolicyForTesting(std::make_unique<RefusingPolicy>());
    Log log("refused");
    log.count("c", 1, "p");
    EXPECT_EQ(Statsc::heldMetricCount(), 0u);
    // Under the refusing policy even setUp does not reach the service, and the list is not
    // installed. That is why the count made after the policy change is held again instead of being
    // delivered.
    setUpMetrics({service});
    EXPECT_TRUE(service->calls().empty());

    // Set-up never happened: with the policy back on, metrics wait again.
    setStatscPolicyForTesting(std::make_unique<DefaultStatscPolicy>());
    log.count("c", 1, "p");
    EXPECT_EQ(Statsc::heldMetricCount(), 1u);
}

TEST_F(MetricsTest, MetricsOfADisabledLogAreSentOnlyItsMisuseReportsAreDropped) {
    Log disabled("muted", std::nullopt, nullptr, /*isDisabled=*/true);
    setUpMetrics({service});
    // A count of 0 is misuse, so an enabled log would report it. Disabling the log silences that
    // report but leaves the metric itself to be sent.
    disabled.count("c", 0, "p");
    waitForDeliveries();
    EXPECT_TRUE(assertionTexts().empty());
    ASSERT_EQ(service->metricCount(), 1u);
}

/// Fails every requirement.
class ThrowingStatscService final : public StatscServiceProtocol {
public:
    platform::Awaitable<void> setUp(Statsc::TagDictionary) override {
        throw std::runtime_error("setUp");
        // Never reached, but it makes the function a coroutine. Without it the exception would
        // leave the plain call before an awaitable exists, instead of being raised inside the
        // coroutine.
        co_return;
    }
    platform::Awaitable<void> count(Statsc::Namespace, std::string, Statsc::TagDictionary, std::int64_t,
                                    std::optional<LogUserIdentity>, std::optional<Statsc::TagDictionary>,
                                    std::string, std::uint64_t, std::string) override {
        throw std::runtime_error("count");
        co_return;
    }
    platform::Awaitable<void> hist(Statsc::Namespace, std::string, Statsc::TagDictionary, double,
                                   std::optional<LogUserIdentity>, std::optional<Statsc::TagDictionary>,
                                   std::string, std::uint64_t, std::string) override {
        // A handler for std::exception would not catch an int, so the delivery code has to catch
        // whatever is thrown.
        throw 42; // not even an exception type
        co_return;
    }
};

TEST_F(MetricsTest, AServiceThatThrowsAffectsNeitherTheCallerNorAnyOtherService) {
    Log log("faulty");
    log.count("before", 1, "p");
    // The failing service comes first in the list, so the recording one is reached only if each
    // failure is contained. "before" was held and must get through although the first service's
    // setUp failed.
    EXPECT_NO_THROW(setUpMetrics({std::make_shared<ThrowingStatscService>(), service}));
    log.count("after", 1, "p");
    log.hist("h", 2, "p");
    waitForDeliveries(); // returns although the first service fails every call
    auto calls = service->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].requirement, "setUp");
    EXPECT_EQ(calls[1].metric, "before");
    EXPECT_EQ(calls[2].metric, "after");
    EXPECT_EQ(calls[3].metric, "h");
}

TEST_F(MetricsTest, HeldMetricsAreBoundedDroppingTheOldest) {
    Log log("flood");
    const auto extra = 5;
    // Values run from 0 to the maximum plus 4, five more than fit, and so tell which metrics were
    // dropped.
    for (std::size_t i = 0; i < Statsc::maximumHeldMetrics + extra; ++i)
        log.hist("h", static_cast<double>(i), "p");
    EXPECT_EQ(Statsc::heldMetricCount(), Statsc::maximumHeldMetrics);
    EXPECT_EQ(Statsc::droppedHeldMetricCount(), static_cast<std::uint64_t>(extra));

    setUpMetrics({service});
    waitForDeliveries();
    auto calls = service->calls();
    ASSERT_EQ(calls.size(), Statsc::maximumHeldMetrics + 1);
    // Index 0 is setUp, so this is the oldest metric kept: 0 to 4 were dropped and the first value
    // delivered is 5.
    EXPECT_EQ(calls[1].value, extra);
    EXPECT_EQ(calls.back().value, Statsc::maximumHeldMetrics + extra - 1);
}

} // namespace
} // namespace vtr::testhooks
