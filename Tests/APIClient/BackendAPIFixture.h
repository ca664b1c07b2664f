#pragma once

// What the tests of the client classes share: a scripted session and token source, a way to run
// a call while the test thread drives the main queue, and the fixture over the backend stand-in
// on the pinned path (with its device check answering).

#include "../Support/BackendServer.h"
#include "../Support/PinnedFlagSession.h"
#include "../Support/ScopedEnvironment.h"
#include "../Support/TemporaryDirectory.h"
#include "APIClient/Client/AccountAgnosticAPI.h"
#include "APIClient/Client/RequestHeaderSources.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <strings.h>

namespace backendtest {

using namespace vtr;
using namespace std::chrono_literals;
using platform::URL;

// The device's attestation service as the client sees it: supported or not, numbered tokens,
// optionally a failure.
class ScriptedTokenSource final : public DeviceTokenSource {
public:
    bool isSupported() const override { return supported; }
    platform::Awaitable<platform::Data> generateToken() override {
        const int n = ++generated;
        if (failure)
            std::rethrow_exception(failure);
        const std::string text = "token-" + std::to_string(n);
        co_return platform::Data(text.begin(), text.end());
    }
    std::atomic<bool> supported{true};
    std::atomic<int> generated{0};
    std::exception_ptr failure;
};

// The session as the client sees it: a token, a user, and renewals that succeed or fail.
class ScriptedAuth final : public AuthUsageProviding {
public:
    explicit ScriptedAuth(std::string user, bool renewalFails = false)
        : user_(std::move(user)), renewalFails_(renewalFails) {}
    platform::Awaitable<AuthUsageMethod> usageMethod() override {
        std::lock_guard lock(mutex_);
        co_return AuthUsageMethod::token(Token{accessToken_, "id", platform::Date()});
    }
    std::optional<UserID> userID() const override { return UserID(user_); }
    platform::Awaitable<Token>
    forceRenewCredentials(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger) override {
        lastTrigger = static_cast<int>(trigger);
        ++renewals;
        if (renewalFails_)
            throw std::runtime_error("renewal refused");
        std::lock_guard lock(mutex_);
        accessToken_ = "renewed";
        co_return Token{accessToken_, "id", platform::Date()};
    }
    std::atomic<int> renewals{0};
    std::atomic<int> lastTrigger{0};

private:
    std::mutex mutex_;
    std::string accessToken_ = "t1";
    std::string user_;
    bool renewalFails_;
};

// Runs `body` in a task while the test thread drives the main queue, where the client publishes and
// calls back; returns the task's value.
template <typename F>
auto drive(F body) {
    using T = typename platform::detail::AwaitableResult<std::invoke_result_t<F&>>::type;
    auto task = platform::Task<T>::spawn(std::move(body));
    EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return task.isFinished(); }, 60s));
    platform::MainQueue::shared().poll();
    return task.blockingValue();
}

std::string header(const testsupport::RecordedRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return "<absent>";
}

class BackendAPITest : public ::testing::Test {
protected:
    BackendAPITest() {
        testhooks::programRecorder()->clear();
        pinnedSession = testsupport::pinnedFlagSession(directory.path());
        auto sources = std::make_shared<RequestHeaderSources>();
        sources->commonHeaders = [this] {
            // Each composition gets a later time, as the real clock gives.
            return Constants::commonHeaders("Ferne/1.0", "device-1", "com.veltra.ferne",
                                            1714566645.0 + ++compositions);
        };
        sources->punchOutInfoToken = [] { return std::nullopt; };
        sources->appSessionID = [] { return std::string("session-1"); };
        sources->defaultHTTPHandler = [this] { return defaultHandler; };
        sources->mainBundleURL = [this] { return ownBundle; };
        Container::requestHeaderSources().registerOverride([sources] { return sources; });
        // Signed requests need the device-check cookie: the stand-in issues it for a scripted
        // token (every test starts with cookie storage of its own, without one).
        Container::deviceTokenSource().registerOverride([source = tokenSource] { return source; });
        server.script("POST", "/backend-api/devicecheck", {deviceCheckAccepted()});
    }
    /// A valid device-check cookie for the stand-in's host, as a refresh would leave it.
    void haveDeviceCheckCookie(const std::string& value = "dc-0") {
        platform::HTTPCookie cookie;
        cookie.name = "_devicecheck";
        cookie.value = value;
        cookie.domain = "localhost";
        cookieStorage()->setCookie(cookie);
    }
    /// The storage of the runner's session, this test's own.
    static std::shared_ptr<platform::HTTPCookieStorage> cookieStorage() {
        return Container::sharedSession()()->session()->configuration().httpCookieStorage;
    }
    static testsupport::BackendAnswer deviceCheckAccepted(const std::string& value = "dc-1") {
        return {.body = R"({"is_ok":true})",
                .headers = {{"Set-Cookie", "_devicecheck=" + value + "; Path=/"}}};
    }
    ~BackendAPITest() override { platform::Container::shared().reset(); }

    std::shared_ptr<API> makeAPI(std::shared_ptr<ScriptedAuth> auth, bool includeAccount = true,
                                 std::optional<std::string> region = std::nullopt) {
        auto api =
            std::make_shared<API>(nullptr, std::move(auth), WorkspaceID("acct-1"), includeAccount, region);
        api->setSleep(recordingSleep());
        return api;
    }
    BaseAPI::Sleep recordingSleep() {
        return [this](platform::Clock::Duration duration) -> platform::Awaitable<void> {
            std::lock_guard lock(mutex);
            sleeps.push_back(duration);
            co_return;
        };
    }
    URL url(const std::string& path) const { return *URL::fromString(server.url(path)); }

    std::shared_ptr<ScriptedTokenSource> tokenSource = std::make_shared<ScriptedTokenSource>();
    testsupport::TemporaryDirectory directory;
    testsupport::BackendServer server;
    testsupport::ScopedEnvironment apiHost{"FERNE_API_HOST_URL", server.origin().c_str()};
    testsupport::ScopedEnvironment chatOrigin{"FERNE_CHAT_WEB_ORIGIN_URL", "https://chat.example.test"};
    std::shared_ptr<platform::URLSession> pinnedSession;
    std::atomic<int> compositions{0};
    std::optional<URL> defaultHandler;
    std::optional<URL> ownBundle;
    std::mutex mutex;
    std::vector<platform::Clock::Duration> sleeps;
};

} // namespace backendtest
