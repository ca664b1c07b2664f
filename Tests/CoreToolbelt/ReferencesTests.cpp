/*
 * Covers small CoreToolbelt helpers, several of which compare by identity instead of content: weak
 * boxes, references, action references and handlers. The remaining cases check unwrapping
 * optionals, with the location or error reported on failure, and attaching values to an object for
 * as long as it lives. Each case builds its own objects, so no order is needed between them.
 */
#include "CoreToolbelt/AssociatedObject.h"
#include "CoreToolbelt/EnvironmentActionReference.h"
#include "CoreToolbelt/Handler.h"
#include "CoreToolbelt/Optional.h"
#include "CoreToolbelt/Reference.h"
#include "CoreToolbelt/WeakBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

TEST(WeakBox, KeepsItsIdentityAfterTheObjectDies) {
    auto object = std::make_shared<int>(1);
    // The int behind other is allocated while the first one is still alive, so the two cannot have
    // the same address. Its only owner is a temporary, so it is gone once this declaration ends.
    vtr::WeakBox<int> box(object), sameObject(object), other(std::make_shared<int>(1));
    EXPECT_EQ(box.value(), object);
    object.reset();
    EXPECT_EQ(box.value(), nullptr);
    EXPECT_EQ(box, sameObject);
    // By now both boxes give a null value, yet they stay unequal because they were made for
    // different objects.
    EXPECT_NE(box, other);

    vtr::WeakBox<int> empty, alsoEmpty;
    EXPECT_EQ(empty, alsoEmpty);
    EXPECT_EQ(empty.hashValue(), alsoEmpty.hashValue());
    // A box whose object has died is not the same as one that never had an object, though value()
    // is null for the former too.
    EXPECT_NE(empty, box);
}

TEST(Reference, EqualityIsIdentityNeverTheValue) {
    vtr::Reference<std::int64_t> a(5), b(5);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
    // Passing an id takes over the identity of a, so the two are equal although they hold 6 and 5.
    vtr::Reference<std::int64_t> sameId(6, a.id);
    EXPECT_EQ(a, sameId);
    EXPECT_EQ(a.hashValue(), sameId.hashValue());
    EXPECT_EQ(a.description(), "5");
    EXPECT_EQ(a.debugDescription(), "Reference<Int>(5)");

    vtr::MutableReference<std::string> m("x");
    m.value = "y";
    EXPECT_EQ(m.debugDescription(), "MutableReference<String>(y)");
}

namespace {
// Minimal implementation for the comparison test. It carries an action so that two references can
// share an id and still differ in what they would run.
struct ActionReference : vtr::EnvironmentActionReference {
    ActionReference(bool enabled, platform::UUID id, std::function<void()> action)
        : enabled(enabled), identifier(id), action(std::move(action)) {}
    bool environmentActionReferenceEnabled() const override { return enabled; }
    platform::UUID id() const override { return identifier; }
    bool enabled;
    platform::UUID identifier;
    std::function<void()> action;
};
} // namespace

TEST(EnvironmentActionReference, EnabledReferencesCompareByIdOnly) {
    platform::UUID id;
    ActionReference enabled(true, id, [] {}), enabledOtherAction(true, id, [] { (void)0; });
    ActionReference disabled(false, id, [] {}), disabledToo(false, id, [] {});
    EXPECT_TRUE(enabled == enabledOtherAction);
    // Relies on a default-constructed UUID being a new one each time; the id made above must
    // differ from this one.
    EXPECT_FALSE(enabled == ActionReference(true, platform::UUID(), [] {}));
    EXPECT_FALSE(disabled == disabledToo);
    // A disabled reference is unequal even to itself, so this equality is not reflexive, and code
    // that searches for such a reference by == will not find it.
    EXPECT_FALSE(disabled == disabled);
    EXPECT_FALSE(enabled == disabled);
}

TEST(Optional, UnwrappedThrowsWithTheCallersLocation) {
    std::optional<int> present = 3, absent;
    EXPECT_EQ(vtr::unwrapped(present), 3);
    try {
        vtr::unwrapped(absent, "Module/File.cpp", 42, "reader()");
        FAIL() << "expected a throw";
    } catch (const vtr::OptionalUnwrapFailedError& error) {
        EXPECT_EQ(error.file, "Module/File.cpp");
        EXPECT_EQ(error.line, 42u);
        EXPECT_EQ(error.function, "reader()");
        EXPECT_EQ(error.domain(), "CoreToolbelt.OptionalUnwrapFailedError");
        EXPECT_EQ(error.code(), 1);
    }
    std::uint64_t line = 0;
    try {
        // The call to unwrapped has to stay on the line directly after this one. The expected
        // number is computed as the next line, so anything put between them makes the check fail.
        line = __LINE__ + 1;
        vtr::unwrapped(absent);
        FAIL() << "expected a throw";
    } catch (const vtr::OptionalUnwrapFailedError& error) {
        EXPECT_EQ(error.file, "CoreToolbelt/ReferencesTests.cpp");
        EXPECT_EQ(error.line, line);
    }

    int calls = 0;
    // Counts its calls to show that the error is built only when needed: none for the present
    // value, one for the absent value.
    auto makeError = [&] {
        ++calls;
        return std::runtime_error("missing");
    };
    EXPECT_EQ(vtr::unwrapped(present, makeError), 3);
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(vtr::unwrapped(absent, makeError), std::runtime_error);
    EXPECT_EQ(calls, 1);
    static_assert(vtr::OptionalProtocol<std::optional<int>> && !vtr::OptionalProtocol<int>);
}

namespace {
// The types are empty and serve only as names: each one has its own key, which stays the same from
// call to call.
struct ReconfiguringKey : vtr::SendableAssociatedKey<ReconfiguringKey> {};
struct RegistrationsKey : vtr::SendableAssociatedKey<RegistrationsKey> {};
} // namespace

TEST(AssociatedObject, SettingNothingRemovesTheAttachment) {
    EXPECT_EQ(ReconfiguringKey::key(), ReconfiguringKey::key());
    EXPECT_NE(ReconfiguringKey::key(), RegistrationsKey::key());

    auto view = std::make_shared<platform::NSObject>();
    vtr::AssociatedObjectSendableWrapper<bool, ReconfiguringKey> reconfiguring(view, {});
    reconfiguring.setAssociatedObject(true);
    EXPECT_EQ(reconfiguring.associatedObject(), true);
    EXPECT_EQ(view->associationPolicy(ReconfiguringKey::key()), platform::AssociationPolicy::retain);
    EXPECT_FALSE(view->associatedObject(RegistrationsKey::key()));
    // Setting nullopt clears the slot itself, so the object reports no attachment instead of one
    // holding an empty optional.
    reconfiguring.setAssociatedObject(std::nullopt);
    EXPECT_FALSE(view->associatedObject(ReconfiguringKey::key()));
}

TEST(AssociatedObject, SentinelRunsItsCallbackOnceWhenTheObjectGoesAway) {
    // Declared before view, since the callback writes to it through a reference when the object is
    // destroyed.
    int runs = 0;
    auto view = std::make_shared<platform::NSObject>();
    // The attachment ends up as the only owner of the sentinel, because the temporary pointers are
    // gone after this statement. Releasing the view therefore destroys the sentinel too, and that
    // runs the callback.
    view->setAssociatedObject(vtr::detail::OnDeinitCallbacksAssociatedKey::key(),
                              platform::Any(std::make_shared<vtr::detail::DeinitSentinel>([&] { ++runs; })),
                              platform::AssociationPolicy::retain);
    EXPECT_EQ(runs, 0);
    view.reset();
    EXPECT_EQ(runs, 1);
}

TEST(Handler, EqualOnlyWithMatchingIdentities) {
    int token = 0;
    // Two different lambdas with the same token address make equal handlers, since the functions
    // themselves are not compared. Without an identity there is nothing to match, so none is
    // unequal even to itself.
    vtr::Handler<int> a{[](const int&) {}, &token}, b{[](const int&) {}, &token}, none{[](const int&) {}, {}};
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(none == none);
    EXPECT_FALSE(a == none);
}
