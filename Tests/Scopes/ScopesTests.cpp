/*
 * Creates and destroys account and user containers to see that their registries and the services
 * they hold follow their lifetimes, then runs a main-queue factory to see when its value is made.
 * The registries are static state shared by the whole process, so the first test has to release
 * its containers before it can expect them to be empty.
 */
#include "Scopes/AccountContainer.h"
#include "Scopes/MainActorFactoryWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vtr::AccountContainer;
using vtr::MainActorFactoryWrapper;
using vtr::UserContainer;
using Keys = decltype(AccountContainer::registeredKeys());

TEST(ScopesTest, RegistriesHoldTheKeysOfLiveContainersOnly) {
    auto first = std::make_unique<AccountContainer>("a1", "u1");
    auto second = std::make_unique<AccountContainer>("a2", "u1");
    // Shares the key of `first`. The registry is a set, so three account containers give two
    // entries.
    auto twin = std::make_unique<AccountContainer>("a1", "u1");
    auto user = std::make_unique<UserContainer>("u1");
    EXPECT_EQ(AccountContainer::registeredKeys(), (Keys{{"u1", "a1"}, {"u1", "a2"}}));
    EXPECT_EQ(UserContainer::registeredUserIdentifiers(), std::unordered_set<std::string>{"u1"});

    first.reset();
    EXPECT_EQ(AccountContainer::registeredKeys(), (Keys{{"u1", "a2"}}));
    // The twin's key left with the first container: releasing it changes nothing.
    twin.reset();
    EXPECT_EQ(AccountContainer::registeredKeys(), (Keys{{"u1", "a2"}}));
    second.reset();
    user.reset();
    EXPECT_TRUE(AccountContainer::registeredKeys().empty());
    EXPECT_TRUE(UserContainer::registeredUserIdentifiers().empty());
}

TEST(ScopesTest, KeyDescribesUserThenAccountAndServicesLiveAsLongAsTheirContainer) {
    EXPECT_EQ((AccountContainer::ContainerKey{"u1", "a1"}).description(), "u1_a1");
    EXPECT_NE((AccountContainer::ContainerKey{"u1", "a1"}), (AccountContainer::ContainerKey{"a1", "u1"}));

    struct Service {};
    // A weak pointer watches the service without keeping it alive, so its expiry shows that nobody
    // else holds it.
    std::weak_ptr<Service> made;
    {
        auto account = std::make_unique<AccountContainer>("a1", "u1");
        platform::Factory<Service> service(
            "service", platform::Scope::singleton, [] { return std::make_shared<Service>(); },
            account->manager());
        made = service();
        // A second call gives the same object, because the singleton scope keeps it in the manager
        // of the account.
        EXPECT_EQ(service().get(), made.lock().get());
    }
    EXPECT_TRUE(made.expired());
}

TEST(ScopesTest, WrapperMakesItsValueOnTheMainQueueOnceAndOnlyWhenRead) {
    int calls = 0;
    MainActorFactoryWrapper<std::shared_ptr<int>> read([&] { return std::make_shared<int>(++calls); });
    MainActorFactoryWrapper<std::shared_ptr<int>> unread([&] { return std::make_shared<int>(++calls); });
    std::shared_ptr<int> a, b;
    auto& main = platform::MainQueue::shared();
    // Both reads are only queued here; poll() runs them, and `a` would still be null if it had
    // not.
    main.dispatch([&] {
        a = read.value();
        b = read.value();
    });
    main.poll();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // Two reads make one value, and `unread` adds nothing to the shared counter because its
    // factory never runs.
    EXPECT_EQ(calls, 1);
}
