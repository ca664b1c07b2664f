// The broker's relay, measured in one run:
//   1. round-trip time of an echo request client -> broker -> agent host -> broker -> client, against
//      the same exchange over a direct socket between client and host (the host owns a listener);
//   2. relayed round trips per second with 1, 8 and 64 concurrent clients (one request in flight each);
//   3. the broker's resident memory idle and while it relays a million messages (pipelined).
//
// The broker is the signed executable in a temporary Ferne.app, started on demand by the supervisor
// the way the service manager does, so that its memory, its peer checks and its logging are those of
// production. For reference the round trips also run through an in-process broker (test environment:
// no peer requirement, no diagnostics back-ends) to separate the relay from the process and its logs.
// Clients and hosts live in this process; the host answers each request at once with a finished
// response, so the figures are the relay's, not a host's.
//
//   broker_bench [--messages N] [--seconds S]

#include "Tests/Support/ApplicationBundle.h"
#include "Tests/Support/SandboxEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "VeskXPCHelper/VeskXPCHelper.h"
#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/AppKit/Workspace.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/XPC/Listener.h"
#include "Platform/XPC/ServiceSocket.h"
#include "Platform/XPC/Session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vtr;
using platform::xpc::Connection;
using platform::xpc::EncodedMessage;
using platform::xpc::ReceivedMessage;
using platform::xpc::Session;
using SteadyClock = std::chrono::steady_clock;
using VeskXPC::Request;
using VeskXPC::Response;

constexpr const char* brokerService = "com.veltra.ferne.agent-xpc";
constexpr const char* inProcessService = "com.veltra.ferne.agent-xpc.bench";
constexpr const char* directService = "com.veltra.ferne.agent-host.bench";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "broker_bench: %s\n", why.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

Request echoRequest() {
    return Request{VeskXPC::RequestID(platform::UUID()), VeskXPC::AgentSessionID("bench"),
                   Request::Content::echo("ping", 0)};
}

/// The host's whole job: a finished response at once for every request.
void answer(const ReceivedMessage& message, Session& session) {
    try {
        auto request = message.decode<Request>();
        session.send(Response{request.id, request.agentSessionID,
                              Response::State::finished(Response::FinishedContent::none())});
    } catch (const platform::Error&) {
        // Not a request (a cancel request would be one); nothing to answer.
    }
}

/// The agent host of the relayed runs: connects to a broker, says Connect, answers requests.
class RelayedHost {
public:
    explicit RelayedHost(const std::string& service) : queue_("bench.host") {
        connection_ = std::make_unique<Connection>(service, queue_, [this](const ReceivedMessage& message) {
            answer(message, connection_->session());
            return std::optional<EncodedMessage>();
        });
        connection_->send(VeskXPC::Connect{"bench-device"});
    }

private:
    platform::SerialQueue queue_;
    std::unique_ptr<Connection> connection_;
};

/// The agent host of the direct runs: owns a listener that clients connect to.
class DirectHost {
public:
    DirectHost()
        : queue_("bench.direct-host"),
          listener_(directService, queue_, [this](platform::xpc::IncomingSessionRequest& request) {
              auto slot = std::make_shared<std::weak_ptr<Session>>();
              auto [decision, session] = request.accept(
                  [slot](const ReceivedMessage& message) {
                      if (auto session = slot->lock())
                          answer(message, *session);
                      return std::optional<EncodedMessage>();
                  },
                  {});
              *slot = session; // reading starts after this handler returns
              sessions_.push_back(session);
              return decision;
          }) {
        listener_.activate();
    }
    ~DirectHost() {
        listener_.cancel();
        queue_.sync([this] { sessions_.clear(); });
    }

private:
    platform::SerialQueue queue_;
    std::vector<std::shared_ptr<Session>> sessions_;
    platform::xpc::Listener listener_;
};

/// A client: sequential round trips, or a load of `window` requests in flight that refills itself
/// from the response handler until stopped.
class Client {
public:
    explicit Client(const std::string& service)
        : queue_("bench.client"), connection_(service, queue_, [this](const ReceivedMessage& message) {
              received(message);
              return std::optional<EncodedMessage>();
          }) {}

    /// One request, waiting for its finished response. Returns the time it took.
    std::chrono::nanoseconds roundTrip() {
        std::uint64_t before = finished_.load();
        auto start = SteadyClock::now();
        send();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_.load() > before; });
        return SteadyClock::now() - start;
    }

    void startLoad(int window) {
        {
            std::lock_guard guard(mutex_);
            loading_ = true;
        }
        for (int i = 0; i < window; ++i)
            send();
    }
    /// Stops refilling and waits until every request in flight is answered.
    void stopLoad() {
        std::unique_lock lock(mutex_);
        loading_ = false;
        changed_.wait(lock, [&] { return finished_.load() == sent_.load(); });
    }

    std::uint64_t finished() const { return finished_.load(std::memory_order_relaxed); }
    std::uint64_t failures() const { return failures_.load(); }

    void handshake() { connection_.sendSync(VeskXPC::HandshakeRequest{1}, std::chrono::seconds(30)); }

private:
    void send() {
        sent_.fetch_add(1);
        connection_.send(echoRequest());
    }

    void received(const ReceivedMessage& message) {
        try {
            if (!message.decode<Response>().state.is<Response::State::Finished>())
                failures_.fetch_add(1);
        } catch (const platform::Error&) {
            failures_.fetch_add(1);
        }
        // Counting, deciding to refill and waking happen under the lock, so that `stopLoad` never
        // sees the counts equal while another request is about to go out.
        bool refill = false;
        {
            std::lock_guard guard(mutex_);
            finished_.fetch_add(1);
            if (loading_) {
                sent_.fetch_add(1);
                refill = true;
            }
            changed_.notify_all();
        }
        if (refill)
            connection_.send(echoRequest());
    }

    platform::SerialQueue queue_;
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> finished_{0};
    std::atomic<std::uint64_t> failures_{0};
    bool loading_ = false; // under mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    Connection connection_;
};

// MARK: - The broker process

/// Private XDG directories and a Ferne.app holding the signed broker; the supervisor holds the
/// broker's socket and starts it on the first connection.
class BrokerProcess {
public:
    explicit BrokerProcess(const fs::path& root) : root_(root) {
        app_ = root / "Applications" / "Ferne.app";
        testsupport::writeFile(app_ / "Contents" / "Info.plist",
                               testsupport::ferneInfoPlist(FERNE_BUILD_TIMESTAMP));
        testsupport::copySignedExecutable(VESK_XPC_HELPER, helper());

        std::string errors = (root / "supervisor.err").string();
        std::vector<std::string> argv = {XPC_SUPERVISOR, "--service", brokerService, "--", helper().string()};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int rc = posix_spawn(&supervisor_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            fail("cannot start the supervisor");
        auto socket = fs::path(platform::xpc::serviceSocket::path(brokerService));
        for (int i = 0; i < 1000 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!fs::exists(socket))
            fail("the supervisor did not bind " + socket.string());
    }
    ~BrokerProcess() {
        ::kill(supervisor_, SIGTERM);
        ::waitpid(supervisor_, nullptr, 0);
    }

    fs::path helper() const { return app_ / "Contents" / "Helpers" / "vesk-xpc-helper"; }
    fs::path app() const { return app_; }

    /// The broker the supervisor started (its child), once there is one.
    pid_t brokerPID() {
        for (int attempt = 0; attempt < 1000 && broker_ <= 0; ++attempt) {
            for (const auto& entry : fs::directory_iterator("/proc")) {
                std::ifstream stat(entry.path() / "stat");
                std::string text;
                std::getline(stat, text);
                auto close = text.rfind(')');
                if (close == std::string::npos)
                    continue;
                char state = 0;
                int parent = 0;
                if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
                    parent == supervisor_)
                    broker_ = std::stoi(entry.path().filename().string());
            }
            if (broker_ <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (broker_ <= 0)
            fail("the supervisor started no broker");
        return broker_;
    }

    /// The broker's resident set, in KiB.
    long residentKiB() {
        std::ifstream status("/proc/" + std::to_string(brokerPID()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::atol(line.c_str() + 6);
        fail("the broker has gone away");
    }

    /// CPU time the broker has used so far (user and system), in microseconds.
    double cpuMicroseconds() {
        std::ifstream stat("/proc/" + std::to_string(brokerPID()) + "/stat");
        std::string text;
        std::getline(stat, text);
        auto close = text.rfind(')');
        unsigned long long user = 0, system = 0;
        if (close == std::string::npos ||
            std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                        &user, &system) != 2)
            fail("the broker has gone away");
        return static_cast<double>(user + system) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    fs::path root_;
    fs::path app_;
    pid_t supervisor_ = -1;
    pid_t broker_ = -1;
};

/// A broker in this process on its own service, set up as the unit tests set it up.
std::shared_ptr<VeskXPCHelper> startInProcessBroker(const fs::path& app,
                                                    const platform::appkit::Workspace& workspace) {
    VeskXPCHelper::Environment environment;
    auto bundle = app / "Contents" / "Helpers";
    environment.mainBundleURL = [bundle] { return platform::URL::fileURL(bundle.string(), true); };
    environment.mainBundleInfoString = [](const std::string& key) -> std::optional<std::string> {
        return key == "VTRBuildTimestamp" ? std::optional<std::string>(FERNE_BUILD_TIMESTAMP) : std::nullopt;
    };
    environment.workspace = &workspace;
    environment.setUpDiagnostics = [] {};
    environment.installPeerRequirement = [](platform::xpc::Listener&) {};
    environment.exitProcess = [](int status) {
        fail("in-process broker asked to exit " + std::to_string(status));
    };
    auto broker = VeskXPCHelper::make(inProcessService, std::move(environment));
    broker->queue().sync([&] { broker->start(); });
    return broker;
}

// MARK: - Measurements

struct Summary {
    double median = 0, mean = 0, p99 = 0; // microseconds
};

Summary summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Summary s;
    s.median = samples[samples.size() / 2];
    s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    s.p99 = samples[samples.size() * 99 / 100];
    return s;
}

/// Round trips per second of `count` clients of `service`, each with one request in flight.
double roundTripsPerSecond(const std::string& service, int count, double seconds) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<Client>(service));
    auto total = [&] {
        std::uint64_t sum = 0;
        for (auto& c : clients)
            sum += c->finished();
        return sum;
    };
    for (auto& c : clients)
        c->startLoad(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // warm-up
    auto before = total();
    auto start = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto after = total();
    double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    for (auto& c : clients)
        c->stopLoad();
    for (auto& c : clients)
        if (c->failures())
            fail(service + ": a response was not a finished response");
    return static_cast<double>(after - before) / elapsed;
}

double loadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t messages = 1'000'000;
    double seconds = 2.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    std::signal(SIGPIPE, SIG_IGN);

    // The development CA that signed the build, found with the environment the build had.
    std::string signingRoot;
    try {
        signingRoot = testsupport::developmentSigningRoot(FERNE_SIGN);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    testsupport::TemporaryDirectory root;
    testsupport::useSandboxDirectories(root.path(), signingRoot);

    std::printf("machine: %u cores, load average %.2f at start\n", std::thread::hardware_concurrency(),
                loadAverage());

    BrokerProcess process(root.path());
    platform::appkit::Workspace workspace({root.path() / "data" / "applications"});
    auto inProcessBroker = startInProcessBroker(process.app(), workspace);
    {
        DirectHost directHost;
        RelayedHost processHost(brokerService);
        RelayedHost inProcessHost(inProcessService);

        Client direct(directService);
        Client viaProcess(brokerService);
        Client viaInProcess(inProcessService);
        viaProcess.handshake(); // the broker is up and has taken the host's Connect before this answer
        long idleKiB = process.residentKiB();
        double idleCPUBefore = process.cpuMicroseconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        double idleCPU = process.cpuMicroseconds() - idleCPUBefore;

        // 1. Round trips, interleaved in blocks so that load from elsewhere hits every path alike.
        struct Path {
            const char* name;
            Client* client;
            std::vector<double> samples;
        };
        std::vector<Path> paths = {{"direct socket, client <-> host", &direct, {}},
                                   {"broker process (signed, supervised)", &viaProcess, {}},
                                   {"in-process broker", &viaInProcess, {}}};
        for (auto& path : paths)
            for (int i = 0; i < 2000; ++i)
                path.client->roundTrip();
        double brokerCPUBefore = process.cpuMicroseconds();
        for (int block = 0; block < 10; ++block)
            for (auto& path : paths)
                for (int i = 0; i < 1000; ++i)
                    path.samples.push_back(
                        std::chrono::duration<double, std::micro>(path.client->roundTrip()).count());
        for (auto& path : paths)
            if (path.client->failures())
                fail(std::string(path.name) + ": a response was not a finished response");

        std::printf("\n1. echo round trip (10000 sequential, one request in flight)\n");
        std::printf("   %-38s %10s %10s %10s\n", "path", "median us", "mean us", "p99 us");
        std::vector<Summary> summaries;
        for (auto& path : paths) {
            summaries.push_back(summarize(path.samples));
            std::printf("   %-38s %10.1f %10.1f %10.1f\n", path.name, summaries.back().median,
                        summaries.back().mean, summaries.back().p99);
        }
        std::printf("   broker process CPU (user+system) per relayed round trip: %.1f us (idle: %.0f us per "
                    "second)\n",
                    (process.cpuMicroseconds() - brokerCPUBefore) / 10000.0, idleCPU);
        for (std::size_t i = 1; i < paths.size(); ++i)
            std::printf("   ratio %s / direct: median %.2fx, mean %.2fx (target within 2.5x)\n",
                        paths[i].name, summaries[i].median / summaries[0].median,
                        summaries[i].mean / summaries[0].mean);

        // 2. Concurrent clients, one request in flight each.
        std::printf("\n2. round trips per second, each client one request in flight (%.1f s per figure)\n",
                    seconds);
        std::printf("   %-8s %14s %14s %14s\n", "clients", "broker process", "in-process", "direct");
        for (int count : {1, 8, 64})
            std::printf("   %-8d %14.0f %14.0f %14.0f\n", count,
                        roundTripsPerSecond(brokerService, count, seconds),
                        roundTripsPerSecond(inProcessService, count, seconds),
                        roundTripsPerSecond(directService, count, seconds));

        // 3. Memory of the broker process under a pipelined load: each round trip is two relayed
        //    messages (the request to the host, the response to its client).
        constexpr int loadClients = 8, window = 32;
        std::printf("\n3. broker process resident memory (VmRSS), %d clients x %d requests in flight\n",
                    loadClients, window);
        std::printf("   %-34s %10ld KiB\n", "idle (host connected)", idleKiB);
        std::printf("   %-34s %10ld KiB\n", "after the runs above", process.residentKiB());
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < loadClients; ++i)
            clients.push_back(std::make_unique<Client>(brokerService));
        auto relayed = [&] {
            std::uint64_t sum = 0;
            for (auto& c : clients)
                sum += 2 * c->finished();
            return sum;
        };
        std::vector<std::uint64_t> checkpoints;
        for (std::uint64_t mark : {100'000ull, 250'000ull, 500'000ull})
            if (mark < messages)
                checkpoints.push_back(mark);
        checkpoints.push_back(messages);
        std::vector<long> checkpointKiB;
        auto start = SteadyClock::now();
        double loadCPUBefore = process.cpuMicroseconds();
        for (auto& c : clients)
            c->startLoad(window);
        for (std::uint64_t mark : checkpoints) {
            while (relayed() < mark)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            checkpointKiB.push_back(process.residentKiB());
        }
        for (auto& c : clients)
            c->stopLoad();
        double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        auto total = relayed();
        double loadCPU = process.cpuMicroseconds() - loadCPUBefore;
        for (auto& c : clients)
            if (c->failures())
                fail("load: a response was not a finished response");
        for (std::size_t i = 0; i < checkpoints.size(); ++i)
            std::printf("   after %9llu relayed messages     %10ld KiB\n",
                        static_cast<unsigned long long>(checkpoints[i]), checkpointKiB[i]);
        std::printf("   %-34s %10ld KiB\n", "drained, clients still connected", process.residentKiB());
        clients.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("   %-34s %10ld KiB\n", "load clients disconnected", process.residentKiB());
        std::printf("   growth from the first to the last checkpoint: %+ld KiB\n",
                    checkpointKiB.back() - checkpointKiB.front());
        std::printf("   pipelined: %.0f relayed messages/s (%.0f round trips/s) over %.1f s\n",
                    static_cast<double>(total) / elapsed, static_cast<double>(total) / 2 / elapsed, elapsed);
        std::printf("   broker process CPU per relayed round trip under this load: %.1f us\n",
                    loadCPU / (static_cast<double>(total) / 2));
        std::printf("\nload average %.2f at end\n", loadAverage());
    }
    inProcessBroker->queue().sync([&] { inProcessBroker->closeAllSessions("benchmark over"); });
    inProcessBroker.reset();
    return 0;
}
