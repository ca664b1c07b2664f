// The broker's relay against a bare socket, measured in one run:
//   1. the median round trip of one client: an echo request client -> broker -> agent host ->
//      broker -> client, against the same exchange over one socket pair between client and host,
//      and through a minimal relay process (forwarding only), the floor of any relay here;
//   2. round trips per second with 8 and 64 clients, one request in flight each, on the same three
//      paths;
//   3. the broker's CPU time per round trip on each of these paths, and the spool it writes;
//   4. the broker's private, resident and proportional memory idle and over a million relayed
//      messages;
//   5. two brokers side by side, one with the diagnostics back-ends on as production has them and
//      one with them off by their gates: the one-client round trip, CPU and spool of each, and
//      round trips per second with 8 clients.
//
// The broker is the signed executable in a temporary Ferne.app, started on demand by the supervisor
// the way the service manager does, so that its memory, its peer checks and its diagnostics are
// those of production. Clients and hosts are plain C++ in this process, over blocking sockets and
// speaking the wire framing directly (no IPC library), so that the ratio to the bare socket pair is
// the whole cost of the relay. Payloads are coded once; each request carries its own id, which the
// host copies into its finished response. The host answers every request at once from one thread
// that waits on all its sockets.
//
//   broker_bench [--messages N] [--seconds S] [--diagnostics-only] [--broker PATH] [--relay-only]
//
// `--broker` measures another build of the broker (its signature beside it), so that two builds can
// be compared in interleaved runs; `--relay-only` stops after the round trips (sections 1 and 2);
// `--diagnostics-only` runs the comparison of diagnostics on and off (section 5) alone.

#include "Tests/Support/ApplicationBundle.h"
#include "Tests/Support/FlagServer.h"
#include "Tests/Support/SandboxEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "VTRStatsig/StatsigService.h"
#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/Statsig/StatsigClient.h"
#include "Platform/XPC/Frame.h"
#include "Platform/XPC/PayloadCoding.h"
#include "Platform/XPC/ServiceSocket.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <numeric>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vtr;
using platform::xpc::FrameHeader;
using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using VeskXPC::Request;
using VeskXPC::Response;

constexpr const char* brokerService = "com.veltra.ferne.agent-xpc";
constexpr std::size_t payloadSize = 64;

/// The supervisors this run started and has not stopped yet: a failing run stops them too, so
/// that no broker outlives the benchmark.
std::vector<pid_t>& runningSupervisors() {
    static std::vector<pid_t> supervisors;
    return supervisors;
}

void stopSupervisor(pid_t supervisor) {
    ::kill(supervisor, SIGTERM);
    ::waitpid(supervisor, nullptr, 0);
    std::erase(runningSupervisors(), supervisor);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "broker_bench: %s\n", why.c_str());
    std::fflush(nullptr);
    while (!runningSupervisors().empty())
        stopSupervisor(runningSupervisors().back());
    std::_Exit(1);
}

// MARK: - Messages, coded once

/// What precedes a UUID's bytes: tag 37, a byte string of 16.
constexpr std::array<std::uint8_t, 3> uuidPrefix = {0xd8, 0x25, 0x50};

/// Where the first UUID's bytes start in a payload.
std::size_t uuidOffset(const Bytes& payload) {
    auto found = std::search(payload.begin(), payload.end(), uuidPrefix.begin(), uuidPrefix.end());
    if (found == payload.end() || payload.end() - found < 3 + 16)
        fail("a coded message holds no UUID");
    return static_cast<std::size_t>(found - payload.begin()) + 3;
}

/// The request and response payloads; each differs from its template only in the request id, the
/// first UUID of both.
struct Templates {
    Bytes request, response;
    std::size_t requestID = 0, responseID = 0;

    Templates() {
        const platform::UUID id;
        const Request echo{VeskXPC::RequestID(id), VeskXPC::AgentSessionID("bench"),
                           Request::Content::echo(std::string(payloadSize, 'p'), 0)};
        request = platform::xpc::payload::encode(echo);
        response = platform::xpc::payload::encode(Response{
            echo.id, echo.agentSessionID, Response::State::finished(Response::FinishedContent::none())});
        requestID = uuidOffset(request);
        responseID = uuidOffset(response);
    }
};

const Templates& templates() {
    static const Templates coded;
    return coded;
}

// MARK: - The wire, plainly

/// The payload length a frame header starts with (big-endian).
std::size_t payloadLength(const std::uint8_t* header) {
    return (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) |
           header[3];
}

/// One end of a session: writes frames numbered from 1 and reads whole frames, blocking.
class Wire {
public:
    explicit Wire(int fd) : fd_(fd) {}
    ~Wire() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    int fd() const { return fd_; }

    /// Writes a frame; false when the peer has gone.
    bool write(const Bytes& payload, bool expectsReply = false, std::uint64_t replyTo = 0) {
        FrameHeader header;
        header.payloadLength = static_cast<std::uint32_t>(payload.size());
        header.expectsReply = expectsReply;
        header.messageID = ++lastSentID_;
        header.replyTo = replyTo;
        out_.resize(FrameHeader::size + payload.size());
        header.write(out_.data());
        std::memcpy(out_.data() + FrameHeader::size, payload.data(), payload.size());
        std::size_t done = 0;
        while (done < out_.size()) {
            ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    /// The next frame's payload (its header's reply-to in `replyTo`), or nothing at the end.
    /// `wait` false returns nothing when no whole frame is buffered and the socket has no more now.
    std::optional<Bytes> read(std::uint64_t* replyTo = nullptr, bool wait = true) {
        for (;;) {
            if (end_ - begin_ >= FrameHeader::size) {
                const std::uint8_t* h = in_.data() + begin_;
                const std::size_t length = payloadLength(h);
                if (end_ - begin_ >= FrameHeader::size + length) {
                    if (replyTo) {
                        *replyTo = 0;
                        for (int i = 16; i < 24; ++i)
                            *replyTo = (*replyTo << 8) | h[i];
                    }
                    Bytes payload(h + FrameHeader::size, h + FrameHeader::size + length);
                    begin_ += FrameHeader::size + length;
                    return payload;
                }
            }
            if (begin_ > 0) {
                std::memmove(in_.data(), in_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            if (in_.size() - end_ < 4096)
                in_.resize(end_ + 64 * 1024);
            ssize_t n = ::recv(fd_, in_.data() + end_, in_.size() - end_, wait ? 0 : MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            end_ += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::uint64_t lastSentID_ = 0;
    Bytes out_;
    Bytes in_;
    std::size_t begin_ = 0, end_ = 0;
};

int connectToService(const std::string& service) {
    const std::string path = platform::xpc::serviceSocket::path(service);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("cannot connect to " + path);
    return fd;
}

// MARK: - Host and clients

/// The agent host: one thread waiting on all its sockets, answering every request at once with a
/// finished response carrying the request's id. A payload that is not a request (a cancel
/// request) goes unanswered.
class EchoHost {
public:
    EchoHost() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (::pipe2(stop_, O_CLOEXEC) != 0)
            fail("pipe");
        watch(stop_[0], nullptr);
    }
    ~EchoHost() {
        char byte = 0;
        [[maybe_unused]] auto n = ::write(stop_[1], &byte, 1);
        if (thread_.joinable())
            thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
        ::close(epoll_);
    }

    /// Adds a socket to serve; call before `start`.
    void serve(int fd) {
        wires_.push_back(std::make_unique<Wire>(fd));
        watch(fd, wires_.back().get());
    }
    Wire& wire(std::size_t index) { return *wires_[index]; }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

private:
    void watch(int fd, Wire* wire) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = wire;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    void run() {
        const auto& coded = templates();
        Bytes response = coded.response;
        std::array<epoll_event, 64> events{};
        for (;;) {
            int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
            for (int i = 0; i < count; ++i) {
                auto* wire = static_cast<Wire*>(events[i].data.ptr);
                if (!wire)
                    return;
                bool open = true;
                while (auto payload = wire->read(nullptr, false)) {
                    auto id =
                        std::search(payload->begin(), payload->end(), uuidPrefix.begin(), uuidPrefix.end());
                    if (payload->size() != coded.request.size() || payload->end() - id < 3 + 16)
                        continue;
                    std::memcpy(response.data() + coded.responseID, &*id + 3, 16);
                    open = wire->write(response);
                }
                if (!open || events[i].events & (EPOLLHUP | EPOLLERR))
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, wire->fd(), nullptr);
            }
        }
    }

    int epoll_;
    int stop_[2] = {-1, -1};
    std::vector<std::unique_ptr<Wire>> wires_;
    std::thread thread_;
};

/// A closed-loop client on its own thread: keeps `window` requests in flight, each with a fresh
/// id, and checks that every answer is the finished response to one of them.
class Client {
public:
    explicit Client(int fd) : wire_(fd) {
        // Request ids are unique in the process: the broker routes responses by them.
        static std::atomic<std::uint64_t> clients{0};
        const std::uint64_t number = ++clients;
        request_ = templates().request;
        std::memcpy(request_.data() + templates().requestID + 8, &number, sizeof number);
    }
    ~Client() { stop(); }

    /// One request and its answer, in the calling thread; false when the answer is anything else.
    bool roundTrip() {
        send();
        auto payload = wire_.read();
        return payload && answers(*payload);
    }

    /// The handshake, as the reply to a message that expects one.
    void handshake() {
        if (!wire_.write(platform::xpc::payload::encode(VeskXPC::HandshakeRequest{1}), true))
            fail("handshake not sent");
        std::uint64_t replyTo = 0;
        if (!wire_.read(&replyTo) || replyTo == 0)
            fail("no handshake reply");
    }

    void startLoad(int window) {
        running_ = true;
        thread_ = std::thread([this, window] {
            for (int i = 0; i < window; ++i)
                send();
            for (int inFlight = window; inFlight > 0; --inFlight) {
                auto payload = wire_.read();
                if (!payload || !answers(*payload))
                    failures_.fetch_add(1);
                finished_.fetch_add(1, std::memory_order_relaxed);
                if (running_.load(std::memory_order_relaxed) && payload) {
                    send();
                    ++inFlight;
                }
            }
        });
    }
    /// Stops refilling and waits until every request in flight is answered.
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

    std::uint64_t finished() const { return finished_.load(std::memory_order_relaxed); }
    std::uint64_t failures() const { return failures_.load(); }

private:
    void send() {
        ++counter_;
        std::memcpy(request_.data() + templates().requestID, &counter_, sizeof counter_);
        inFlight_.push_back(counter_);
        if (!wire_.write(request_))
            fail("the peer closed the session");
    }

    bool answers(const Bytes& payload) {
        const auto& coded = templates();
        if (payload.size() != coded.response.size() ||
            std::memcmp(payload.data(), coded.response.data(), coded.responseID) != 0 ||
            std::memcmp(payload.data() + coded.responseID + 16, coded.response.data() + coded.responseID + 16,
                        payload.size() - coded.responseID - 16) != 0)
            return false;
        if (std::memcmp(payload.data() + coded.responseID + 8, request_.data() + coded.requestID + 8, 8) != 0)
            return false; // another client's
        std::uint64_t id = 0;
        std::memcpy(&id, payload.data() + coded.responseID, sizeof id);
        auto found = std::find(inFlight_.begin(), inFlight_.end(), id);
        if (found == inFlight_.end())
            return false;
        inFlight_.erase(found);
        return true;
    }

    Wire wire_;
    Bytes request_;                       // the template with this client's number in the id's second half
    std::uint64_t counter_ = 0;           // the id's first half
    std::vector<std::uint64_t> inFlight_; // ids sent and not yet answered
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> finished_{0};
    std::atomic<std::uint64_t> failures_{0};
    std::thread thread_;
};

// MARK: - The broker process

/// The broker executable to measure: this build's unless `--broker` names another.
std::string brokerExecutable = VESK_XPC_HELPER;

/// Bytes in every spool of a broker's state folder.
std::uintmax_t spoolFolderBytes(const fs::path& root) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root / "state" / "ferne" / "spool", error), end;
         !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            total += it->file_size(error);
    return total;
}

/// CPU time a process has used so far (user and system), in microseconds.
double processCPUMicroseconds(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    unsigned long long user = 0, system = 0;
    if (close == std::string::npos ||
        std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        fail("process " + std::to_string(process) + " has gone away");
    return static_cast<double>(user + system) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// A process's memory, in KiB: its private pages (clean and dirty: what no other process maps),
/// its resident set and its proportional share of every page it maps.
struct Memory {
    long privateKiB = 0, residentKiB = 0, proportionalKiB = 0;

    void print(const char* when) const {
        std::printf("   %-34s %10ld %10ld %10ld\n", when, privateKiB, residentKiB, proportionalKiB);
    }
};

/// Private XDG directories and a Ferne.app holding the signed broker; the supervisor holds the
/// broker's socket and starts it on the first connection.
class BrokerProcess {
public:
    explicit BrokerProcess(const fs::path& root) : root_(root) {
        app_ = root / "Applications" / "Ferne.app";
        testsupport::writeFile(app_ / "Contents" / "Info.plist",
                               testsupport::ferneInfoPlist(FERNE_BUILD_TIMESTAMP));
        const auto helper = app_ / "Contents" / "Helpers" / "vesk-xpc-helper";
        testsupport::copySignedExecutable(brokerExecutable, helper);
        // Written out as an installed executable is: pages of a file still being written back
        // count as the broker's private dirty memory.
        const int copied = ::open(helper.c_str(), O_RDONLY | O_CLOEXEC);
        if (copied < 0 || ::fsync(copied) != 0)
            fail("cannot write out " + helper.string());
        ::close(copied);

        std::string errors = (root / "supervisor.err").string();
        std::vector<std::string> argv = {XPC_SUPERVISOR, "--service", brokerService, "--", helper.string()};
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
        runningSupervisors().push_back(supervisor_);
        auto socket = fs::path(platform::xpc::serviceSocket::path(brokerService));
        for (int i = 0; i < 1000 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!fs::exists(socket))
            fail("the supervisor did not bind " + socket.string());
    }
    ~BrokerProcess() { stopSupervisor(supervisor_); }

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

    /// The broker's memory now (`/proc/<pid>/smaps_rollup`).
    Memory memory() {
        std::ifstream rollup("/proc/" + std::to_string(brokerPID()) + "/smaps_rollup");
        Memory memory;
        bool read = false;
        for (std::string line; std::getline(rollup, line);) {
            auto field = [&](const char* name, long& into) {
                if (line.rfind(name, 0) != 0)
                    return;
                into += std::atol(line.c_str() + std::strlen(name));
                read = true;
            };
            field("Rss:", memory.residentKiB);
            field("Pss:", memory.proportionalKiB);
            field("Private_Clean:", memory.privateKiB);
            field("Private_Dirty:", memory.privateKiB);
        }
        if (!read)
            fail("the broker has gone away");
        return memory;
    }

    /// CPU time the broker has used so far (user and system), in microseconds.
    double cpuMicroseconds() { return processCPUMicroseconds(brokerPID()); }

    /// Bytes in the broker's spools, open files and sealed batches alike.
    std::uintmax_t spoolBytes() const { return spoolFolderBytes(root_); }

private:
    fs::path root_;
    fs::path app_;
    pid_t supervisor_ = -1;
    pid_t broker_ = -1;
};

// MARK: - The paths

/// How a client reaches the echo host: directly over its own socket pair, through a minimal relay or
/// through the broker.
class Path {
public:
    virtual ~Path() = default;
    virtual std::unique_ptr<Client> connect() = 0;
    virtual void start() {}
};

/// Two connected stream sockets.
std::array<int, 2> socketPair() {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0)
        fail("socketpair");
    return ends;
}

class DirectPath final : public Path {
public:
    explicit DirectPath(int clients) {
        for (int i = 0; i < clients; ++i) {
            auto [client, host] = socketPair();
            host_.serve(host);
            ends_.push_back(client);
        }
    }
    void start() override { host_.start(); }
    std::unique_ptr<Client> connect() override {
        int fd = ends_.back();
        ends_.pop_back();
        return std::make_unique<Client>(fd);
    }

private:
    EchoHost host_;
    std::vector<int> ends_;
};

class RelayedPath final : public Path {
public:
    RelayedPath() {
        host_.serve(connectToService(brokerService));
        if (!host_.wire(0).write(platform::xpc::payload::encode(VeskXPC::Connect{"bench-device"})))
            fail("the broker closed the host's session");
        host_.start();
    }
    std::unique_ptr<Client> connect() override {
        return std::make_unique<Client>(connectToService(brokerService));
    }

private:
    EchoHost host_;
};

/// The yardstick between the two: a relay that does nothing but relay, in a process of its own
/// like the broker. One thread waits on all sockets, forwards each client's frames to the host as
/// they come and the host's back to the clients in the order their requests went (the echo host
/// answers in order), with no decoding, checks or records. What it costs over the direct socket
/// pair is what any relay between two processes costs here: two more hops per round trip and
/// their wake-ups.
class MinimalRelayPath final : public Path {
public:
    explicit MinimalRelayPath(int clients) {
        auto host = socketPair();
        std::vector<int> relayEnds = {host[1]};
        for (int i = 0; i < clients; ++i) {
            auto [client, relay] = socketPair();
            relayEnds.push_back(relay);
            ends_.push_back(client);
        }
        relay_ = ::fork();
        if (relay_ < 0)
            fail("fork");
        if (relay_ == 0) {
            ::close(host[0]);
            for (int end : ends_)
                ::close(end);
            run(relayEnds);
            ::_exit(0);
        }
        for (int end : relayEnds)
            ::close(end);
        host_.serve(host[0]);
    }
    ~MinimalRelayPath() override {
        for (int end : ends_)
            ::close(end);
        ::kill(relay_, SIGKILL);
        ::waitpid(relay_, nullptr, 0);
    }
    void start() override { host_.start(); }
    std::unique_ptr<Client> connect() override {
        int fd = ends_.back();
        ends_.pop_back();
        return std::make_unique<Client>(fd);
    }
    double cpuMicroseconds() const { return processCPUMicroseconds(relay_); }

private:
    /// In the relay's process: `fds[0]` is the host, the rest are clients. Returns when any ends.
    static void run(const std::vector<int>& fds) {
        struct End {
            Bytes in, out;
        };
        std::vector<End> ends(fds.size());
        std::deque<std::size_t> requesters; // the client of each request at the host, oldest first
        int poller = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &event);
        }
        std::array<epoll_event, 64> events{};
        std::array<std::uint8_t, 64 * 1024> buffer{};
        std::vector<bool> pending(fds.size());
        for (;;) {
            int count = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), -1);
            if (count < 0 && errno == EINTR)
                continue;
            for (int e = 0; e < count; ++e) {
                const std::size_t from = events[e].data.u64;
                ssize_t n = ::recv(fds[from], buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return;
                if (n < 0)
                    continue;
                Bytes& in = ends[from].in;
                in.insert(in.end(), buffer.data(), buffer.data() + n);
                std::size_t used = 0;
                while (in.size() - used >= FrameHeader::size) {
                    const std::uint8_t* h = in.data() + used;
                    const std::size_t frame = FrameHeader::size + payloadLength(h);
                    if (in.size() - used < frame)
                        break;
                    std::size_t to = 0;
                    if (from != 0) {
                        requesters.push_back(from);
                    } else {
                        to = requesters.front();
                        requesters.pop_front();
                    }
                    ends[to].out.insert(ends[to].out.end(), h, h + frame);
                    pending[to] = true;
                    used += frame;
                }
                in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
            }
            // What one wait brought leaves in one write per peer.
            for (std::size_t to = 0; to < fds.size(); ++to) {
                if (!pending[to])
                    continue;
                pending[to] = false;
                Bytes& out = ends[to].out;
                for (std::size_t done = 0; done < out.size();) {
                    ssize_t n = ::send(fds[to], out.data() + done, out.size() - done, MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        return;
                    done += static_cast<std::size_t>(n);
                }
                out.clear();
            }
        }
    }

    EchoHost host_;
    std::vector<int> ends_;
    pid_t relay_ = -1;
};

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

/// Round trips per second of the clients, each with one request in flight.
double roundTripsPerSecond(std::vector<std::unique_ptr<Client>>& clients, double seconds) {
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
        c->stop();
    for (auto& c : clients)
        if (c->failures())
            fail("a response was not the finished response to a request in flight");
    return static_cast<double>(after - before) / elapsed;
}

/// What a relay process does for clients with one request in flight each: their round trips per
/// second, and the process's CPU per round trip answered (the warm-up's included, as its CPU time
/// is). `cpuMicroseconds` reads the CPU the process has used so far.
struct RelayLoad {
    double roundTripsPerSecond;
    double cpuPerRoundTrip;
};
template <typename ReadCPU>
RelayLoad relayLoad(std::vector<std::unique_ptr<Client>>& clients, double seconds, ReadCPU cpuMicroseconds) {
    const double before = cpuMicroseconds();
    const double rate = roundTripsPerSecond(clients, seconds);
    std::uint64_t answered = 0;
    for (auto& c : clients)
        answered += c->finished();
    return {rate, (cpuMicroseconds() - before) / static_cast<double>(answered)};
}

/// Returns once the broker is up and has the host: a round trip through it comes back finished
/// (before the host's Connect arrives, a request would start a launch that fails).
void awaitRelay(Path& relayed) {
    auto probe = relayed.connect();
    probe->handshake();
    bool up = false;
    for (int attempt = 0; attempt < 200 && !up; ++attempt) {
        up = probe->roundTrip();
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!up)
        fail("no finished response through the broker");
}

double loadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// MARK: - Diagnostics on and off

/// The gates that turn the remote-log and crash-reporting log back-ends off.
constexpr std::array<const char*, 2> diagnosticsOffGates = {"convora-ios-datadog-disabled",
                                                            "convora-ios-disable-sentry-logger"};

/// Leaves in the flag cache under the current $XDG_STATE_HOME what the broker's flag service
/// would keep after the flag server answered the diagnostics gates `off`: the flag service's own
/// user and options, fetched from a local flag server through a session that trusts it. The
/// broker is given no flag service URL, so it answers its reads from this cache. `scratch` takes
/// the server's root certificate.
void seedDiagnosticsGates(testsupport::FlagServer& server, bool off, const fs::path& scratch) {
    testsupport::FlagAnswer answer;
    for (const char* gate : diagnosticsOffGates)
        answer.gate(gate, off);
    server.setAnswer(std::nullopt, answer);

    const vtr::StatsigService service;
    auto options = vtr::StatsigService::makeOptions(vtr::StatsigSettings::live(), "broker-bench");
    options.initializationURL = options.eventLoggingURL = server.baseURL();
    options.urlSession = testsupport::sessionTrusting(scratch);
    options.enableAutoValueUpdate = false;
    std::promise<std::optional<platform::statsig::StatsigClientError>> started;
    auto client = platform::statsig::StatsigClient::make(
        vtr::StatsigSettings::live().clientKey, service.user(), options,
        [&started](std::optional<platform::statsig::StatsigClientError> error) { started.set_value(error); });
    if (auto error = started.get_future().get())
        fail("the flag cache was not seeded: " + error->message());
    client.reset();

    // What the broker will read: the cache alone.
    options.initializationURL = options.eventLoggingURL = std::nullopt;
    auto cached = platform::statsig::StatsigClient::make(vtr::StatsigSettings::live().clientKey,
                                                         service.user(), options);
    for (const char* gate : diagnosticsOffGates)
        if (cached->checkGateWithExposureLoggingDisabled(gate) != off)
            fail(std::string("the flag cache does not hold ") + gate);
}

/// One broker of the comparison: its own sandbox, flag cache, host and client.
struct DiagnosticsArm {
    const char* name;
    bool off;
    fs::path root;
    std::unique_ptr<BrokerProcess> process;
    std::unique_ptr<RelayedPath> relayed;
    std::unique_ptr<Client> client;
    std::vector<double> samples;
    double cpu = 0;
    double spoolPerRoundTrip = 0;
    std::vector<double> rates;
};

/// Two brokers of this build, one with the diagnostics back-ends as production has them on and one
/// with them off through their gates, side by side: the one-client round trip interleaved in
/// blocks, the spool each writes, and round trips per second with 8 clients in alternating rounds.
void compareDiagnostics(const fs::path& root, const std::string& signingRoot, double seconds) {
    // Neither broker reaches a flag server: both read the cache seeded for them.
    ::unsetenv("FERNE_FLAG_SERVICE_URL");
    testsupport::FlagServer server;
    std::array<DiagnosticsArm, 2> arms = {DiagnosticsArm{"diagnostics on", false, root / "on"},
                                          DiagnosticsArm{"diagnostics off", true, root / "off"}};
    for (auto& arm : arms) {
        testsupport::useSandboxDirectories(arm.root, signingRoot);
        seedDiagnosticsGates(server, arm.off, arm.root);
        arm.process = std::make_unique<BrokerProcess>(arm.root);
        arm.relayed = std::make_unique<RelayedPath>();
        awaitRelay(*arm.relayed);
        arm.client = arm.relayed->connect();
        for (int i = 0; i < 2000; ++i)
            if (!arm.client->roundTrip())
                fail(std::string(arm.name) + ": a response was not the finished response");
    }
    for (auto& arm : arms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto before = spoolFolderBytes(arm.root);
        for (int i = 0; i < 500; ++i)
            arm.client->roundTrip();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto after = spoolFolderBytes(arm.root);
        arm.spoolPerRoundTrip = after > before ? static_cast<double>(after - before) / 500 : 0;
    }
    if (arms[1].spoolPerRoundTrip > 0 || arms[0].spoolPerRoundTrip <= 0)
        fail("the diagnostics gates did not take: only the broker with them on should spool");

    constexpr int blocks = 10, perBlock = 1000;
    for (int block = 0; block < blocks; ++block)
        for (int k = 0; k < 2; ++k) {
            // Each arm goes first in every other block.
            auto& arm = arms[(block + k) % 2];
            double cpuBefore = arm.process->cpuMicroseconds();
            for (int i = 0; i < perBlock; ++i) {
                auto start = SteadyClock::now();
                if (!arm.client->roundTrip())
                    fail(std::string(arm.name) + ": a response was not the finished response");
                arm.samples.push_back(
                    std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            }
            arm.cpu += arm.process->cpuMicroseconds() - cpuBefore;
        }
    for (auto& arm : arms)
        arm.client.reset();

    constexpr int rounds = 3, loadClients = 8;
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 2; ++k) {
            auto& arm = arms[(round + k) % 2];
            std::vector<std::unique_ptr<Client>> clients;
            for (int i = 0; i < loadClients; ++i)
                clients.push_back(arm.relayed->connect());
            arm.rates.push_back(roundTripsPerSecond(clients, seconds));
        }

    std::printf("\n4. the relay with the diagnostics back-ends on against off (same build; off by their "
                "gates in the flag cache)\n");
    std::printf("   %-16s %10s %10s %10s %12s %12s %14s\n", "broker", "median us", "mean us", "p99 us",
                "CPU/rt us", "spool B/rt", "8 clients rt/s");
    std::array<Summary, 2> summaries;
    std::array<double, 2> rates{};
    for (std::size_t i = 0; i < arms.size(); ++i) {
        auto& arm = arms[i];
        summaries[i] = summarize(arm.samples);
        std::sort(arm.rates.begin(), arm.rates.end());
        rates[i] = arm.rates[arm.rates.size() / 2];
        std::printf("   %-16s %10.1f %10.1f %10.1f %12.1f %12.0f %14.0f\n", arm.name, summaries[i].median,
                    summaries[i].mean, summaries[i].p99, arm.cpu / (blocks * perBlock), arm.spoolPerRoundTrip,
                    rates[i]);
    }
    std::printf("   ratio on / off: median round trip %.2fx (target within 1.1x), mean %.2fx; 8-client "
                "throughput %.0f%% of off (median of %d rounds)\n",
                summaries[0].median / summaries[1].median, summaries[0].mean / summaries[1].mean,
                100 * rates[0] / rates[1], rounds);
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t messages = 1'000'000;
    double seconds = 3.0;
    bool relayOnly = false;
    bool diagnosticsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--relay-only") == 0) {
            relayOnly = true;
            continue;
        }
        if (std::strcmp(argv[i], "--diagnostics-only") == 0) {
            diagnosticsOnly = true;
            continue;
        }
        if (i + 1 == argc)
            break;
        if (std::strcmp(argv[i], "--broker") == 0)
            brokerExecutable = argv[++i];
        else if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[++i]);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // The development CA that signed the build, found with the environment the build had.
    std::string signingRoot;
    try {
        signingRoot = testsupport::developmentSigningRoot(FERNE_SIGN);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    testsupport::TemporaryDirectory root;
    testsupport::useSandboxDirectories(root.path(), signingRoot);

    std::printf("machine: %u cores, load average %.2f at start; payloads: request %zu bytes, response %zu "
                "bytes, frame header %zu bytes\n",
                std::thread::hardware_concurrency(), loadAverage(), templates().request.size(),
                templates().response.size(), FrameHeader::size);
    if (diagnosticsOnly) {
        compareDiagnostics(root.path(), signingRoot, seconds);
        std::printf("\nload average %.2f at end\n", loadAverage());
        return 0;
    }

    BrokerProcess process(root.path());
    auto relayed = std::make_unique<RelayedPath>();
    awaitRelay(*relayed);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Memory idle = process.memory();

    // 1. One client's round trip, the paths interleaved in blocks so that load from elsewhere hits
    //    both alike.
    DirectPath directOne(1);
    directOne.start();
    MinimalRelayPath minimalOne(1);
    minimalOne.start();
    auto directClient = directOne.connect();
    auto minimalClient = minimalOne.connect();
    auto relayedClient = relayed->connect();
    struct Sampled {
        const char* name;
        Client* client;
        std::vector<double> samples;
    };
    std::vector<Sampled> paths = {{"direct socket pair, client <-> host", directClient.get(), {}},
                                  {"through a minimal relay process", minimalClient.get(), {}},
                                  {"through the broker process", relayedClient.get(), {}}};
    for (auto& path : paths)
        for (int i = 0; i < 2000; ++i)
            if (!path.client->roundTrip())
                fail(std::string(path.name) + ": a response was not the finished response");
    // The spools' growth over 500 round trips, once their batches are written.
    double spoolPerRoundTrip = 0;
    for (int attempt = 0; attempt < 3 && spoolPerRoundTrip <= 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto before = process.spoolBytes();
        for (int i = 0; i < 500; ++i)
            relayedClient->roundTrip();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto after = process.spoolBytes();
        spoolPerRoundTrip = after > before ? static_cast<double>(after - before) / 500 : 0;
    }
    double cpuBefore = process.cpuMicroseconds();
    double minimalCPUBefore = minimalOne.cpuMicroseconds();
    constexpr int blocks = 10, perBlock = 1000;
    for (int block = 0; block < blocks; ++block)
        for (auto& path : paths)
            for (int i = 0; i < perBlock; ++i) {
                auto start = SteadyClock::now();
                if (!path.client->roundTrip())
                    fail(std::string(path.name) + ": a response was not the finished response");
                path.samples.push_back(
                    std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            }
    double sequentialCPU = (process.cpuMicroseconds() - cpuBefore) / (blocks * perBlock);
    double minimalSequentialCPU = (minimalOne.cpuMicroseconds() - minimalCPUBefore) / (blocks * perBlock);

    std::printf("\n1. echo round trip, one client, one request in flight (%d sequential per path)\n",
                blocks * perBlock);
    std::printf("   %-38s %10s %10s %10s\n", "path", "median us", "mean us", "p99 us");
    std::vector<Summary> summaries;
    for (auto& path : paths) {
        summaries.push_back(summarize(path.samples));
        std::printf("   %-38s %10.1f %10.1f %10.1f\n", path.name, summaries.back().median,
                    summaries.back().mean, summaries.back().p99);
    }
    std::printf("   ratio broker / minimal relay: median %.2fx (target within 1.4x), mean %.2fx\n",
                summaries[2].median / summaries[1].median, summaries[2].mean / summaries[1].mean);
    std::printf("   ratio broker / direct: median %.2fx; minimal relay / direct: median %.2fx\n",
                summaries[2].median / summaries[0].median, summaries[1].median / summaries[0].median);
    std::printf(
        "   broker CPU (user+system) per round trip: %.1f us; spool written per round trip: %.0f bytes\n",
        sequentialCPU, spoolPerRoundTrip);
    std::printf("   minimal relay CPU per round trip: %.1f us\n", minimalSequentialCPU);
    directClient.reset();
    minimalClient.reset();
    relayedClient.reset();

    // 2. Concurrent clients, one request in flight each.
    std::printf("\n2. round trips per second, each client one request in flight (%.1f s per figure)\n",
                seconds);
    std::printf("   %-8s %10s %10s %10s %8s %8s %9s %9s %7s %8s\n", "clients", "direct", "minimal", "broker",
                "of min", "target", "min CPU", "brk CPU", "ratio", "target");
    for (int count : {1, 8, 64}) {
        DirectPath direct(count);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < count; ++i)
            clients.push_back(direct.connect());
        direct.start();
        double directRate = roundTripsPerSecond(clients, seconds);
        clients.clear();
        MinimalRelayPath minimal(count);
        for (int i = 0; i < count; ++i)
            clients.push_back(minimal.connect());
        minimal.start();
        const auto minimalLoad = relayLoad(clients, seconds, [&] { return minimal.cpuMicroseconds(); });
        clients.clear();
        for (int i = 0; i < count; ++i)
            clients.push_back(relayed->connect());
        const auto brokerLoad = relayLoad(clients, seconds, [&] { return process.cpuMicroseconds(); });
        clients.clear();
        const double minimalRate = minimalLoad.roundTripsPerSecond,
                     brokerRate = brokerLoad.roundTripsPerSecond;
        // Against the minimal relay of the same run: throughput and CPU per round trip.
        const char* rateTarget = count == 1 ? "" : ">= 70%";
        const char* cpuTarget = count == 8 ? "<= 2x" : "";
        std::printf("   %-8d %10.0f %10.0f %10.0f %7.0f%% %8s %9.1f %9.1f %6.2fx %8s\n", count, directRate,
                    minimalRate, brokerRate, 100 * brokerRate / minimalRate, rateTarget,
                    minimalLoad.cpuPerRoundTrip, brokerLoad.cpuPerRoundTrip,
                    brokerLoad.cpuPerRoundTrip / minimalLoad.cpuPerRoundTrip, cpuTarget);
    }

    if (relayOnly) {
        std::printf("\nload average %.2f at end\n", loadAverage());
        return 0;
    }

    // 3. Memory over a million relayed messages: each round trip is two (the request to the host,
    //    the response to its client); 8 clients keep 32 requests in flight each.
    constexpr int loadClients = 8, window = 32;
    std::printf("\n3. broker memory (smaps_rollup, KiB), %d clients x %d requests in flight\n", loadClients,
                window);
    std::printf("   %-34s %10s %10s %10s\n", "", "private", "resident", "proport.");
    idle.print("idle (host connected)");
    process.memory().print("after the runs above");
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < loadClients; ++i)
        clients.push_back(relayed->connect());
    auto relayedMessages = [&] {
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
    std::vector<Memory> checkpointMemory;
    auto start = SteadyClock::now();
    double loadCPUBefore = process.cpuMicroseconds();
    for (auto& c : clients)
        c->startLoad(window);
    for (std::uint64_t mark : checkpoints) {
        while (relayedMessages() < mark)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        checkpointMemory.push_back(process.memory());
    }
    for (auto& c : clients)
        c->stop();
    double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    auto total = relayedMessages();
    double loadCPU = process.cpuMicroseconds() - loadCPUBefore;
    for (auto& c : clients)
        if (c->failures())
            fail("load: a response was not the finished response to a request in flight");
    for (std::size_t i = 0; i < checkpoints.size(); ++i)
        checkpointMemory[i].print(("after " + std::to_string(checkpoints[i]) + " relayed messages").c_str());
    process.memory().print("drained, clients still connected");
    clients.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    process.memory().print("load clients disconnected");
    std::printf("   private idle %ld KiB (target under 6144); growth from the first to the last checkpoint: "
                "private %+ld KiB, resident %+ld KiB\n",
                idle.privateKiB, checkpointMemory.back().privateKiB - checkpointMemory.front().privateKiB,
                checkpointMemory.back().residentKiB - checkpointMemory.front().residentKiB);
    std::printf("   pipelined: %.0f round trips/s over %.1f s, broker CPU %.1f us per round trip\n",
                static_cast<double>(total) / 2 / elapsed, elapsed,
                loadCPU / (static_cast<double>(total) / 2));

    // 4. Diagnostics on against off, after the figures above so that its brokers do not weigh on them.
    compareDiagnostics(root.path(), signingRoot, seconds);
    std::printf("\nload average %.2f at end\n", loadAverage());
    relayed.reset();
    return 0;
}
