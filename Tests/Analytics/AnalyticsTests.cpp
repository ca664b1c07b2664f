/*
 * Tests the static Analytics functions, which hold recordings until configure() hands over the
 * sinks, replay them in order, and from then on deliver at once. The sinks here write what they
 * receive as lines of text into one shared Journal, and the tests compare those lines exactly.
 * Analytics keeps its state for the whole program, so the fixture resets it around each test and
 * configure() has to come after that reset. DefaultAnalytics is tested on top, filling events in
 * from a context.
 */
#include "Analytics/Analytics.h"
#include "Analytics/Testing/AnalyticsTestHooks.h"

#include "Platform/Foundation/Locked.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vtr::testhooks {
namespace {

/// A sign-in event: group "Auth", key prefix "auth".
struct AuthEvent final : PrefixableAnalyticsEvent {
    std::string raw;
    std::string display;
    std::string prefix = "Auth";
    AuthEvent(std::string raw, std::string display, std::string prefix = "Auth")
        : raw(std::move(raw)), display(std::move(display)), prefix(std::move(prefix)) {}

    // The display prefix goes into name() and the key prefix into key(): "Auth" gives "iOS: Auth:
    // Login Attempt", while "auth" gives a key that ends in "auth_login_attempt".
    std::string displayPrefix() const override { return prefix; }
    std::string keyPrefix() const override { return "auth"; }
    std::string displayName() const override { return display; }
    std::string rawValue() const override { return raw; }
    bool reservedFlag() const override { return false; }
    bool isExcludedFromStatsig() const override { return false; }
};

/// What every sink received, in order, as "<sink> <what>", with the receiving thread.
struct Journal {
    // The thread is kept beside the text because one test checks which thread a delivery ran on.
    struct Line {
        std::string text;
        std::thread::id thread;
    };
    // Locked, since sinks may be called from a thread other than the one reading the journal.
    platform::Locked<std::vector<Line>> lines;
    // Runs on the thread that called the sink, so the id stored is that of the delivering thread.
    void add(std::string text) {
        lines.withLock([&](auto& all) { all.push_back({std::move(text), std::this_thread::get_id()}); });
    }
    // Leaves the thread ids out, so that expectations can be plain lists of strings.
    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const auto& line : lines.load())
            texts.push_back(line.text);
        return texts;
    }
};

// Puts a space before each pair, as in " a=1 b=3", so the result can be appended directly. Absent
// and empty properties both give an empty text; a caller that must tell them apart adds its own
// word.
std::string describe(const std::optional<AnalyticsProperties>& properties) {
    std::string text;
    if (properties)
        for (const auto& [key, value] : *properties)
            text += " " + key + "=" + value.description();
    return text;
}

// Records all three forms of event. The base is virtual because BothSink combines this class with
// MessageSink.
class EventSink : public virtual UnstructuredAnalyticsService {
public:
    EventSink(std::string name, std::shared_ptr<Journal> journal)
        : name_(std::move(name)), journal_(std::move(journal)) {}
    void start() override {}
    void track(const AnalyticsEvent& event, const std::optional<AnalyticsUserIdentity>& identity,
               const std::optional<AnalyticsProperties>& userProperties,
               const std::optional<AnalyticsProperties>& properties, const SourceLocation&) override {
        // Identity and user properties leave a mark only when present, as in "events k user u with
        // plan=pro". An identity without an id still writes " user ".
        journal_->add(name_ + " " + event.key() + describe(properties) +
                      (identity ? " user " + identity->id.value_or("") : "") +
                      (userProperties ? " with" + describe(userProperties) : ""));
    }
    // Writes only the key and the number, so identity and properties are not checked for this
    // form. std::to_string prints six decimals, which is why 2.5 is expected as "2.500000".
    void track(const AnalyticsEvent& event, double value, const std::optional<AnalyticsUserIdentity>&,
               const std::optional<AnalyticsProperties>&, const std::optional<AnalyticsProperties>&,
               const SourceLocation&) override {
        journal_->add(name_ + " " + event.key() + " float " + std::to_string(value));
    }
    // Writes only the key and the text value; like the numeric form, it leaves identity and
    // properties unchecked.
    void track(const AnalyticsEvent& event, const std::string& value,
               const std::optional<AnalyticsUserIdentity>&, const std::optional<AnalyticsProperties>&,
               const std::optional<AnalyticsProperties>&, const SourceLocation&) override {
        journal_->add(name_ + " " + event.key() + " text " + value);
    }

protected:
    std::string name_;
    std::shared_ptr<Journal> journal_;
};

// The counterpart for protobuf messages and the flag records. Its members have names of their own,
// so they do not clash with EventSink's inside BothSink.
class MessageSink : public virtual ProtobufAnalyticsService {
public:
    MessageSink(std::string name, std::shared_ptr<Journal> journal)
        : messageName_(std::move(name)), messageJournal_(std::move(journal)) {}
    void start() override {}
    void setStatsigMetadata(const std::optional<StatsigSDKMetadata>& metadata) override {
        // Separates metadata that is absent from metadata without an SDK type, which writes
        // nothing after the word "metadata".
        messageJournal_->add(messageName_ + " metadata " +
                             (metadata ? metadata->sdkType.value_or("") : "absent"));
    }
    void setStatsigUser(const StatsigUser& user) override {
        messageJournal_->add(messageName_ + " user " + user.userID.value_or(""));
    }
    // Prints the message on one line, as in value: "opened", followed by the same identity and
    // user property marks that EventSink uses.
    void track(const google::protobuf::Message& message, const std::optional<AnalyticsUserIdentity>& identity,
               const std::optional<AnalyticsProperties>& userProperties, const SourceLocation&) override {
        messageJournal_->add(messageName_ + " message " + message.ShortDebugString() +
                             (identity ? " user " + identity->id.value_or("") : "") +
                             (userProperties ? " with" + describe(userProperties) : ""));
    }

private:
    std::string messageName_;
    std::shared_ptr<Journal> messageJournal_;
};

/// Takes both families.
class BothSink final : public EventSink, public MessageSink {
public:
    // Name and journal are copied into both bases, not moved, because the second base still needs
    // them.
    BothSink(std::string name, std::shared_ptr<Journal> journal)
        : EventSink(name, journal), MessageSink(name, journal) {}
    // Both bases bring a start() of their own, so this class settles on one.
    void start() override {}
};

/// Takes neither family.
class PlainSink final : public AnalyticsService {
public:
    void start() override {}
};

class AnalyticsTest : public ::testing::Test {
protected:
    // Reset on both sides, so a test neither inherits sinks or held events nor leaves any to tests
    // outside this fixture.
    void SetUp() override { resetAnalyticsForTesting(); }
    void TearDown() override { resetAnalyticsForTesting(); }
    // GoogleTest builds a new fixture object for each test, so the journal starts empty every
    // time.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

// StringValue comes with protobuf, so the tests have a real message without a schema of their own.
google::protobuf::StringValue message(const std::string& text) {
    google::protobuf::StringValue value;
    value.set_value(text);
    return value;
}

TEST_F(AnalyticsTest, RecordingsWaitForTheSinksThenReachOnlyTheKindsThatTakeThem) {
    AuthEvent login("login_attempt", "Login Attempt");
    // Four recordings of different kinds are made before there is any sink; each counts as one
    // held entry, whatever its kind.
    Analytics::track(login, {.properties = AnalyticsProperties{{"method", "password"}}});
    Analytics::track(message("opened"));
    Analytics::setStatsigUser(StatsigUser{.userID = "u1"});
    Analytics::track(login, 2.5);
    EXPECT_EQ(Analytics::heldEventCount(), 4u);
    EXPECT_TRUE(journal->texts().empty());

    // Configured on another thread so that replayed deliveries can be told from direct ones by
    // their thread id. The join makes sure the replay is over before the journal is read.
    std::thread([&] {
        Analytics::configure({std::make_shared<EventSink>("events", journal), std::make_shared<PlainSink>(),
                              std::make_shared<MessageSink>("messages", journal),
                              std::make_shared<BothSink>("both", journal)});
    }).join();
    // Taken before the next event, so it holds the replay alone: four recordings, each taken by
    // two of the sinks, give 8 lines. The plain sink adds none.
    const auto replayed = journal->lines.load();
    Analytics::track(login, std::string("retry"));

    // The order is by recording first and then by sink in the order given to configure(), so one
    // recording reaches its sinks before the next is replayed.
    EXPECT_EQ(journal->texts(), (std::vector<std::string>{
                                    "events convora_ios_auth_login_attempt method=password",
                                    "both convora_ios_auth_login_attempt method=password",
                                    "messages message value: \"opened\"",
                                    "both message value: \"opened\"",
                                    "messages user u1",
                                    "both user u1",
                                    "events convora_ios_auth_login_attempt float 2.500000",
                                    "both convora_ios_auth_login_attempt float 2.500000",
                                    "events convora_ios_auth_login_attempt text retry",
                                    "both convora_ios_auth_login_attempt text retry",
                                }));
    // Waiting recordings on the configuring thread; later ones at once on their caller's.
    ASSERT_EQ(replayed.size(), 8u);
    EXPECT_NE(replayed.front().thread, std::this_thread::get_id());
    EXPECT_EQ(journal->lines.load().back().thread, std::this_thread::get_id());
    // Only the first hand-over of sinks counts.
    Analytics::configure({});
    // Still reaches the two event sinks from the first configure(), taking the journal from 10
    // lines to 12. Had the empty list replaced them, it would stay at 10.
    Analytics::track(login);
    EXPECT_EQ(journal->texts().size(), 12u);
}

/// Refuses every event.
class RefusingPolicy final : public AnalyticsPolicy {
public:
    bool isTrackingEnabled() const override { return false; }
};

TEST_F(AnalyticsTest, APolicyThatRefusesKeepsNoEventButTheFlagRecordsStillWait) {
    // Has to be in place before the first track(), since the held count shows that the policy is
    // asked when an event is recorded and not only at replay.
    setAnalyticsPolicyForTesting(std::make_unique<RefusingPolicy>());
    AuthEvent login("login_attempt", "Login Attempt");
    Analytics::track(login);
    Analytics::track(message("opened"));
    EXPECT_EQ(Analytics::heldEventCount(), 0u);
    // Metadata and user go past the refusing policy and are held even when they carry nothing.
    Analytics::setStatsigMetadata(std::nullopt);
    Analytics::setStatsigUser({});
    EXPECT_EQ(Analytics::heldEventCount(), 2u);
    Analytics::configure({std::make_shared<BothSink>("both", journal)});
    // The user has no id, so its line ends in a space. No event turns up, so the refused ones were
    // dropped for good.
    EXPECT_EQ(journal->texts(), (std::vector<std::string>{"both metadata absent", "both user "}));
}

TEST_F(AnalyticsTest, HeldEventsAreBoundedDroppingTheOldestButNeverTheFlagRecords) {
    // Recorded before the events, these two are the oldest entries, so dropping simply from the
    // front would lose them first.
    Analytics::setStatsigMetadata(StatsigSDKMetadata{.sdkType = "sdk"});
    Analytics::setStatsigUser(StatsigUser{.userID = "first"});
    const std::size_t extra = 3;
    // Three events more than the limit push out e0, e1 and e2.
    for (std::size_t i = 0; i < Analytics::maximumHeldEvents + extra; ++i)
        Analytics::track(AuthEvent("e" + std::to_string(i), "E"));
    // The limit counts events only; the metadata and user records come on top of it, hence the 2.
    EXPECT_EQ(Analytics::heldEventCount(), Analytics::maximumHeldEvents + 2);
    EXPECT_EQ(Analytics::droppedHeldEventCount(), extra);

    Analytics::configure({std::make_shared<BothSink>("s", journal)});
    auto texts = journal->texts();
    // Stops the test here on a wrong count, as the lines below index into the list.
    ASSERT_EQ(texts.size(), Analytics::maximumHeldEvents + 2);
    EXPECT_EQ(texts[0], "s metadata sdk");
    EXPECT_EQ(texts[1], "s user first");
    // The flag records keep their place at the front, and the first event after them is the oldest
    // survivor, e3.
    EXPECT_EQ(texts[2], "s convora_ios_auth_e3");
}

/// Throws from every operation of both families.
class ThrowingSink final : public UnstructuredAnalyticsService, public ProtobufAnalyticsService {
public:
    void start() override {}
    void track(const AnalyticsEvent&, const std::optional<AnalyticsUserIdentity>&,
               const std::optional<AnalyticsProperties>&, const std::optional<AnalyticsProperties>&,
               const SourceLocation&) override {
        throw std::runtime_error("track");
    }
    void track(const AnalyticsEvent&, double, const std::optional<AnalyticsUserIdentity>&,
               const std::optional<AnalyticsProperties>&, const std::optional<AnalyticsProperties>&,
               const SourceLocation&) override {
        throw std::runtime_error("track float");
    }
    void track(const AnalyticsEvent&, const std::string&, const std::optional<AnalyticsUserIdentity>&,
               const std::optional<AnalyticsProperties>&, const std::optional<AnalyticsProperties>&,
               const SourceLocation&) override {
        // Catching std::exception would let this through, so delivery must be able to contain a
        // throw of any type.
        throw 42; // not even an exception type
    }
    void setStatsigMetadata(const std::optional<StatsigSDKMetadata>&) override {
        throw std::runtime_error("metadata");
    }
    void setStatsigUser(const StatsigUser&) override { throw std::runtime_error("user"); }
    void track(const google::protobuf::Message&, const std::optional<AnalyticsUserIdentity>&,
               const std::optional<AnalyticsProperties>&, const SourceLocation&) override {
        throw std::runtime_error("message");
    }
};

TEST_F(AnalyticsTest, ASinkThatThrowsAffectsNeitherTheCallerNorAnyOtherSink) {
    AuthEvent login("login_attempt", "Login Attempt");
    // Two recordings are held, so the throwing sink is first met during the replay inside
    // configure().
    Analytics::track(login);
    Analytics::setStatsigUser(StatsigUser{.userID = "u1"});
    // The throwing sink stands first. The other sink receives something only if each failure is
    // contained per sink and does not end the loop over them.
    EXPECT_NO_THROW(Analytics::configure(
        {std::make_shared<ThrowingSink>(), std::make_shared<BothSink>("both", journal)}));
    // From here on delivery happens within the call itself, so an exception not contained would
    // reach the caller directly.
    EXPECT_NO_THROW(Analytics::track(login, 1.0));
    EXPECT_NO_THROW(Analytics::track(login, std::string("retry")));
    EXPECT_NO_THROW(Analytics::track(message("opened")));
    EXPECT_NO_THROW(Analytics::setStatsigMetadata(std::nullopt));
    // All six recordings arrive, two from the replay and four direct ones, each after the first
    // sink threw on it.
    EXPECT_EQ(journal->texts(), (std::vector<std::string>{
                                    "both convora_ios_auth_login_attempt",
                                    "both user u1",
                                    "both convora_ios_auth_login_attempt float 1.000000",
                                    "both convora_ios_auth_login_attempt text retry",
                                    "both message value: \"opened\"",
                                    "both metadata absent",
                                }));
}

/// Answers the context it holds, counting the questions.
class CountingContextProvider final : public AnalyticsContextProviding {
public:
    explicit CountingContextProvider(std::optional<AnalyticsContext> context)
        : context_(std::move(context)) {}
    // An empty context is a valid answer too, and it is counted like any other.
    std::optional<AnalyticsContext> analyticsContext() const override {
        ++questions;
        return context_;
    }
    // Mutable because the question is asked through a const method.
    mutable int questions = 0;

private:
    std::optional<AnalyticsContext> context_;
};

TEST_F(AnalyticsTest, DefaultAnalyticsCompletesEventsFromItsContext) {
    struct Case {
        const char* description;
        std::optional<AnalyticsContext> context;
        std::optional<AnalyticsProperties> properties;
        std::string expected;
    };
    // Where both sides set a key, the call wins: the context's a=1 and b=2 with the call's b=3
    // give "a=1 b=3". The other cases leave out one side or both, and the last one carries
    // identity and user properties.
    const std::vector<Case> cases = {
        {"call over context",
         AnalyticsContext{.additionalProperties = AnalyticsProperties{{"a", 1}, {"b", 2}}},
         AnalyticsProperties{{"b", 3}}, "events k a=1 b=3"},
        {"context only", AnalyticsContext{.additionalProperties = AnalyticsProperties{{"a", 1}}},
         std::nullopt, "events k a=1"},
        {"call only", AnalyticsContext{}, AnalyticsProperties{{"c", 4}}, "events k c=4"},
        {"neither", std::nullopt, std::nullopt, "events k"},
        {"identity and user properties from the context",
         AnalyticsContext{.userIdentityOverride = AnalyticsUserIdentity{.id = "u"},
                          .additionalUserProperties = AnalyticsProperties{{"plan", "pro"}}},
         std::nullopt, "events k user u with plan=pro"},
    };
    Analytics::configure({std::make_shared<EventSink>("events", journal)});
    // Derives from the plain event type and returns its key as is, so the expected lines start
    // with just "k".
    struct KeyEvent final : AnalyticsEvent {
        std::string name() const override { return "K"; }
        std::string key() const override { return "k"; }
        bool reservedFlag() const override { return false; }
        bool isExcludedFromStatsig() const override { return false; }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The sinks stay configured across the cases, so the journal is emptied to leave one line
        // for each.
        journal->lines.store({});
        auto provider = std::make_shared<CountingContextProvider>(c.context);
        DefaultAnalytics(provider).track(std::make_shared<KeyEvent>(), c.properties);
        EXPECT_EQ(journal->texts(), std::vector<std::string>{c.expected});
        // Pins how often one tracked event asks its provider, so a change that asks more or less
        // often shows up here.
        EXPECT_EQ(provider->questions, 3);
    }

    // A message takes the identity and the user properties of the context.
    resetAnalyticsForTesting();
    // Takes effect only because of the reset before it, since a second hand-over of sinks is
    // otherwise ignored.
    Analytics::configure({std::make_shared<MessageSink>("messages", journal)});
    journal->lines.store({});
    // Uses the last case for its identity and user properties, so a case added after it would
    // change what is tested here.
    DefaultAnalytics(std::make_shared<CountingContextProvider>(cases.back().context))
        .track(std::make_shared<google::protobuf::StringValue>(message("m")));
    EXPECT_EQ(journal->texts(),
              std::vector<std::string>{"messages message value: \"m\" user u with plan=pro"});
}

TEST(AnalyticsEventTest, PrefixedEventsNameThemselvesFromTheirGroup) {
    AuthEvent login("login_attempt", "Login Attempt");
    EXPECT_EQ(login.name(), "iOS: Auth: Login Attempt");
    EXPECT_EQ(login.key(), "convora_ios_auth_login_attempt");
    // An empty prefix keeps its separators and is not left out of the name.
    EXPECT_EQ(AuthEvent("x", "Shown", "").name(), "iOS: : Shown");
}

} // namespace
} // namespace vtr::testhooks
