/*
 * Pins down the commit rule of RecursiveLock: the body works on a reference, and its changed value
 * is kept when the body also gives it a new id. Version counts the commits. The tests cover a
 * plain commit, a body that throws and a nested call on one thread.
 */
#include "FoundationToolbelt/RecursiveLock.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using vtr::MutableReference;
using vtr::RecursiveLock;

TEST(RecursiveLock, CommitsOnlyWhenTheBodyGivesTheReferenceANewIdentity) {
    RecursiveLock<std::string> lock("a");
    EXPECT_EQ(lock.name(), "RecursiveLock<String>");
    EXPECT_EQ(lock.version(), 0);

    EXPECT_EQ(lock.withLock([](MutableReference<std::string>& r) { return r.value; }), "a");
    // The id stays the same, so "ignored" is dropped and the version remains 0.
    lock.withLock([](MutableReference<std::string>& r) { r.value = "ignored"; });
    EXPECT_EQ(lock.version(), 0);
    EXPECT_EQ(lock.withLock([](MutableReference<std::string>& r) { return r.value; }), "a");

    lock.withLock([](MutableReference<std::string>& r) {
        r.value = "b";
        r.id = platform::UUID();
    });
    EXPECT_EQ(lock.version(), 1);
    EXPECT_EQ(lock.withLock([](MutableReference<std::string>& r) { return r.value; }), "b");
}

TEST(RecursiveLock, ThrowingBodyChangesNothingAndReleasesTheLock) {
    RecursiveLock<int> lock(1);
    EXPECT_THROW(lock.withLock([](MutableReference<int>& r) {
        r.value = 2;
        r.id = platform::UUID();
        throw std::runtime_error("body");
    }),
                 std::runtime_error);
    EXPECT_EQ(lock.version(), 0);
    // Read from another thread on purpose: this thread could re-enter a recursive lock that was
    // still held, and the leak would go unnoticed.
    auto other =
        std::async(std::launch::async, [&] { return lock.withLock([](auto& r) { return r.value; }); });
    EXPECT_EQ(other.get(), 1);
}

TEST(RecursiveLock, InnerCommitOnTheSameThreadWinsOverTheOuterOne) {
    RecursiveLock<std::vector<int>> lock({});
    lock.withLock([&](MutableReference<std::vector<int>>& outer) {
        lock.withLock([](MutableReference<std::vector<int>>& inner) {
            inner.value.push_back(2);
            inner.id = platform::UUID();
        });
        // The outer reference does not see the inner 2. Its {1} is discarded at the end although
        // it has a new id, leaving version 1 and {2}.
        outer.value.push_back(1);
        outer.id = platform::UUID();
    });
    EXPECT_EQ(lock.version(), 1);
    EXPECT_EQ(lock.withLock([](auto& r) { return r.value; }), (std::vector<int>{2}));
}
