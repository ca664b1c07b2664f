/*
 * A table of users goes through the scope factories, and each resulting scope is checked for its
 * key, its cache key text, the user it carries and the assertion failures it left on the "statsig"
 * log. The table shows that unfit input falls back to the logged-out key and is reported, while
 * the user is kept as given. The recorder is shared by the whole program, so it is cleared before
 * each case. A second test covers the account attributes used for logging.
 */
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/ScopedClients/StatsigClientScope.h"
#include "VTRStatsig/ScopedClients/StatsigLogAttributes.h"

#include <gtest/gtest.h>

using namespace vtr;

namespace {

// The fixed email lets the cases check that a field which plays no part in the key survives too.
StatsigServiceUser userWith(std::optional<std::string> id, std::optional<std::string> accountID) {
    return StatsigServiceUser({.id = std::move(id), .accountID = std::move(accountID), .email = "e@x"});
}

/// The assertion failures reported through the "statsig" log.
std::vector<std::string> statsigAssertions() {
    std::vector<std::string> texts;
    for (const auto& entry : testhooks::programRecorder()->entriesOn("statsig"))
        if (entry.kind == testhooks::RecordedEntry::Kind::assertionFailure)
            texts.push_back(entry.text);
    return texts;
}

} // namespace

TEST(StatsigClientScopeTest, FactoriesPickTheKeyReportUnfitUsersAndKeepTheUser) {
    enum class Factory { from, loggedIn, loggedOut };
    struct Case {
        const char* name;
        Factory factory;
        std::optional<StatsigServiceUser> user;
        StatsigClientKey key;
        std::string cacheKey;
        std::vector<std::string> assertions;
    };
    // Falling back is not by itself an error: "from" with "u1" and no account is an ordinary
    // logged-out user and reports nothing. With both ids missing, loggedIn reports just the
    // missing workspace.
    const std::vector<Case> cases = {
        {"from: user and account",
         Factory::from,
         userWith("u1", "a1"),
         StatsigClientKey::loggedIn("u1", "a1"),
         "u1.a1",
         {}},
        {"from: no user", Factory::from, std::nullopt, StatsigClientKey::loggedOut(), "logged_out", {}},
        {"from: user without account",
         Factory::from,
         userWith("u1", std::nullopt),
         StatsigClientKey::loggedOut(),
         "logged_out",
         {}},
        {"from: account without user id",
         Factory::from,
         userWith(std::nullopt, "a1"),
         StatsigClientKey::loggedOut(),
         "logged_out",
         {"Account-scoped Statsig clients require a user ID."}},
        {"loggedIn: no account",
         Factory::loggedIn,
         userWith("u1", std::nullopt),
         StatsigClientKey::loggedOut(),
         "logged_out",
         {"Account-scoped Statsig clients require a workspace ID."}},
        {"loggedIn: neither",
         Factory::loggedIn,
         userWith(std::nullopt, std::nullopt),
         StatsigClientKey::loggedOut(),
         "logged_out",
         {"Account-scoped Statsig clients require a workspace ID."}},
        {"loggedOut: with account",
         Factory::loggedOut,
         userWith("u1", "a1"),
         StatsigClientKey::loggedOut(),
         "logged_out",
         {"Logged-out Statsig clients should not have an account ID."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testhooks::programRecorder()->clear();

        // Only the loggedIn branch dereferences the user, so a loggedIn row must have one; the
        // other two factories take the optional itself.
        auto scope = c.factory == Factory::from       ? StatsigClientScope::from(c.user)
                     : c.factory == Factory::loggedIn ? StatsigClientScope::loggedIn(*c.user)
                                                      : StatsigClientScope::loggedOut(c.user);
        EXPECT_EQ(scope.key, c.key);
        EXPECT_EQ(scope.key.cacheKey(), c.cacheKey);
        // The user must stay even where the key became logged_out, as for "a1" without a user id.
        EXPECT_EQ(scope.serviceUser.has_value(), c.user.has_value());
        if (scope.serviceUser) {
            EXPECT_EQ(scope.serviceUser->id, c.user->id);
            EXPECT_EQ(scope.serviceUser->accountID, c.user->accountID);
            EXPECT_EQ(scope.serviceUser->email, c.user->email);
        }
        EXPECT_EQ(statsigAssertions(), c.assertions);
    }
}

TEST(StatsigLogAttributesTest, AccountIDAttributesAreEmptyWithoutAnID) {
    EXPECT_TRUE(StatsigLogAttributes::accountIDAttributes(std::nullopt).empty());
    EXPECT_EQ(StatsigLogAttributes::accountIDAttributes("a1"),
              (Attributes{{"account_id", std::string("a1")}}));
}
