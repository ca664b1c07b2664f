/*
 * Registers named factories in a container and checks what calling them hands out. The container
 * is the shared state: it keeps singletons, overrides and the type behind a name, so the order of
 * resolving, overriding and resetting decides each result. The fixture supplies that container and
 * empties it after a test.
 */
#include "Platform/Container/Container.h"

#include <gtest/gtest.h>

using platform::Container;
using platform::Factory;
using platform::Scope;

namespace {
struct Service {
    int generation;
};

class ContainerTest : public ::testing::Test {
protected:
    void TearDown() override { container.reset(); }
    Container container;
    // Raised by the creator lambdas, so it counts constructions and gives each object its own
    // generation.
    int made = 0;
};
} // namespace

TEST_F(ContainerTest, SingletonResolvesOneObjectUniqueMakesNew) {
    Factory<Service> single(
        "single", Scope::singleton, [&] { return std::make_shared<Service>(++made); }, container);
    Factory<Service> fresh(
        "fresh", Scope::unique, [&] { return std::make_shared<Service>(++made); }, container);
    EXPECT_EQ(single().get(), single().get());
    EXPECT_NE(fresh().get(), fresh().get());
    // The two single() calls share one construction and the two fresh() calls make one each: 1 + 2
    // = 3.
    EXPECT_EQ(made, 3);
}

TEST_F(ContainerTest, OverrideReplacesFactoryAndDropsKeptSingletonUntilReset) {
    Factory<Service> single(
        "single", Scope::singleton, [&] { return std::make_shared<Service>(1); }, container);
    // Resolving first makes the container keep generation 1, so the 99 below proves the override
    // displaced it. Holding the pointer also keeps its address from being reused before the last
    // comparison.
    auto original = single();
    single.registerOverride([] { return std::make_shared<Service>(99); });
    EXPECT_EQ(single()->generation, 99);
    EXPECT_EQ(single().get(), single().get());
    container.reset();
    EXPECT_EQ(single()->generation, 1);
    EXPECT_NE(single().get(), original.get());
}

TEST_F(ContainerTest, OneNameResolvedAsTwoTypesIsRefused) {
    Factory<Service> a(
        "same", Scope::unique, [] { return std::make_shared<Service>(0); }, container);
    Factory<int> b(
        "same", Scope::unique, [] { return std::make_shared<int>(0); }, container);
    // This call ties the name to Service, so it has to come before b().
    a();
    EXPECT_THROW(b(), std::logic_error);

    // An override fixes the entry's type before anything is resolved.
    Factory<Service> overridden(
        "overridden", Scope::unique, [] { return std::make_shared<Service>(0); }, container);
    Factory<int> other(
        "overridden", Scope::unique, [] { return std::make_shared<int>(0); }, container);
    overridden.registerOverride([] { return std::make_shared<Service>(99); });
    EXPECT_THROW(other(), std::logic_error);
}
