/*
 * Checks what an assignment to a published property sets off, how the read-only view follows the
 * mutable property, and how weak wrappers compare. An assignment signals the owner and then the
 * property's own will-change publisher, runs the willSet hook, publishes the new value and ends
 * with the didSet hook. The order tests let every step append to one log and compare it as a
 * whole. Subscribing to the values delivers the current one at once, whereas the will-change
 * signals are not replayed.
 */
#include "CombineToolbelt/PublishedProperty.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace platform::combine;
using vtr::AnyPublishedProperty;
using vtr::PublishedMutableProperty;
using vtr::PublishedProperty;
using vtr::PublishedPropertyProtocol;

namespace {

using Log = std::vector<std::string>;

// A property whose owner wants will-change signals only for changes of value.
class OnlyOnChange : public PublishedMutableProperty<int> {
public:
    // The two `nullopt` arguments leave out the willSet and didSet hooks; the final `true` limits
    // the will-change signals to real changes.
    explicit OnlyOnChange(int value)
        : PublishedMutableProperty<int>(value, std::nullopt, std::nullopt, true) {}
};

// The order of everything one assignment does, in one log.
struct Observed {
    // The sinks keep a reference to `log`, so the log has to outlive this object; the tests
    // declare it first for that reason.
    explicit Observed(PublishedMutableProperty<int>& property, Log& log) {
        ChangePublisher owner;
        ownerSignal = owner.sink([&log](std::monostate) { log.push_back("object will change"); });
        property.attachObservableObjectPublisher(owner);
        willChange = property.valueWillChangePublisher().sink(
            [&log](std::monostate) { log.push_back("will change"); });
        // Logs the current value during construction, which is why the tests clear the log before
        // they assign.
        values =
            property.projectedValue().sink([&log](int v) { log.push_back("value " + std::to_string(v)); });
    }
    using ChangePublisher = PublishedMutableProperty<int>::ChangePublisher;
    // These own the subscriptions: logging stops once the `Observed` object is gone, so a test
    // keeps it even though it never reads it.
    AnyCancellable ownerSignal, willChange, values;
};

} // namespace

TEST(PublishedMutableProperty, EveryAssignmentRunsSignalsHooksAndStoreInOrder) {
    Log log;
    PublishedMutableProperty<int> property(
        1,
        [&](const int& current, const int& incoming) {
            log.push_back("willSet " + std::to_string(current) + "->" + std::to_string(incoming));
        },
        [&](const int& old, const int& stored) {
            log.push_back("didSet " + std::to_string(old) + "->" + std::to_string(stored));
        });
    Observed observed(property, log);
    log.clear(); // the subscription's current value

    property.setValue(2);
    property.setValue(2); // equal: everything happens again
    EXPECT_EQ(property.value(), 2);
    // "value 2" stands between the two hooks: subscribers hear of the new value after willSet and
    // before didSet.
    EXPECT_EQ(log, (Log{"object will change", "will change", "willSet 1->2", "value 2", "didSet 1->2",
                        "object will change", "will change", "willSet 2->2", "value 2", "didSet 2->2"}));
}

TEST(PublishedMutableProperty, OnlyOnChangeSkipsTheSignalsOfEqualAssignmentsButNothingElse) {
    Log log;
    OnlyOnChange property(1);
    Observed observed(property, log);
    log.clear();
    // Equal to the stored 1: the value is published again, but neither the owner nor the
    // will-change publisher signals.
    property.setValue(1);
    property.setValue(3);
    EXPECT_EQ(log, (Log{"value 1", "object will change", "will change", "value 3"}));
}

TEST(PublishedMutableProperty, WillChangeSubjectIsMadeOnceOnFirstRequestAndReplaysNothing) {
    PublishedMutableProperty<std::string> property("a");
    property.setValue("b"); // nobody asked yet: no signal is kept
    int first = 0, second = 0;
    auto one = property.valueWillChangePublisher().sink([&](std::monostate) { ++first; });
    EXPECT_EQ(first, 0);
    auto two = property.valueWillChangePublisher().sink([&](std::monostate) { ++second; });
    property.setValue("c");
    // Both sinks hear the one signal for "c", so the second request did not replace the subject
    // that the first sink listens to.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(PublishedProperty, ShowsTheMutablePropertyItWasMadeFrom) {
    auto mutableProperty = std::make_shared<PublishedMutableProperty<int>>(1);
    auto readOnly = std::make_shared<PublishedProperty<int>>(mutableProperty);
    std::vector<int> values;
    int willChange = 0;
    auto valueSink = readOnly->publisher().sink([&](int v) { values.push_back(v); });
    auto changeSink = readOnly->valueWillChangePublisher().sink([&](std::monostate) { ++willChange; });
    // Assigned through the mutable property; the read-only one has to show the new value and pass
    // on both kinds of signal.
    mutableProperty->setValue(2);
    EXPECT_EQ(readOnly->value(), 2);
    // 1 came on subscription and 2 from the assignment, while will-change counts the assignment
    // alone.
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    EXPECT_EQ(willChange, 1);

    AnyPublishedProperty erased(readOnly);
    ASSERT_NE(erased.as<int>(), nullptr);
    EXPECT_EQ(erased.as<int>()->value(), 2);
    // Asking for a type other than the property's own gives null instead of a conversion.
    EXPECT_EQ(erased.as<std::string>(), nullptr);
}

TEST(PublishedProperty, WeakWrappersCompareByLiveIdentity) {
    using Wrapper = vtr::detail::PublishedMutablePropertyTypeErasedWeakWrapper;
    // `first` and `second` hold the same value 1, so a comparison by value would wrongly call
    // their wrappers equal.
    std::shared_ptr<PublishedPropertyProtocol<int>> first =
        std::make_shared<PublishedMutableProperty<int>>(1);
    std::shared_ptr<PublishedPropertyProtocol<int>> second =
        std::make_shared<PublishedMutableProperty<int>>(1);
    std::shared_ptr<PublishedPropertyProtocol<std::string>> third =
        std::make_shared<PublishedMutableProperty<std::string>>("x");
    Wrapper a(first), sameAsA(first), b(second), c(third);
    EXPECT_EQ(a, sameAsA);
    EXPECT_EQ(a.hashValue(), sameAsA.hashValue());
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);

    // The wrappers hold no ownership, so this reset destroys the property, and `a` and `sameAsA`
    // lose their target together.
    first.reset();
    EXPECT_EQ(a, sameAsA);
    EXPECT_NE(a, b); // one gone, one alive
    second.reset();
    EXPECT_EQ(a, b); // both gone
    // Wrappers whose targets are gone are equal and hash alike, although `a` and `b` differed
    // before. Equality thus changes over a wrapper's life, which matters wherever one serves as a
    // key.
    EXPECT_EQ(a.hashValue(), b.hashValue());
    EXPECT_NE(vtr::detail::SubscribedPublishedPropertiesAssociatedKey::key(), nullptr);
}
