// The demo agent host as a separate process, with this test playing the broker's part: it connects,
// answers each kind of request as documented, and a cancel request stops a request for good.

#include "Tests/Support/Patience.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/XPC/Listener.h"
#include "Platform/XPC/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

// Passed to posix_spawn so that the host inherits this process's environment, including the
// XDG_RUNTIME_DIR that SetUp sets.
extern char** environ;

using namespace vtr::VeskXPC;
using namespace platform::xpc;
using namespace std::chrono_literals;

namespace {

// The listener and the host's --service argument both use this name; they must agree or the host
// finds nobody to connect to.
constexpr const char* kService = "com.veltra.ferne.demo-host-test";
using testsupport::kPatience;

/// The demo host process, killed and reaped at scope exit unless it ended by itself.
class HostProcess {
public:
    // Taken by value because the program's path is inserted as the first argument and argv needs
    // writable pointers into the strings. The path is used as it is, since posix_spawn does not
    // search PATH.
    explicit HostProcess(std::vector<std::string> args) {
        args.insert(args.begin(), VESK_DEMO_HOST);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // When this throws, the destructor does not run, so no process is signalled on the
        // strength of a pid_ that was never set.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the demo host");
    }
    ~HostProcess() {
        // The check matters: kill with -1 would signal every process this user may signal. Only
        // wait sets pid_ back to -1, so a host that exited without a call to wait is still reaped
        // here.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    /// Exit status, or 128 + signal.
    int wait() {
        // Clears pid_ before waiting, so the destructor cannot signal a process number that has
        // been reaped and perhaps reused. An exit with 64 returns 64, and death by SIGKILL, signal
        // 9, returns 137. The wait has no time limit.
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

class DemoHostTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory runtimeDirectory;
    platform::SerialQueue queue{"demo-host-test"};
    // Declared after queue, which it is given, so that it is destroyed first.
    std::unique_ptr<Listener> listener;

    // Guards host, connect, responses and ended, which the listener's and session's handlers
    // change while the test thread waits for them.
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Session> host;
    std::optional<Connect> connect;
    std::vector<Response> responses;
    bool ended = false;

    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", runtimeDirectory.path().c_str(), 1);
        // XDG_RUNTIME_DIR is set before the listener is made and before a host is spawned, so both
        // processes work with the same directory.
        listener = std::make_unique<Listener>(kService, queue, [this](IncomingSessionRequest& request) {
            auto [decision, session] = request.accept(
                [this](const ReceivedMessage& message) -> std::optional<EncodedMessage> {
                    record(message);
                    // No message gets a direct reply; the tests look only at what was recorded.
                    return std::nullopt;
                },
                [this](const RichError&) { update([&] { ended = true; }); });
            update([&] { host = session; });
            return decision;
        });
        listener->activate();
    }
    void TearDown() override {
        // Cancelled before the session is picked up, so that a late connection does not replace
        // the host being shut down.
        listener->cancel();
        // The session's handlers use this fixture: let the last of them run first.
        std::shared_ptr<Session> session;
        {
            // The lock covers only the copying of the pointer. It must be released before
            // waitUntil, which locks the same non-recursive mutex, and the handler that sets ended
            // needs it as well.
            std::lock_guard lock(mutex);
            session = host;
        }
        // Null when no host ever connected, as in the command line test; waiting for ended would
        // then run into the timeout. If the test itself cancelled the session, ended may already
        // be true and the wait returns at once.
        if (session) {
            session->cancel();
            waitUntil([&] { return ended; });
        }
    }

    template <typename F>
    void update(F&& change) {
        // The change runs with the mutex held, so it must not call update, send or waitUntil,
        // which would lock it again.
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
    void record(const ReceivedMessage& message) {
        // Messages carry no tag that is checked here: one that does not decode as a Response is
        // tried as a Connect. If that fails too, the exception leaves the handler. Decoding
        // happens outside the lock, which is taken only to store the result.
        try {
            auto response = message.decode<Response>();
            update([&] { responses.push_back(std::move(response)); });
        } catch (const platform::coding::DecodingError&) {
            auto hello = message.decode<Connect>();
            update([&] { connect = std::move(hello); });
        }
    }
    void waitUntil(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        // The condition is evaluated with the mutex held, so it may read the shared fields
        // directly but must not lock. Running out of time throws, which fails the test instead of
        // hanging it.
        if (!changed.wait_for(lock, kPatience, condition))
            throw std::runtime_error("gave up waiting");
    }

    /// Starts the host and waits for its connect message.
    HostProcess startHost(std::chrono::milliseconds delay) {
        HostProcess process({"--service", kService, "--delay-ms", std::to_string(delay.count()),
                             "--device-id", "device-under-test", "--quiet"});
        // connect is never cleared, so a second call within one test would return on the first
        // host's message.
        waitUntil([&] { return connect.has_value(); });
        return process;
    }
    void send(const auto& message) {
        std::shared_ptr<Session> session;
        {
            std::lock_guard lock(mutex);
            session = host;
        }
        // Needs a connected host, so call startHost first; until then the pointer is null.
        session->send(message);
    }
    // A Request::Content argument selects this overload, because a non-template wins over an
    // equally good template. The Request built here then goes to the template, so the inner call
    // does not recurse. The request is returned so that its id can be matched against responses.
    Request send(Request::Content content) {
        Request request{RequestID(platform::UUID()), AgentSessionID("agent-session"), std::move(content)};
        send(request);
        return request;
    }
    /// The responses to a request, once its finished or error response has come.
    std::vector<Response> responsesTo(const Request& request) {
        // Reads responses without locking, so the mutex must be held around each call: waitUntil
        // holds it for the condition, and the final call takes it again.
        auto mine = [&] {
            std::vector<Response> result;
            for (const auto& response : responses)
                if (response.id == request.id)
                    result.push_back(response);
            return result;
        };
        waitUntil([&] {
            auto so_far = mine();
            // A request is over when its latest response is not an update. The emptiness check
            // comes first because back needs an element.
            return !so_far.empty() && !so_far.back().state.is<Response::State::Update>();
        });
        std::lock_guard lock(mutex);
        return mine();
    }
};

// Only for a response in the Update state; the tests leave out the closing response before calling
// it.
Response::UpdateContent updateOf(const Response& response) {
    return response.state.get<Response::State::Update>().content;
}

TEST_F(DemoHostTest, ConnectsEchoesAndExitsWhenTheSessionEnds) {
    auto process = startHost(0ms);
    EXPECT_EQ(connect->deviceID, "device-under-test");

    // A count of 3 gives three updates and a finished response, four answers in all; a count of 0
    // gives the finished response alone.
    for (std::int64_t count : {3, 0}) {
        auto request = send(Request::Content::echo("hello", count));
        auto answers = responsesTo(request);
        // An ASSERT, because the indexing below relies on this size.
        ASSERT_EQ(answers.size(), static_cast<std::size_t>(count) + 1) << "count " << count;
        for (std::int64_t i = 0; i < count; ++i)
            EXPECT_EQ(updateOf(answers[i]), Response::UpdateContent::echo("hello"));
        EXPECT_EQ(answers.back().state, Response::State::finished(Response::FinishedContent::none()));
        EXPECT_EQ(answers.back().agentSessionID, AgentSessionID("agent-session"));
    }

    host->cancel();
    EXPECT_EQ(process.wait(), 0);
}

TEST_F(DemoHostTest, AnswersProfilesTurnsAndRefusesTheRest) {
    auto process = startHost(0ms);

    auto profiles = responsesTo(send(Request::Content::profiles(UserID("user-7"))));
    ASSERT_EQ(profiles.size(), 1u);
    const auto& list =
        profiles[0].state.get<Response::State::Finished>().content.get<Response::FinishedContent::Profiles>();
    ASSERT_FALSE(list.profiles.empty());
    for (const auto& profile : list.profiles)
        EXPECT_EQ(profile.userID, UserID("user-7"));

    VeskAgentStartConfig config{.accountID = AccountID("account"),
                                .prompt = "Plan a trip",
                                .filePaths = {"/tmp/a.txt", "/tmp/b.txt"},
                                .loginState = VeskAgentStartConfig::LoginState::loggedIn,
                                .version = 1};
    auto turn = responsesTo(send(Request::Content::startTurn(config)));
    ASSERT_GE(turn.size(), 2u);
    bool sawChainOfThought = false;
    // Leaves out the last response, which carries the final answer. Writing i + 1 < size also
    // avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < turn.size(); ++i) {
        auto content = updateOf(turn[i]);
        sawChainOfThought |= content.is<Response::UpdateContent::CotMessage>() ||
                             content.is<Response::UpdateContent::CotUpdate>();
    }
    EXPECT_TRUE(sawChainOfThought);
    const auto& final = turn.back()
                            .state.get<Response::State::Finished>()
                            .content.get<Response::FinishedContent::FinalResponse>();
    EXPECT_EQ(final.response.files, config.filePaths);

    // Stands for the requests the host does not support: a single error, with no update before it.
    auto refused = responsesTo(send(Request::Content::updateFerne()));
    ASSERT_EQ(refused.size(), 1u);
    const auto* error = refused[0].state.getIf<Response::State::Error>();
    ASSERT_NE(error, nullptr);
    const auto* failure = error->error.getIf<vtr::VeskXPCError::WrenkFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->failure.kind, WrenkFailure::Kind::other);
}

TEST_F(DemoHostTest, ACancelledRequestSendsNothingMore) {
    // Updates 100 ms apart: had the cancel not stopped the long request, its next update would
    // come before the second request (two updates) is finished.
    auto process = startHost(100ms);
    // A thousand updates with 100 ms between them take about 100 seconds, so the request is still
    // running when the cancel arrives.
    auto cancelled = send(Request::Content::echo("long", 1000));
    // Takes no lock, so call it inside a waitUntil condition or with the mutex held.
    auto countFor = [&](const Request& request) {
        return std::count_if(responses.begin(), responses.end(),
                             [&](const Response& r) { return r.id == request.id; });
    };
    waitUntil([&] { return countFor(cancelled) >= 1; });
    send(CancelRequest{cancelled.id});
    auto next = send(Request::Content::echo("short", 2));

    // Messages are handled in order: whatever of the long request came before the next request's
    // first update was sent before the cancel was handled.
    std::ptrdiff_t beforeCancelTookEffect = 0;
    // Each evaluation renews the count, and the last one happens under the same lock that sees the
    // next request's first response, so no message can slip in between the two.
    waitUntil([&] {
        beforeCancelTookEffect = countFor(cancelled);
        return countFor(next) >= 1;
    });
    // Must come before the lock below, since it locks the mutex itself.
    responsesTo(next);
    std::lock_guard lock(mutex);
    EXPECT_EQ(countFor(cancelled), beforeCancelTookEffect);
    // Rules out that the long request merely ran to its end, which would also keep the count
    // steady.
    EXPECT_LT(beforeCancelTookEffect, 1000);
}

TEST_F(DemoHostTest, ARepeatedRequestIDReplacesTheRunningRequest) {
    // Updates 100 ms apart, as in the cancel test: the replaced request would have sent more
    // updates while the replacement streams its own.
    auto process = startHost(100ms);
    auto first = send(Request::Content::echo("first", 1000));
    auto countFor = [&](const RequestID& id) {
        return std::count_if(responses.begin(), responses.end(),
                             [&](const Response& r) { return r.id == id; });
    };
    // Waits for an update so that the first request is known to be running when its id is used
    // again.
    waitUntil([&] { return countFor(first.id) >= 1; });
    // Same id but different text: the id alone can no longer tell the two requests apart, so
    // isSecond goes by the content.
    Request repeat{first.id, first.agentSessionID, Request::Content::echo("second", 1000)};
    send(repeat);
    auto isSecond = [](const Response& r) {
        const auto* update = r.state.getIf<Response::State::Update>();
        return update && update->content == Response::UpdateContent::echo("second");
    };
    waitUntil([&] { return std::any_of(responses.begin(), responses.end(), isSecond); });
    // The replacement is the request a cancel request stops.
    send(CancelRequest{first.id});
    auto next = send(Request::Content::echo("short", 2));
    std::ptrdiff_t beforeCancelTookEffect = 0;
    waitUntil([&] {
        beforeCancelTookEffect = countFor(first.id);
        return countFor(next.id) >= 1;
    });
    responsesTo(next);
    std::lock_guard lock(mutex);
    // The count covers both requests, as they share the id, so neither may send anything after the
    // cancel took effect.
    EXPECT_EQ(countFor(first.id), beforeCancelTookEffect);
    // Certain to find one, because the earlier wait ended on it. From there on, no update with the
    // first text may appear under this id.
    auto firstSecond = std::find_if(responses.begin(), responses.end(), isSecond);
    EXPECT_TRUE(std::none_of(firstSecond, responses.end(), [&](const Response& r) {
        return r.id == first.id && r.state == Response::State::update(Response::UpdateContent::echo("first"));
    })) << "the replaced request went on";
}

TEST_F(DemoHostTest, TheDelayIsBetweenResponsesNotBeforeTheFirst) {
    // Reaches the host as 3600000 ms, so a delay before the first response would make the wait
    // below time out.
    auto process = startHost(std::chrono::hours(1));
    auto request = send(Request::Content::echo("slow", 2));
    waitUntil([&] { return !responses.empty(); });
    EXPECT_EQ(updateOf(responses.front()), Response::UpdateContent::echo("slow"));

    // The session's end stops the waiting request, and the host exits.
    host->cancel();
    // The second update is still almost an hour away, so an exit now shows that the delay was
    // interrupted.
    EXPECT_EQ(process.wait(), 0);
}

TEST_F(DemoHostTest, CommandLineErrorsAndAnUnreachableServiceEndTheHost) {
    for (const auto& [arguments, status] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"--service", "com.veltra.ferne.nobody-listens", "--quiet"}, 1},
             {{"--delay-ms", "-1"}, 64},
             {{"--delay-ms", "soon"}, 64},
             {{"--verbose"}, 64},
             {{"--help"}, 0}}) {
        // Started directly, because startHost would wait for a connect message that these runs do
        // not send.
        HostProcess process(arguments);
        EXPECT_EQ(process.wait(), status) << arguments.front() << " " << arguments.back();
    }
}

TEST_F(DemoHostTest, AResponseTooLargeToFrameEndsItsRequestWithAnError) {
    auto process = startHost(0ms);
    // The request fits a frame (8 MiB of payload) by one byte; its echo update, 3 bytes larger, does not.
    const std::size_t message = (8u << 20) - 88;
    // The limit is 8388608 bytes and the text has 8388520. With the sizes given above, the request
    // takes 8388607 bytes and the update 8388610, two too many. A change to the encoding of either
    // message shifts this narrow margin.
    auto answers = responsesTo(send(Request::Content::echo(std::string(message, 'e'), 1)));
    // The error is the only answer: no finished response follows the update that could not be
    // sent.
    ASSERT_EQ(answers.size(), 1u);
    const auto* error = answers[0].state.getIf<Response::State::Error>();
    ASSERT_NE(error, nullptr);
    const auto* failure = error->error.getIf<vtr::VeskXPCError::WrenkFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->failure.kind, WrenkFailure::Kind::other);
}

} // namespace
