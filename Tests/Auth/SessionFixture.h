#pragma once

// The session against the local identity service through the pinned session: the fixture that
// builds `Auth0Auth` on a storage that can refuse writes and deletes, and what the tests read of
// it.

#include "Tests/Auth/AuthTestSupport.h"
#include "Tests/Support/HeadlessUserAgent.h"
#include "Tests/Support/IdentityServer.h"
#include "Tests/Support/PinnedFlagSession.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/VTRLogging/MetricsTestSupport.h"

#include "Auth/Auth0Auth.h"
#include "Auth/CredentialsStorage.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Container/Container.h"
#include "Platform/IdentityService/WebAuth.h"

#include <gtest/gtest.h>

#include <atomic>

namespace authtest {

using namespace vtr;
using platform::identity::Credentials;
using platform::identity::WebAuth;

constexpr const char* kAPIOrigin = "https://api.test.invalid";

/// Runs `body` as a task on the main queue, driving the queue until it ends.
template <typename T, typename F>
T onMain(F body) {
    auto task = platform::Task<T>::spawn(platform::MainQueue::shared(), std::move(body));
    EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return task.isFinished(); }));
    return task.blockingValue();
}

/// The keychain-backed storage of the session (over an in-memory keychain unless given one),
/// refusing writes or deletes on demand.
class FailingStorage final : public platform::identity::CredentialsStorage {
public:
    explicit FailingStorage(std::shared_ptr<platform::security::KeychainStorage> keychain =
                                std::make_shared<platform::security::InMemoryKeychainStorage>())
        : inner(platform::security::Keychain({.service = "com.veltra.chat.auth"}, std::move(keychain))) {}

    std::optional<std::vector<std::uint8_t>> getEntry(const std::string& key) override {
        return inner.getEntry(key);
    }
    bool setEntry(std::span<const std::uint8_t> data, const std::string& key) override {
        return !refuseWrites && inner.setEntry(data, key);
    }
    bool deleteEntry(const std::string& key) override { return !refuseDeletes && inner.deleteEntry(key); }

    std::atomic<bool> refuseWrites{false};
    std::atomic<bool> refuseDeletes{false};
    ErrorReportingCredentialsStorage inner;
};

class Auth0AuthTest : public testhooks::MetricsTest {
protected:
    void SetUp() override {
        MetricsTest::SetUp();
        authtest::RecordedAnalytics::shared().clear();
        server.setAccessTokenClaimOrigin(kAPIOrigin);
        Auth0Auth::useURLSession(session);
    }
    void TearDown() override {
        WebAuth::cancelInProgress();
        platform::Container::shared().reset();
        MetricsTest::TearDown();
    }

    std::shared_ptr<Auth0Auth> session0(std::optional<UserID> user = UserID("user-1"),
                                        std::optional<std::string> key = std::nullopt) {
        Auth0Auth::Environment environment;
        environment.settings.identityHost = server.host();
        environment.settings.clientID = server.clientID();
        environment.settings.callbackHost = "callback.test.invalid";
        environment.settings.apiOrigin = platform::URL::fromString(kAPIOrigin);
        environment.storage = storage;
        environment.clock = &clock;
        return Auth0Auth::make(std::move(user), std::move(key), true, environment);
    }

    /// Credentials the server issued for `subject`, through a code exchange.
    Credentials issued(const std::string& subject) {
        const std::string verifier = "VERIFIER-0123456789abcdefghijklmnopqrstuvwxyzABCD";
        const auto code = server.issueCode(platform::identity::PKCE::challengeOf(verifier), "n", subject);
        platform::identity::AuthenticationClient client(server.clientID(), server.host(), session);
        return authtest::blocking([&]() { return client.codeExchange(code, verifier, "x://y", "n"); });
    }

    template <typename T, typename F>
    static T run(F body) {
        return authtest::blocking(std::move(body));
    }
    testsupport::HeadlessUserAgent::Factory agent(testsupport::HeadlessUserAgent::Mode mode) const {
        return testsupport::HeadlessUserAgent::factory(directory.path() / "flag-root.pem", mode);
    }

    testsupport::ScopedEnvironment api{"FERNE_API_HOST_URL", kAPIOrigin};
    testsupport::TemporaryDirectory directory;
    testsupport::IdentityServer server;
    std::shared_ptr<platform::URLSession> session = testsupport::pinnedFlagSession(directory.path());
    std::shared_ptr<FailingStorage> storage = std::make_shared<FailingStorage>();
    /// The clock renewals are timed on.
    platform::ManualClock clock;
};

/// The states a session published, as their descriptions, after the main queue has delivered them.
struct PublishedStates {
    explicit PublishedStates(const Auth0Auth& session)
        : subscription(session.authStatePublisher().sink([this](const std::optional<AuthState>& state) {
              seen.push_back(state ? state->description() : "absent");
          })) {}
    std::vector<std::string> after(std::size_t count) {
        platform::MainQueue::shared().runUntil([&] { return seen.size() >= count; });
        platform::MainQueue::shared().poll();
        return seen;
    }
    std::vector<std::string> seen;
    platform::combine::AnyCancellable subscription;
};

} // namespace authtest
